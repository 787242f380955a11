/*
 * Draws the activity screen's small controls by hand on top of QAbstractButton, which supplies
 * clicks and keyboard handling. The controls share one scheme: the constructor fixes the size
 * policy and subscribes to appearance changes, sizeHint() measures the content, and paintEvent()
 * lays it out again with the same fonts and gaps. The two calculations must change together, or
 * text is cut off or sits off balance. Colours are resolved against the widget while painting, so
 * a new appearance needs a repaint and no stored colour has to be refreshed.
 */
#include "app/Features/Activity/ActivityControls.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"

namespace quorrin {

namespace {

// Both kinds of chip use these values in sizeHint() and in paintEvent(), so a change here keeps
// measure and drawing in step.
constexpr int kChipHorizontalPadding = 8;
constexpr int kChipVerticalPadding = 3;
constexpr int kChipSpacing = 4;
constexpr int kSeverityDotSize = 7;

QFont chipIconFont() { return dsWeighted(DSIcon::badge(), QFont::DemiBold); }

// The widget is the receiver, so the connection ends with it. qOverload<>() selects the update()
// without arguments among QWidget's overloads.
void connectAppearance(QWidget* widget) {
    QObject::connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, widget,
                     qOverload<>(&QWidget::update));
}

// A capsule inside `rect`, its stroke drawn inside the border.
void paintCapsule(QPainter& p, const QRectF& rect, const QColor& fillColor, const QColor& strokeColor,
                  double lineWidth) {
    // Half the height turns the short ends into semicircles: a face 20 pixels high gets a radius
    // of 10.
    const double radius = rect.height() / 2;
    QPainterPath face;
    face.addRoundedRect(rect, radius, radius);
    p.fillPath(face, fillColor);
    if (lineWidth > 0 && strokeColor.alpha() > 0) {
        // A pen is centred on its path, so the path moves in by half the line width. A 0.5 stroke
        // is inset by 0.25 and its outer edge then falls on the border of the rectangle, where the
        // widget would otherwise clip it.
        const QRectF inner = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
        p.setPen(QPen(strokeColor, lineWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with an opacity
// of 0.4 ends at 0.2.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

}  // namespace

// MARK: segments

ActivitySegmentButton::ActivitySegmentButton(const QString& title, bool selected, QWidget* parent)
    : QAbstractButton(parent) {
    // The button's own checked state holds the selection, so a click toggles it before any handler
    // of clicked() runs. Code that wants another outcome has to call setSelected() afterwards.
    setCheckable(true);
    setChecked(selected);
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connectAppearance(this);
}

// setChecked() emits toggled() but not clicked(), so setting the selection from code does not look
// like a user's click to handlers of clicked().
void ActivitySegmentButton::setSelected(bool selected) {
    if (selected == isChecked()) return;
    setChecked(selected);
    updateGeometry();
    update();
}

// The width comes from the text, so the layout has to ask for the size again; update() alone would
// draw the new title in the old width.
void ActivitySegmentButton::setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

QFont ActivitySegmentButton::titleFont() const { return dsSystemFont(12, isChecked() ? QFont::DemiBold : QFont::Medium); }

QSize ActivitySegmentButton::sizeHint() const {
    // Sized for the heavier weight, so selecting a segment does not move its neighbours.
    const int width = QFontMetrics(dsSystemFont(12, QFont::DemiBold)).horizontalAdvance(text());
    return {width + 2 * kHorizontalPadding, kHeight};
}

void ActivitySegmentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The app's one segmented look (as the forms' pickers and the settings' pages): the
    // chosen segment filled with the accent's content colour, which stands out from the
    // track in both appearances, and written in the canvas colour.
    const bool selected = isChecked();
    if (selected) {
        QPainterPath path;
        // The radius of 7 is the group's outer radius of 10 less its margin of 3, so the curve of
        // the chosen segment runs parallel to that of the track. An unselected segment paints no
        // background and lets the track show through.
        path.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(path, DSColors::accentContent().resolve(this));
    }
    p.setFont(titleFont());
    p.setPen((selected ? DSColors::canvas() : DSColors::textSecondary()).resolve(this));
    p.drawText(rect(), Qt::AlignCenter, text());
}

ActivitySegmentGroup::ActivitySegmentGroup(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connectAppearance(this);
}

// The layout makes the group the button's parent, which then deletes it. Nothing here links the
// buttons' checked states, so choosing one segment does not clear the others.
void ActivitySegmentGroup::addSegment(ActivitySegmentButton* button) { layout()->addWidget(button); }

void ActivitySegmentGroup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face(rect());
    QPainterPath path;
    path.addRoundedRect(face, 10, 10);
    p.fillPath(path, DSColors::surfaceMuted().resolve(this));
    p.setPen(QPen(DSColors::border().resolve(this), 1));
    // The one-pixel line is centred on a path inset by half a pixel: in a group 100 wide it runs
    // along 0.5 and 99.5 and covers whole pixels at both edges. The radius shrinks by the same
    // half, from 10 to 9.5.
    p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
}

// MARK: filter button

ActivityFilterButton::ActivityFilterButton(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("Filtres"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connectAppearance(this);
}

// The count decides the symbol, the tint and whether a badge exists, and its digits set the
// badge's width, so a change needs a new layout as well as a repaint.
void ActivityFilterButton::setActiveCount(std::size_t count) {
    if (count == count_) return;
    count_ = count;
    updateGeometry();
    update();
}

QString ActivityFilterButton::symbolName() const {
    return count_ > 0 ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                      : QStringLiteral("line.3.horizontal.decrease.circle");
}

QString ActivityFilterButton::badgeText() const { return count_ > 0 ? QString::number(count_) : QString(); }

const DSColor& ActivityFilterButton::tint() const {
    return count_ > 0 ? DSColors::accentContent() : DSColors::textSecondary();
}

QSize ActivityFilterButton::sizeHint() const {
    const QSize symbol = DSSymbol::size(DSIcon::regular());
    const QFontMetrics title(DSTypography::bodyEmphasized());
    // With a symbol 16 wide and a title of 40, the width is 16 + 4 + 40 = 60. A count whose digits
    // take 7 adds a gap of 4 and a capsule of 7 + 10, which makes 81. At zero there is no badge
    // and no room is kept for one.
    int width = symbol.width() + 4 + title.horizontalAdvance(text());
    int height = std::max(symbol.height(), title.height());
    if (count_ > 0) {
        const QFontMetrics badge(DSTypography::captionEmphasized());
        width += 4 + badge.horizontalAdvance(badgeText()) + 10;
        height = std::max(height, badge.height() + 2);
    }
    return {width, height};
}

void ActivityFilterButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = tint().resolve(this);
    const QSize symbol = DSSymbol::size(DSIcon::regular());
    // x is the left edge of the next part and follows the sums of sizeHint(): with the same widths
    // the symbol starts at 0, the title at 20 and the capsule at 64, which ends at 81.
    int x = 0;
    DSSymbol::paint(p, QRectF(x, (height() - symbol.height()) / 2.0, symbol.width(), symbol.height()), symbolName(),
                    DSIcon::regular(), ink);
    x += symbol.width() + 4;
    p.setFont(DSTypography::bodyEmphasized());
    p.setPen(ink);
    const int titleWidth = QFontMetrics(DSTypography::bodyEmphasized()).horizontalAdvance(text());
    p.drawText(QRect(x, 0, titleWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    x += titleWidth + 4;
    if (count_ > 0) {
        const QFontMetrics badge(DSTypography::captionEmphasized());
        const QRectF capsule(x, (height() - badge.height() - 2) / 2.0, badge.horizontalAdvance(badgeText()) + 10,
                             badge.height() + 2);
        // A line width of 0 makes paintCapsule() skip the stroke, so the transparent colour is
        // never drawn.
        paintCapsule(p, capsule, DSColors::accent().resolve(this), Qt::transparent, 0);
        p.setFont(DSTypography::captionEmphasized());
        p.setPen(Qt::white);
        p.drawText(capsule, Qt::AlignCenter, badgeText());
    }
}

// MARK: chips

ActivityChip::ActivityChip(const QString& label, std::optional<QString> icon, bool selected, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), selected_(selected) {
    setText(label);
    setAccessibleName(label);
    // A click leaves the chip's look alone, because the drawing follows selected_ and not a
    // checked state.
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connectAppearance(this);
}

// A label 50 wide and 14 high gives 66 by 20. An icon 12 wide adds itself and a gap of 4, which
// makes 82; an icon taller than the text also raises the height.
QSize ActivityChip::sizeHint() const {
    const QFontMetrics metrics(DSTypography::caption());
    int width = metrics.horizontalAdvance(text());
    int height = metrics.height();
    if (icon_) {
        const QSize symbol = DSSymbol::size(chipIconFont());
        width += symbol.width() + kChipSpacing;
        height = std::max(height, symbol.height());
    }
    return {width + 2 * kChipHorizontalPadding, height + 2 * kChipVerticalPadding};
}

void ActivityChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face(rect());
    // When selected, the border's opacity becomes 0 and paintCapsule() leaves the stroke out, so
    // the accent fill reaches the edge unbroken.
    paintCapsule(p, face, (selected_ ? DSColors::accent() : DSColors::surface()).resolve(this),
                 withOpacity(DSColors::border().resolve(this), selected_ ? 0 : 0.5), 0.5);
    const QColor ink = selected_ ? QColor(Qt::white) : DSColors::textSecondary().resolve(this);
    int x = kChipHorizontalPadding;
    if (icon_) {
        const QSize symbol = DSSymbol::size(chipIconFont());
        DSSymbol::paint(p, QRectF(x, (height() - symbol.height()) / 2.0, symbol.width(), symbol.height()), *icon_,
                        chipIconFont(), ink);
        x += symbol.width() + kChipSpacing;
    }
    p.setFont(DSTypography::caption());
    p.setPen(ink);
    // The text box runs to the right edge of the widget and the text is aligned left, so the right
    // padding is what sizeHint() left over: in the 82-pixel example the text runs from 24 to 74
    // and 8 remain.
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

ActivitySeverityChip::ActivitySeverityChip(DSStatusKind kind, const QString& label, bool selected, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), selected_(selected) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connectAppearance(this);
}

QSize ActivitySeverityChip::sizeHint() const {
    const QFontMetrics metrics(DSTypography::caption());
    // The dot is always counted, unlike the optional icon of ActivityChip: a label 50 wide gives
    // 50 + 7 + 4 + 16 = 77. The height takes the larger of text and dot before the padding is
    // added.
    return {metrics.horizontalAdvance(text()) + kSeverityDotSize + kChipSpacing + 2 * kChipHorizontalPadding,
            std::max(metrics.height(), kSeverityDotSize) + 2 * kChipVerticalPadding};
}

void ActivitySeverityChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DSColor& tone = color(kind_);
    // The selected fill is a light tint of the tone, not the full tone, so the dot and the label
    // painted in that tone still stand out from it.
    paintCapsule(p, QRectF(rect()), (selected_ ? tone.tinted(0.18) : DSColors::surface()).resolve(this),
                 selected_ ? withOpacity(tone.resolve(this), 0.4) : withOpacity(DSColors::border().resolve(this), 0.5),
                 0.5);
    int x = kChipHorizontalPadding;
    QPainterPath dot;
    // Dividing by 2.0 keeps the half pixel: in a chip 20 high the dot starts at 6.5 and is exactly
    // centred, where whole-number division would lift it to 6.
    dot.addEllipse(QRectF(x, (height() - kSeverityDotSize) / 2.0, kSeverityDotSize, kSeverityDotSize));
    p.fillPath(dot, tone.resolve(this));
    x += kSeverityDotSize + kChipSpacing;
    p.setFont(DSTypography::caption());
    p.setPen((selected_ ? tone : DSColors::textSecondary()).resolve(this));
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// MARK: symbol and text buttons

ActivitySymbolButton::ActivitySymbolButton(const QString& symbol, const QFont& font, DSColor color, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), color_(std::move(color)) {
    // The widget's own font carries the symbol's size, and both sizeHint() and paintEvent() read
    // it back, so a later setFont() changes them together.
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connectAppearance(this);
}

// The size depends on the font and not on the symbol's name, so a repaint is enough and the
// neighbours do not move.
void ActivitySymbolButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

QSize ActivitySymbolButton::sizeHint() const { return DSSymbol::size(font()); }

void ActivitySymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize symbol = DSSymbol::size(font());
    // The symbol is centred in the actual size, so it stays in the middle if the widget is made
    // larger than its hint.
    const QRectF box((width() - symbol.width()) / 2.0, (height() - symbol.height()) / 2.0, symbol.width(),
                     symbol.height());
    DSSymbol::paint(p, box, symbol_, font(), color_.resolve(this));
}

ActivityTextButton::ActivityTextButton(const QString& title, const QFont& font, DSColor color, QWidget* parent)
    : QAbstractButton(parent), color_(std::move(color)) {
    setText(title);
    setAccessibleName(title);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connectAppearance(this);
}

QSize ActivityTextButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The two extra pixels become one on each side of the centred title, a little room for glyphs
    // that reach past their advance width.
    return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
}

void ActivityTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_.resolve(this));
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace quorrin

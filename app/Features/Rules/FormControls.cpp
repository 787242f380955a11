/*
 * Builds the shared widgets and layouts from which screens, detail cards and creation sheets are
 * assembled. The painted widgets resolve their colours at each paint and repaint when the shared
 * environment reports a new appearance, whereas icons and button styles take their colours once,
 * when they are made. A sheet is put together in order: beginSheet installs the frame and returns
 * the form stack, the caller fills that stack, and finishSheet adds the footer to the same frame.
 * presentSheet then opens it and disposes of it after closing. Widgets that are replaced or closed
 * go through disposeWidget, so one can be removed from inside its own signal handler.
 */
#include "app/Features/Rules/FormControls.hpp"

#include <QButtonGroup>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

QString localizedText(std::string_view key) { return QString::fromStdString(Localized::string(key)); }

QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Null is accepted, so callers need not check whether there is something to remove. Hiding comes
// first because a widget without a parent is a window of its own; deletion waits for the event
// loop because a signal of the widget or its children may still be running.
void disposeWidget(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QVBoxLayout* screenPage(QWidget* screen, const QString& titleKey) {
    screen->setWindowTitle(localizedText(titleKey.toStdString()));
    screen->setAutoFillBackground(true);
    // The application palette's window colour is the canvas of the current appearance.
    auto* outer = new QHBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget(screen);
    page->setMaximumWidth(1500);
    // The page takes the whole width up to its maximum; beyond it, the free space is shared
    // equally on both sides.
    outer->addStretch(0);
    // On a screen 1900 wide the page stops at 1500 and each side gets 200; on one 1200 wide the
    // page takes all of it.
    outer->addWidget(page, 1);
    outer->addStretch(0);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(18);
    return stack;
}

QPushButton* headerButton(const QString& key, const QString& icon, QWidget* parent) {
    auto* button = new QPushButton(localizedText(key.toStdString()), parent);
    button->setIcon(dsSymbolIcon(icon, DSIcon::small(), DSColors::textPrimary()));
    // Inside a dialog a push button is auto-default unless told otherwise, and Return could then
    // press it.
    button->setAutoDefault(false);
    DSOutlineButtonStyle::apply(button);
    return button;
}

QWidget* emptyDetailView(const QString& icon, const QString& titleKey, const QString& captionKey, QWidget* parent) {
    auto* empty = new QWidget(parent);
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(12);
    // This stretch and the equal one at the end keep the three parts centred vertically as a
    // group.
    column->addStretch(1);
    column->addWidget(
        new DSSymbolView(icon, dsWeighted(DSIcon::illustration(), QFont::Light), DSColors::textTertiary(), empty), 0,
        Qt::AlignHCenter);
    column->addWidget(new DSLabel(localizedText(titleKey.toStdString()), DSTypography::heading(),
                                  DSColors::textSecondary(), empty),
                      0, Qt::AlignHCenter);
    column->addWidget(new DSLabel(localizedText(captionKey.toStdString()), DSTypography::caption(),
                                  DSColors::textTertiary(), empty),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

// The symbol is drawn at twice its size in pixels and the pixmap is marked with ratio 2, so
// painting still uses logical units: a 16 by 16 symbol gets a 32 by 32 pixmap. The colour is
// resolved during the call, so the icon is a snapshot of the current appearance.
QIcon dsSymbolIcon(const QString& name, const QFont& font, const DSColor& color) {
    const QSize size = DSSymbol::size(font);
    const qreal scale = 2.0;
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    DSSymbol::paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), name, font, color.resolved());
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

// ---- SegmentedPicker

namespace {

// One segment: the chosen one is filled with the accent's content colour and written in
// the canvas colour, the others stand on the picker's track in the primary text colour; both are
// resolved at each paint, so a change of appearance needs no restyling. A text too long for
// its segment goes on two lines (or more) rather than losing letters.
class SegmentButton final : public QToolButton {
public:
    SegmentButton(const SegmentedPicker::Segment& segment, QWidget* parent) : QToolButton(parent), icon_(segment.icon) {
        setText(segment.text);
        setCheckable(true);
        setAccessibleName(segment.text);
        // Each segment at least as wide as its text on one line while the picker has room (a
        // long label such as "Blocking planned" is not broken beside short ones); more room
        // is shared equally.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // A mouse click does not take the focus, so the ring drawn in paintEvent goes with
        // keyboard navigation.
        setFocusPolicy(Qt::TabFocus);
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

    // The ink of the segment's text and symbol.
    QColor ink() const {
        // Being disabled comes before being chosen: a disabled segment uses the secondary colour
        // whether checked or not.
        if (!isEnabled()) return DSColors::textSecondary().resolve(this);
        return (isChecked() ? DSColors::canvas() : DSColors::textPrimary()).resolve(this);
    }

    QSize sizeHint() const override { return {kPadding * 2 + symbolWidth() + oneLineWidth(), lineHeight(1)}; }
    // Wrapped, a segment needs room for its longest word.
    QSize minimumSizeHint() const override {
        // "Blocking planned" can shrink to the wider of its two words, but no further, since
        // wrapping happens between words.
        int longest = 0;
        for (const QString& word : text().split(u' ', Qt::SkipEmptyParts))
            longest = std::max(longest, fontMetrics().horizontalAdvance(word));
        return {kPadding * 2 + symbolWidth() + longest, lineHeight(1)};
    }
    bool hasHeightForWidth() const override { return true; }
    // The given width loses its padding and symbol, the rest decides the number of lines, and
    // these decide the height. paintEvent uses the same textWidth and oneLineWidth, so the
    // measured and the drawn wrapping agree.
    int heightForWidth(int width) const override { return lineHeight(lines(textWidth(width))); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The same segment as the activity's scopes and the settings' pages: inset 3 in a
        // track of radius 10, a face of radius 7.
        const QRectF face = QRectF(rect()).adjusted(3, 3, -3, -3);
        // The chosen face takes precedence over the hover face, so pointing at the chosen segment
        // changes nothing.
        if (isChecked()) {
            QColor fill = DSColors::accentContent().resolve(this);
            if (!isEnabled()) fill.setAlphaF(0.45);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(face, 7, 7);
        } else if (underMouse() && isEnabled()) {
            p.setPen(Qt::NoPen);
            p.setBrush(DSColors::border().tinted(0.6).resolve(this));
            p.drawRoundedRect(face, 7, 7);
        }
        // The ring lies one unit outside the face, hence radius 8 around 7, and is drawn on top of
        // whichever fill was painted.
        if (hasFocus()) {
            p.setPen(QPen(DSColors::accentContent().resolve(this), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(face.adjusted(-1, -1, 1, 1), 8, 8);
        }
        const QColor color = ink();
        const int available = textWidth(width());
        // Wrapped only when one line does not fit: the measures of a line and of a wrapped
        // block may differ by a pixel, which must not break a label that fits.
        const int flags = available >= oneLineWidth() ? (kTextFlags & ~Qt::TextWordWrap) : kTextFlags;
        // The height of 65536 is effectively unlimited, so only the available width limits the
        // block.
        const QRect block = fontMetrics().boundingRect(QRect(0, 0, available, 1 << 16), flags, text());
        const int contentWidth = symbolWidth() + block.width();
        // Symbol and text are centred together, but never start left of the padding: in a segment
        // 100 wide, content of 60 starts at 20, while content of 90 would start at 5 and is moved
        // to 8.
        double x = std::max<double>(kPadding, (width() - contentWidth) / 2.0);
        if (icon_) {
            const QSize symbol = DSSymbol::size(DSIcon::small());
            DSSymbol::paint(p, QRectF(x, (height() - symbol.height()) / 2.0, symbol.width(), symbol.height()), *icon_,
                            DSIcon::small(), color);
            x += symbol.width() + kGap;
        }
        p.setFont(font());
        p.setPen(color);
        // The extra unit of width keeps rounding from wrapping or cutting text that was measured
        // to fit. The rectangle spans the full height so that AlignVCenter can centre one line or
        // several.
        p.drawText(QRectF(x, 0, block.width() + 1, height()), flags | Qt::AlignVCenter, text());
    }

private:
    static constexpr int kPadding = 8;
    static constexpr int kGap = 4;
    static constexpr int kTextFlags = Qt::AlignHCenter | Qt::TextWordWrap;
    std::optional<QString> icon_;

    int symbolWidth() const { return icon_ ? DSSymbol::size(DSIcon::small()).width() + kGap : 0; }
    // A segment 100 wide without a symbol leaves 84 for its text. The floor of 1 keeps the
    // measuring rectangle from becoming empty or negative in a very narrow segment.
    int textWidth(int width) const { return std::max(1, width - kPadding * 2 - symbolWidth()); }
    // The text on one line, as drawn (rounded up).
    int oneLineWidth() const {
        // The advance and the bounding rectangle can differ slightly, so the larger is taken, plus
        // one for rounding. Word wrap is removed from the flags to measure the text as a single
        // line.
        return std::max(fontMetrics().horizontalAdvance(text()),
                        fontMetrics().boundingRect(QRect(0, 0, 1 << 16, 1 << 16), kTextFlags & ~Qt::TextWordWrap, text())
                            .width()) +
               1;
    }
    int lines(int available) const {
        if (available >= oneLineWidth()) return 1;
        const QRect needed = fontMetrics().boundingRect(QRect(0, 0, available, 1 << 16), kTextFlags, text());
        // The division rounds up: a block 40 high with a line spacing of 18 gives (40 + 17) / 18 =
        // 3 lines. An empty or tiny block still counts as one.
        return std::max(1, (needed.height() + fontMetrics().lineSpacing() - 1) / fontMetrics().lineSpacing());
    }
    // With a line spacing of 18, one line would need 32 and is raised to the minimum of 34, while
    // two lines give 50.
    int lineHeight(int lines) const { return std::max(34, lines * fontMetrics().lineSpacing() + 14); }
};

}  // namespace

SegmentedPicker::SegmentedPicker(const std::vector<Segment>& segments, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Exclusive checking leaves one segment chosen: checking another unchecks the previous one,
    // and clicking the chosen one does not clear it.
    group_->setExclusive(true);
    for (const auto& segment : segments) {
        auto* button = new SegmentButton(segment, this);
        // The index is taken before the button is appended, so the id in the group equals the
        // position in buttons_. The click handler and setCurrentIndex both rely on this.
        const int index = static_cast<int>(buttons_.size());
        group_->addButton(button, index);
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    // idClicked follows clicks and not setChecked, which is what keeps setCurrentIndex silent.
    // Clicking the current segment again reports nothing; before any selection current_ is -1, so
    // the first click is reported.
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
        if (index == current_) return;
        current_ = index;
        emit activated(index);
    });
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// An index out of range gives an invalid colour. The cast holds because the constructor puts only
// SegmentButton objects into buttons_.
QColor SegmentedPicker::segmentInk(int index) const {
    if (index < 0 || index >= count()) return {};
    return static_cast<const SegmentButton*>(buttons_[static_cast<std::size_t>(index)])->ink();
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    // The track the segments stand on.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so moving the path in by half a unit keeps the whole
    // line inside the widget.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(DSColors::border().resolve(this), 1));
    p.setBrush(DSColors::surfaceMuted().resolve(this));
    p.drawRoundedRect(track, 10, 10);
}

// An index out of range is ignored and the selection stays, so passing -1 does not clear it.
// current_ is set here because the click handler does not run for setChecked.
void SegmentedPicker::setCurrentIndex(int index) {
    if (index < 0 || index >= count()) return;
    current_ = index;
    buttons_[static_cast<std::size_t>(index)]->setChecked(true);
}

// ---- RoundedBox

RoundedBox::RoundedBox(std::optional<DSColor> fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), radius_(radius) {
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void RoundedBox::setFill(std::optional<DSColor> fill) {
    fill_ = std::move(fill);
    update();
}

// A stroke needs both a colour and a width above zero; without either, only the fill is drawn.
void RoundedBox::setStroke(std::optional<DSColor> color, double width) {
    stroke_ = std::move(color);
    strokeWidth_ = width;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath face;
    face.addRoundedRect(bounds, radius_, radius_);
    if (fill_) p.fillPath(face, fill_->resolve(this));
    if (stroke_ && strokeWidth_ > 0) {
        // An inner stroke: the line lies wholly inside the bounds.
        const double inset = strokeWidth_ / 2;
        // The corner radius shrinks with the inset so that the line follows the outer edge: a box
        // of radius 14 with a stroke of 1 gets a line inset by 0.5 with radius 13.5. It is held at
        // zero when the stroke is more than twice as wide as the radius.
        QPainterPath line;
        line.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius_ - inset),
                            std::max(0.0, radius_ - inset));
        p.setPen(QPen(stroke_->resolve(this), strokeWidth_));
        p.setBrush(Qt::NoBrush);
        p.drawPath(line);
    }
}

// ---- SymbolTile

SymbolTile::SymbolTile(int side, double radius, const QString& symbol, const QFont& font, const DSColor& tint,
                       double fillOpacity, QWidget* parent)
    : RoundedBox(tint.tinted(fillOpacity), radius, parent),
      view_(new DSSymbolView(symbol, font, tint, this)),
      symbol_(symbol),
      fillOpacity_(fillOpacity) {
    setFixedSize(side, side);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_, 0, Qt::AlignCenter);
    accessibilityHidden(this);
}

// The box is derived again from the new tint at the opacity given at construction, so box and
// symbol change together.
void SymbolTile::setTint(const DSColor& tint) {
    setFill(tint.tinted(fillOpacity_));
    view_->setColor(tint);
}

// ---- DetailColumn

DetailColumn::DetailColumn(const QString& emptyIcon, const QString& emptyTitleKey, const QString& emptyCaptionKey,
                           QWidget* parent)
    : QWidget(parent), surface_(new RoundedBox(DSColors::surface(), 14, this)) {
    auto* holder = new QVBoxLayout(this);
    holder->setContentsMargins(10, 0, 0, 0);
    surface_->setStroke(DSColors::border(), 1);
    surface_->setMinimumWidth(340);
    holder->addWidget(surface_);
    layout_ = new QVBoxLayout(surface_);
    // The margin of 1 equals the stroke's width, so neither a detail nor the invitation covers the
    // border.
    layout_->setContentsMargins(1, 1, 1, 1);
    // The invitation stays in the layout for the column's whole life and is only shown or hidden,
    // whereas details are added and disposed of.
    empty_ = emptyDetailView(emptyIcon, emptyTitleKey, emptyCaptionKey, surface_);
    layout_->addWidget(empty_);
}

// The previous detail is disposed of first, so `detail` must be another widget: handing in the one
// already shown would put it back in the layout while it is due for deletion.
void DetailColumn::showDetail(QWidget* detail) {
    disposeWidget(detail_);
    detail_ = detail;
    empty_->hide();
    layout_->addWidget(detail_);
}

void DetailColumn::showEmpty(bool somethingToSelect) {
    disposeWidget(detail_);
    // The old widget is deleted later, so the pointer is cleared now to keep detail() and the next
    // disposal from reaching it. With `somethingToSelect` false the invitation is hidden as well
    // and the surface stays blank.
    detail_ = nullptr;
    empty_->setVisible(somethingToSelect);
}

// ---- Sheets

DSLabel* sheetCaption(const QString& key, QWidget* parent) {
    return new DSLabel(localizedText(key.toStdString()), DSTypography::captionEmphasized(), DSColors::textSecondary(),
                       parent);
}

QWidget* sheetTitleRow(const QString& titleKey, QToolButton** closeButton, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new DSLabel(localizedText(titleKey.toStdString()), DSTypography::title(), DSColors::textPrimary(), row);
    accessibilityHeading(title);
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    auto* close = new QToolButton(row);
    close->setIcon(dsSymbolIcon(QStringLiteral("xmark.circle.fill"), DSIcon::regular(), DSColors::textTertiary()));
    close->setAutoRaise(true);
    close->setAccessibleName(localizedText("Fermer"));
    close->setToolTip(localizedText("Fermer"));
    layout->addWidget(minimumHitTarget(close, 24), 0, Qt::AlignVCenter);
    if (closeButton) *closeButton = close;
    return row;
}

namespace {
QPushButton* makeButton(const QString& key, const std::optional<QString>& icon, const DSColor& iconColor,
                        QWidget* parent) {
    auto* button = new QPushButton(localizedText(key.toStdString()), parent);
    // Dialogs make push buttons auto-default, so Return in a text field could press one. Every
    // button made here opts out, and the sheets depend on it.
    button->setAutoDefault(false);
    button->setDefault(false);
    if (icon) button->setIcon(dsSymbolIcon(*icon, DSIcon::small(), iconColor));
    return button;
}
}  // namespace

QPushButton* plainButton(const QString& key, std::optional<QString> icon, QWidget* parent) {
    return makeButton(key, icon, DSColors::textPrimary(), parent);
}

QPushButton* prominentButton(const QString& key, std::optional<QString> icon, QWidget* parent) {
    auto* button = makeButton(key, icon, DSColor::hex(0xFFFFFF), parent);
    // The colours are written into the style sheet as text with their alpha, using the appearance
    // at the time of the call.
    const QColor accent = DSColors::accent().resolved();
    // Disabled, it is no accent at all: a muted face and a faint label, in light and in dark
    // (a paler accent under white text still reads as a button to press in dark).
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 6px; "
                                         "padding: 4px 12px; } QPushButton:disabled { background-color: %2; "
                                         "color: %3; border: 1px solid %4; }")
                              .arg(accent.name(QColor::HexArgb),
                                   DSColors::surfaceMuted().resolved().name(QColor::HexArgb),
                                   DSColors::textTertiary().resolved().name(QColor::HexArgb),
                                   DSColors::border().resolved().name(QColor::HexArgb)));
    return button;
}

QPushButton* destructiveButton(const QString& key, std::optional<QString> icon, QWidget* parent) {
    auto* button = makeButton(key, icon, DSColors::critical(), parent);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, DSColors::critical().resolved());
    button->setPalette(palette);
    return button;
}

QVBoxLayout* cardStack(QWidget* content) {
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    return column;
}

// Label and value are shown as given, unlike the sheet helpers, which look their keys up; the
// caller passes texts that are ready to display. The value takes all the width left beside the
// fixed label column.
std::pair<DSLabel*, DSLabel*> metaRow(QVBoxLayout* column, const QString& label, int labelWidth,
                                      const QString& value, QWidget* parent) {
    auto* row = new QHBoxLayout;
    auto* name = new DSLabel(label, DSTypography::caption(), DSColors::textSecondary(), parent);
    name->setFixedWidth(labelWidth);
    name->setWordWrap(true);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* shown = new DSLabel(value, DSTypography::body(), DSColors::textPrimary(), parent);
    shown->setWordWrap(true);
    shown->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    shown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(name, 0, Qt::AlignTop);
    row->addWidget(shown, 1);
    column->addLayout(row);
    return {name, shown};
}

QVBoxLayout* beginSheet(QDialog* sheet, int width, const QString& titleKey, QToolButton** closeButton) {
    sheet->setFixedWidth(width);
    sheet->setModal(true);
    // This becomes the sheet's own layout. finishSheet fetches it again from the sheet to add the
    // footer, so it has to stay a QVBoxLayout.
    auto* frame = new QVBoxLayout(sheet);
    frame->setContentsMargins(24, 24, 24, 24);
    frame->setSpacing(16);
    // A local pointer receives the button, so it is connected even when the caller passes null for
    // `closeButton`.
    QToolButton* close = nullptr;
    frame->addWidget(sheetTitleRow(titleKey, &close, sheet));
    QObject::connect(close, &QToolButton::clicked, sheet, &QDialog::reject);
    if (closeButton) *closeButton = close;
    auto* form = new QVBoxLayout;
    form->setSpacing(12);
    frame->addLayout(form);
    return form;
}

QLineEdit* sheetTextField(QVBoxLayout* form, const QString& captionKey, const QString& placeholderKey,
                          QWidget* parent) {
    // Only the caption is added here. The caller should add the returned field next, before any
    // other row, so that it sits directly under its caption.
    form->addWidget(sheetCaption(captionKey, parent));
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(localizedText(placeholderKey.toStdString()));
    field->setAccessibleName(localizedText(captionKey.toStdString()));
    return field;
}

// open() returns at once, so the outcome arrives through finished, which both accepting and
// rejecting emit. onClosed may be empty; it runs before the disposal and can still read the
// sheet's fields. The sheet must be on the heap and is not to be used by the caller after that.
void presentSheet(QDialog* sheet, std::function<void()> onClosed) {
    sheet->setWindowModality(Qt::WindowModal);
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, onClosed = std::move(onClosed)] {
        if (onClosed) onClosed();
        disposeWidget(sheet);
    });
    sheet->open();
}

// Both output pointers are required, as they are written without a check. Cancel is already
// connected on return, while the caller still has to connect the confirming button.
void finishSheet(QDialog* sheet, const QString& confirmKey, QPushButton** cancel, QPushButton** confirm) {
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    *cancel = plainButton(QStringLiteral("Annuler"), std::nullopt, sheet);
    QObject::connect(*cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    footer->addWidget(*cancel);
    *confirm = prominentButton(confirmKey, std::nullopt, sheet);
    footer->addWidget(*confirm);
    // The cast relies on beginSheet having installed the layout. The footer goes below the form
    // stack, so rows added to the form later still appear above it.
    static_cast<QVBoxLayout*>(sheet->layout())->addLayout(footer);
}

}  // namespace quorrin

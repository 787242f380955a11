/*
 * Implements a sidebar entry as a button that paints itself: a symbol at the leading edge, an
 * optional badge at the trailing edge and the title in what is left between them. Selection,
 * badge, hover and transparency are plain fields; their setters ignore an unchanged value and
 * otherwise schedule a repaint, and paintEvent reads the fields afresh. A custom accessible
 * interface reads the same row, so what is announced follows the same state as what is drawn.
 */
#include "app/Features/Sidebar/SidebarRow.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// sizeHint and paintEvent both build the row from these measures, so a change to the layout in one
// has to be made in the other.
constexpr double kPadding = 13;
constexpr double kSpacing = 10;
constexpr double kIconWidth = 20;
constexpr double kMinimumScale = 0.85;

QFont titleFont(bool selected) { return dsSystemFont(13, selected ? QFont::DemiBold : QFont::Medium); }
QFont alertBadgeFont() { return dsSystemFont(11, QFont::Bold); }
QFont countBadgeFont() { return dsSystemFont(11, QFont::Normal); }

// A button announced by its title, with the badge as value and the selected state.
class SidebarRowAccessible final : public QAccessibleWidget {
public:
    explicit SidebarRowAccessible(SidebarRow* row) : QAccessibleWidget(row, QAccessible::Button) {
        addControllingSignal(QLatin1String("clicked(bool)"));
    }
    SidebarRow* row() const { return static_cast<SidebarRow*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return row()->title();
        if (t == QAccessible::Value) return row()->accessibilityValue();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = row()->isSelected();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Going through click() emits the same clicked signal as the mouse, so assistive tools run
        // the row's action by the same path.
        if (name == pressAction()) row()->click();
    }
};

QAccessibleInterface* sidebarRowFactory(const QString&, QObject* object) {
    // Qt offers the factory objects of other classes as well; null leaves those to the other
    // factories. The cast here is also what makes the static_cast in row() valid.
    if (auto* row = qobject_cast<SidebarRow*>(object)) return new SidebarRowAccessible(row);
    return nullptr;
}

void installRowAccessibility() {
    // The static's initialiser runs once, so creating many rows registers a single factory.
    static const bool installed = [] {
        QAccessible::installFactory(&sidebarRowFactory);
        return true;
    }();
    (void)installed;
}

QPainterPath roundedPath(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

}  // namespace

SidebarRow::SidebarRow(SidebarSection section, bool isSelected, std::optional<Badge> badge,
                       std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), section_(section), isSelected_(isSelected), badge_(std::move(badge)),
      action_(std::move(action)) {
    // Comes first, so that the factory is in place before refreshAccessibility can lead a client
    // to ask for this row's interface.
    installRowAccessibility();
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    setText(title());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a row without an action just ignores the
        // click.
        if (action_) action_();
    });
    refreshAccessibility();
}

QString SidebarRow::title() const { return QString::fromStdString(Localized::string(quorrin::title(section_))); }

void SidebarRow::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    refreshAccessibility();
    update();
}

void SidebarRow::setBadge(std::optional<Badge> badge) {
    if (badge == badge_) return;
    badge_ = std::move(badge);
    refreshAccessibility();
    // The badge is part of sizeHint, so the layout has to measure the row again.
    updateGeometry();
    update();
}

void SidebarRow::setReduceTransparency(bool on) {
    if (on == reduceTransparency_) return;
    reduceTransparency_ = on;
    update();
}

QString SidebarRow::badgeText(const Badge& badge) {
    if (badge.kind == Badge::Kind::count) return QString::fromStdString(badge.text);
    // Caps the number to bound the badge's width: 999 is shown as it is, 1000 becomes "999+".
    // Count badges arrive as finished text and are not capped.
    if (badge.number >= 1000) return QStringLiteral("999+");
    return QString::fromStdString(Localized::format("%lld", {std::to_string(badge.number)}));
}

QString SidebarRow::accessibilityValue(const std::optional<Badge>& badge) {
    if (!badge) return {};
    if (badge->kind == Badge::Kind::count) return QString::fromStdString(badge->text);
    // The spoken value keeps the real number: at 1500 alerts the badge shows "999+" while 1500 is
    // announced.
    return QString::fromStdString(Localized::format("%lld alertes en cours", {std::to_string(badge->number)}));
}

QColor SidebarRow::backgroundColor() const {
    // A single colour standing for the selection: paintEvent draws the whole gradient instead and
    // calls this function only for the hover fill. Taking the front requires the gradient to have
    // at least one colour.
    if (isSelected_) return DSColors::sidebarSelection().colors.front().resolve(this);
    // With reduced transparency the hover is an opaque colour; otherwise it is white at alpha 18
    // (0.07 of 255), which lets the sidebar show through.
    if (isHovered_) return reduceTransparency_ ? QColor(74, 58, 128) : QColor(255, 255, 255, qRound(0.07 * 255));
    return Qt::transparent;
}

void SidebarRow::refreshAccessibility() {
    setAccessibleName(title());
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // The event names the flag that changed, not its new value; a client reads that from
        // state(). The setters therefore store their field before calling this function.
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

QSize SidebarRow::badgeSize() const {
    if (!badge_) return {};
    const QString text = badgeText(*badge_);
    if (badge_->kind == Badge::Kind::alert) {
        QFontMetricsF m(alertBadgeFont());
        // Leaves 6 points on each side of the text and 1 above and below for the filled box; a
        // count has no box and needs no margin.
        return QSizeF(m.horizontalAdvance(text) + 12, m.height() + 2).toSize();
    }
    QFontMetricsF m(countBadgeFont());
    return QSizeF(m.horizontalAdvance(text), m.height()).toSize();
}

QSize SidebarRow::sizeHint() const {
    QFontMetricsF m(titleFont(isSelected_));
    // Padding, symbol, gap, title, gap and 2 spare points, plus a gap and the badge if there is
    // one. A title 80.4 wide gives 148.4, rounded up to 149; a badge 24 wide makes it 183.
    // Rounding down could cost the title its last fraction and make it shrink.
    const double width = 2 * kPadding + kIconWidth + kSpacing + m.horizontalAdvance(title()) + kSpacing + 2 +
                         (badge_ ? kSpacing + badgeSize().width() : 0);
    return {static_cast<int>(std::ceil(width)), kHeight};
}

// Room for the symbol and its padding only, 46 points: the title can give way entirely.
QSize SidebarRow::minimumSizeHint() const { return {static_cast<int>(2 * kPadding + kIconWidth), kHeight}; }

bool SidebarRow::hitButton(const QPoint& pos) const {
    // Clicks count inside the rounded outline only, so the corners outside the curve do not
    // trigger the row.
    return roundedPath(QRectF(rect()), kCornerRadius).contains(QPointF(pos));
}

void SidebarRow::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-point inset centres the one-point border on pixel centres, which keeps its straight
    // edges sharp at scale 1.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedPath(box, kCornerRadius);

    // Background: selection gradient with its shadow, else the hover fill.
    if (isSelected_) {
        p.save();
        p.setPen(Qt::NoPen);
        // Imitates a blurred shadow with three stacked shapes, the widest and faintest first:
        // alphas 21, 28 and 42 for i = 3, 2 and 1. Where they overlap they add up, so the shadow
        // darkens towards the row.
        for (int i = 3; i >= 1; --i) {
            p.setBrush(QColor(22, 7, 32, qRound(0.33 * 255 / (i + 1))));
            p.drawPath(roundedPath(box.translated(0, 3).adjusted(-i, -i + 1, i, i), kCornerRadius + i));
        }
        p.restore();
        p.fillPath(shape, QBrush(DSColors::sidebarSelection().resolve(box, this)));
        p.setPen(QPen(DSColors::sidebarSelectionBorder().resolve(this), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    } else if (isHovered_) {
        p.fillPath(shape, backgroundColor());
    }

    const QColor ink = isSelected_ ? QColor(Qt::white) : DSColors::sidebarText().resolve(this);
    double x = kPadding;
    const double h = height();

    // Symbol.
    const QFont iconFont = dsSystemFont(15, QFont::Medium);
    const std::string_view symbol = quorrin::icon(section_);
    DSSymbol::paint(p, QRectF(x, (h - kIconWidth) / 2, kIconWidth, kIconWidth),
                    QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size())), iconFont, ink);
    x += kIconWidth + kSpacing;

    // Badge, laid out from the trailing edge.
    double right = width() - kPadding;
    if (badge_) {
        const QSize size = badgeSize();
        const QRectF badgeBox(right - size.width(), (h - size.height()) / 2.0, size.width(), size.height());
        // Moves the title's limit to just before the badge. In a row 200 wide, a 24-point badge
        // starts at 163 and the title may use 43 to 161.
        right = badgeBox.left() - 2;
        const QString text = badgeText(*badge_);
        if (badge_->kind == Badge::Kind::alert) {
            p.setPen(Qt::NoPen);
            p.setBrush(DSColors::sidebarBadge().resolve(this));
            p.drawRoundedRect(badgeBox, 6, 6);
            p.setFont(alertBadgeFont());
            p.setPen(Qt::white);
        } else {
            p.setFont(countBadgeFont());
            QColor c = isSelected_ ? QColor(255, 255, 255, qRound(0.9 * 255)) : DSColors::sidebarCaption().resolve(this);
            p.setPen(c);
        }
        p.drawText(badgeBox, Qt::AlignCenter, text);
    }

    // Title: one line, shrinking down to 85 % before it is elided.
    const QRectF titleBox(x, 0, std::max(0.0, right - x), h);
    QFont font = titleFont(isSelected_);
    const QString text = title();
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    if (natural > titleBox.width() && natural > 0) {
        // The font shrinks just enough to fit but not below 85 %: a title 120 wide in a box of 90
        // would need 0.75, gets 0.85 and is elided below. Flooring turns 13 pixels into 11 here
        // and avoids rounding up past the box. This needs a font sized in pixels, as Qt reports -1
        // for one sized in points.
        const double scale = std::max(kMinimumScale, titleBox.width() / natural);
        font.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * scale))));
    }
    p.setFont(font);
    p.setPen(ink);
    // Measured with the reduced font, so a title that now fits comes back unchanged.
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, titleBox.width());
    p.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

}  // namespace quorrin

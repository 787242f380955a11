/*
 * Draws push buttons whole, face, icon and text, and measures them by the same rule, leaving other
 * elements to the Fusion base style. One shared instance serves the buttons given to apply, so it
 * holds no state for a particular button. drawControl and sizeFromContents must count the same
 * parts, the icon's visible columns, the gap and the text: changing one without the other makes
 * the padding uneven or cuts the label.
 */
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>

#include <utility>

#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"

namespace quorrin {

namespace {

// The columns of `pixmap` that hold ink: a symbol's glyph is narrower than its square, and
// the padding is measured from what shows.
std::pair<int, int> inkColumns(const QPixmap& pixmap) {
    // A fixed 32-bit format makes the alpha test below independent of the pixmap's own format.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) > 40) {
                // One pixel with alpha above 40 out of 255 is enough for a column to count, so the
                // scan moves on to the next; fainter edges are ignored.
                if (first < 0) first = x;
                last = x;
                break;
            }
    if (first < 0) return {0, image.width()};
    const qreal ratio = pixmap.devicePixelRatio() > 0 ? pixmap.devicePixelRatio() : 1;
    // Image columns are device pixels, while the layout uses logical ones. At ratio 2, ink in
    // columns 6 to 33 gives {3, 14}: a start of 6 / 2 and a width of 28 / 2.
    return {qRound(first / ratio), qRound((last - first + 1) / ratio)};
}

}  // namespace

DSOutlineButtonStyle::DSOutlineButtonStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

DSOutlineButtonStyle& DSOutlineButtonStyle::shared() {
    static DSOutlineButtonStyle* style = [] {
        auto* made = new DSOutlineButtonStyle();
        if (qApp) made->setParent(qApp);
        return made;
    }();
    return *style;
}

QFont DSOutlineButtonStyle::labelFont() { return dsSystemFont(12, QFont::DemiBold); }

void DSOutlineButtonStyle::apply(QAbstractButton* button) {
    if (!button) return;
    // setStyle does not take ownership, which lets many buttons share one style.
    button->setStyle(&shared());
    button->setFont(labelFont());
    button->setAttribute(Qt::WA_Hover);
    QObject::connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, button,
                     qOverload<>(&QWidget::update));
}

void DSOutlineButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const {
    // CE_PushButton covers both the bevel and the label, so the base is not called for it; it
    // would paint its own face.
    if (element != CE_PushButton) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button) return;
    const bool pressed = button->state.testFlag(State_Sunken);
    const bool enabled = button->state.testFlag(State_Enabled);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintDSRoundedFace(*painter, QRectF(option->rect), kCornerRadius,
                       (pressed ? DSColors::surfaceMuted() : DSColors::surface()).resolve(widget),
                       DSColors::border().resolve(widget));

    const QColor ink = (enabled ? DSColors::textPrimary() : DSColors::textTertiary()).resolve(widget);
    const QRect content = option->rect.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    painter->setPen(ink);
    painter->setFont(widget ? widget->font() : labelFont());
    int x = content.left();
    const QFontMetrics metrics(painter->font());
    const int textWidth = metrics.horizontalAdvance(button->text);
    QPixmap pixmap;
    std::pair<int, int> glyph{0, 0};
    if (!button->icon.isNull()) {
        pixmap = button->icon.pixmap(button->iconSize, enabled ? QIcon::Normal : QIcon::Disabled);
        glyph = inkColumns(pixmap);
    }
    const int iconWidth = pixmap.isNull() ? 0 : glyph.second + kIconGap;
    // Centres icon and text as one group. In a button 120 wide the content is 94; with text 50 and
    // an icon of 14 + 6, the group starts 12 further in, at 25. A group too wide starts at the
    // left padding instead of spilling over it.
    x += std::max(0, (content.width() - textWidth - iconWidth) / 2);
    if (!pixmap.isNull()) {
        // Shifted left by the glyph's empty columns, so that the first inked one lands on x.
        painter->drawPixmap(x - glyph.first, content.center().y() - button->iconSize.height() / 2, pixmap);
        x += iconWidth;
    }
    // QRect::right() is the last column inside the rectangle, hence the + 1 for the remaining
    // width.
    painter->drawText(QRect(x, content.top(), content.right() - x + 1, content.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, button->text);
    painter->restore();
}

QSize DSOutlineButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                             const QWidget* widget) const {
    if (type != CT_PushButton) return QProxyStyle::sizeFromContents(type, option, contents, widget);
    // The width of what drawControl draws (the icon, its gap, the text), so that the padding
    // is the same on both sides; the toolkit's own measure leaves a different gap.
    int width = contents.width();
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        const QFontMetrics metrics(widget ? widget->font() : labelFont());
        width = metrics.horizontalAdvance(button->text) +
                (button->icon.isNull() ? 0 : inkColumns(button->icon.pixmap(button->iconSize)).second + kIconGap);
    }
    // Text 50 wide with an icon of 14 + 6 gives 70 + 26 = 96.
    return {width + 2 * kHorizontalPadding, std::max(kMinimumHeight, contents.height())};
}

int DSOutlineButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // The face is drawn whole above, without the toolkit's arrow: a menu's button takes no room
    // for one.
    if (metric == PM_MenuButtonIndicator) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

}  // namespace quorrin

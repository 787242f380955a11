/*
 * Colours are built as functions from an appearance to a QColor, so one token can serve widgets
 * that draw in different appearances. The factories wrap fixed values or choose between other
 * colours, and resolve() runs the function when a widget paints. Gradients hold such colours with
 * end points in unit coordinates and are fitted to a rectangle in the same step. The named tokens
 * at the end are created on first use and returned by reference from then on.
 */
#include "app/DesignSystem/DSColors.hpp"

#include <algorithm>

namespace quorrin {

// Splits 0xRRGGBB into opaque channels: 0x336699 gives 51, 102, 153. Bits above the lowest 24 are
// masked away.
QColor DSColor::hexColor(std::uint32_t rgb) {
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The colour is converted once and captured, so the result is the same in each appearance.
DSColor DSColor::hex(std::uint32_t rgb) {
    const QColor color = hexColor(rgb);
    return DSColor([color](const DSAppearance&) { return color; });
}

// Has no increased-contrast values of its own: those appearances get the ordinary light or dark
// one.
DSColor DSColor::pair(DesignPalette::Pair pair) { return dynamic(hex(pair.light), hex(pair.dark)); }

// An increased-contrast dark appearance matches darkAqua here, and an appearance outside the four
// matches nothing and gets the light colour. The original appearance is passed on, not the match,
// so a nested colour with contrast variants can still choose them.
DSColor DSColor::dynamic(DSColor light, DSColor dark) {
    return DSColor([light, dark](const DSAppearance& appearance) {
        const auto match = appearance.bestMatch({DSAppearanceName::darkAqua, DSAppearanceName::aqua});
        return match == DSAppearanceName::darkAqua ? dark.resolve(appearance) : light.resolve(appearance);
    });
}

// With all four names offered, each appearance matches itself, so the contrast variants are picked
// exactly. An appearance that matches nothing falls through to light.
DSColor DSColor::dynamic(DSColor light, DSColor dark, DSColor highContrastLight, DSColor highContrastDark) {
    return DSColor([=](const DSAppearance& appearance) {
        const auto match = appearance.bestMatch({DSAppearanceName::highContrastDarkAqua,
                                                 DSAppearanceName::highContrastAqua, DSAppearanceName::darkAqua,
                                                 DSAppearanceName::aqua});
        if (match == DSAppearanceName::highContrastDarkAqua) return highContrastDark.resolve(appearance);
        if (match == DSAppearanceName::highContrastAqua) return highContrastLight.resolve(appearance);
        if (match == DSAppearanceName::darkAqua) return dark.resolve(appearance);
        return light.resolve(appearance);
    });
}

// Multiplies the base's own alpha instead of replacing it: a base at 0.5 tinted by 0.5 ends at
// 0.25. The product is clamped, so an opacity above 1 cannot exceed full alpha. The base is
// captured by value because the returned colour may outlive this one.
DSColor DSColor::tinted(double opacity) const {
    const DSColor base = *this;
    return DSColor([base, opacity](const DSAppearance& appearance) {
        QColor color = base.resolve(appearance);
        color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
        return color;
    });
}

// Runs the function at each call and caches nothing here, so a caller that keeps the QColor must
// resolve again after a change of appearance.
QColor DSColor::resolve(const DSAppearance& appearance) const { return (*provider_)(appearance); }

// Maps the unit end points onto the rectangle. For one at (10, 20) sized 200 by 100, a start of
// (0.1, 0) and an end of (0.9, 1) become (30, 20) and (190, 120).
QLinearGradient DSGradient::resolve(const QRectF& rect, const DSAppearance& appearance) const {
    QLinearGradient gradient(rect.left() + start.x() * rect.width(), rect.top() + start.y() * rect.height(),
                             rect.left() + end.x() * rect.width(), rect.top() + end.y() * rect.height());
    const auto n = colors.size();
    // Stops are spread evenly: three colours sit at 0, 0.5 and 1. A single colour goes to 0, which
    // avoids dividing by n - 1 = 0. An empty list adds no stop.
    for (std::size_t i = 0; i < n; ++i)
        gradient.setColorAt(n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1),
                            colors[i].resolve(appearance));
    return gradient;
}

// Defines one accessor whose token is a local static, built on the first call. That lets tokens
// use one another without depending on the initialisation order of globals. Commas in expr must
// stand inside parentheses, as in a call; those of a brace list would split it into extra macro
// arguments.
#define QUORRIN_DS_TOKEN(name, expr)     \
    const DSColor& DSColors::name() {    \
        static const DSColor token = expr; \
        return token;                    \
    }

// Tokens made with pair() or a single hex() do not react to increased contrast. Those that do
// borrow a stronger neighbour: textSecondary takes textPrimary, border takes borderStrong, and
// textTertiary takes textSecondary in light but textPrimary in dark. The sidebar's caption and
// foot are the same in light and dark and turn white under increased contrast.
QUORRIN_DS_TOKEN(accent, DSColor::pair(DesignPalette::accentFill))
QUORRIN_DS_TOKEN(accentContent, DSColor::pair(DesignPalette::accentContent))
QUORRIN_DS_TOKEN(onAccent, DSColor::hex(0xFFFFFF))
QUORRIN_DS_TOKEN(accentSecondary, DSColor::pair(DesignPalette::accentSecondary))
QUORRIN_DS_TOKEN(accentSoft, DSColor::pair(DesignPalette::accentSoft))
QUORRIN_DS_TOKEN(critical, DSColor::pair(DesignPalette::critical))
QUORRIN_DS_TOKEN(warning, DSColor::pair(DesignPalette::warning))
QUORRIN_DS_TOKEN(success, DSColor::pair(DesignPalette::success))
QUORRIN_DS_TOKEN(info, DSColor::pair(DesignPalette::info))
QUORRIN_DS_TOKEN(neutral, DSColor::pair(DesignPalette::neutral))
QUORRIN_DS_TOKEN(criticalBackground, DSColor::pair(DesignPalette::criticalBackground))
QUORRIN_DS_TOKEN(warningBackground, DSColor::pair(DesignPalette::warningBackground))
QUORRIN_DS_TOKEN(successBackground, DSColor::pair(DesignPalette::successBackground))
QUORRIN_DS_TOKEN(infoBackground, DSColor::pair(DesignPalette::infoBackground))
QUORRIN_DS_TOKEN(neutralBackground, DSColor::pair(DesignPalette::neutralBackground))
QUORRIN_DS_TOKEN(criticalFill, DSColor::pair(DesignPalette::criticalFill))
QUORRIN_DS_TOKEN(warningFill, DSColor::pair(DesignPalette::warningFill))
QUORRIN_DS_TOKEN(successFill, DSColor::pair(DesignPalette::successFill))
QUORRIN_DS_TOKEN(infoFill, DSColor::pair(DesignPalette::infoFill))
QUORRIN_DS_TOKEN(canvas, DSColor::pair(DesignPalette::canvas))
QUORRIN_DS_TOKEN(surface, DSColor::pair(DesignPalette::card))
QUORRIN_DS_TOKEN(surfaceMuted, DSColor::pair(DesignPalette::surfaceSubtle))
QUORRIN_DS_TOKEN(textPrimary, DSColor::pair(DesignPalette::textPrimary))
QUORRIN_DS_TOKEN(textSecondary,
                 DSColor::dynamic(DSColor::hex(DesignPalette::textSecondary.light),
                                  DSColor::hex(DesignPalette::textSecondary.dark),
                                  DSColor::hex(DesignPalette::textPrimary.light),
                                  DSColor::hex(DesignPalette::textPrimary.dark)))
QUORRIN_DS_TOKEN(textTertiary,
                 DSColor::dynamic(DSColor::hex(DesignPalette::textTertiary.light),
                                  DSColor::hex(DesignPalette::textTertiary.dark),
                                  DSColor::hex(DesignPalette::textSecondary.light),
                                  DSColor::hex(DesignPalette::textPrimary.dark)))
QUORRIN_DS_TOKEN(border,
                 DSColor::dynamic(DSColor::hex(DesignPalette::border.light), DSColor::hex(DesignPalette::border.dark),
                                  DSColor::hex(DesignPalette::borderStrong.light),
                                  DSColor::hex(DesignPalette::borderStrong.dark)))
QUORRIN_DS_TOKEN(borderStrong, DSColor::pair(DesignPalette::borderStrong))
QUORRIN_DS_TOKEN(sidebarSelectionBorder, DSColor::hex(DesignPalette::selectionBorder))
QUORRIN_DS_TOKEN(sidebarText, DSColor::hex(DesignPalette::sidebarText))
QUORRIN_DS_TOKEN(sidebarCaption,
                 DSColor::dynamic(DSColor::hex(DesignPalette::sidebarCaption), DSColor::hex(DesignPalette::sidebarCaption),
                                  DSColor::hex(0xFFFFFF), DSColor::hex(0xFFFFFF)))
QUORRIN_DS_TOKEN(sidebarFoot,
                 DSColor::dynamic(DSColor::hex(DesignPalette::sidebarFoot), DSColor::hex(DesignPalette::sidebarFoot),
                                  DSColor::hex(0xFFFFFF), DSColor::hex(0xFFFFFF)))
QUORRIN_DS_TOKEN(sidebarBadge, DSColor::hex(DesignPalette::sidebarBadge))
QUORRIN_DS_TOKEN(sidebarLive, DSColor::hex(DesignPalette::sidebarLive))

#undef QUORRIN_DS_TOKEN

const DSGradient& DSColors::accentGradient() {
    // Runs from the top left corner to the bottom right. Its stops are the two accent tokens, so
    // it follows the appearance given to resolve().
    static const DSGradient token{{accent(), accentSecondary()}, QPointF(0, 0), QPointF(1, 1)};
    return token;
}

const DSGradient& DSColors::sidebarGradient() {
    // Three fixed stops at 0, 0.5 and 1 along a line leaning slightly to the right. They come from
    // hex(), so the gradient looks the same in each appearance.
    static const DSGradient token{{DSColor::hex(DesignPalette::sidebarStops[0]), DSColor::hex(DesignPalette::sidebarStops[1]),
                                   DSColor::hex(DesignPalette::sidebarStops[2])},
                                  QPointF(0.1, 0),
                                  QPointF(0.9, 1)};
    return token;
}

const DSGradient& DSColors::sidebarSelection() {
    // Equal x values make it run straight down, from selectionTop to selectionBottom, whatever the
    // rectangle's width.
    static const DSGradient token{{DSColor::hex(DesignPalette::selectionTop), DSColor::hex(DesignPalette::selectionBottom)},
                                  QPointF(0.5, 0),
                                  QPointF(0.5, 1)};
    return token;
}

}  // namespace quorrin

#pragma once
// Appearance-aware colours and the app's named colour tokens. A DSColor is resolved each
// time it is drawn, against the appearance of the widget that draws it.
#include <QColor>
#include <QLinearGradient>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/DesignSystem/DSAppearance.hpp"
#include "app/DesignSystem/DesignPalette.hpp"

class QWidget;

namespace quorrin {

class DSColor {
public:
    // sRGB 0xRRGGBB at full opacity; bits 24-31 are ignored.
    static DSColor hex(std::uint32_t rgb);
    static QColor hexColor(std::uint32_t rgb);
    // The pair's light value, or its dark value in the dark appearances.
    static DSColor pair(DesignPalette::Pair pair);
    // `dark` when the appearance best matches dark aqua, `light` otherwise (also when nothing
    // matches).
    static DSColor dynamic(DSColor light, DSColor dark);
    // Increased-contrast dark, increased-contrast light, dark, then light, in that order.
    static DSColor dynamic(DSColor light, DSColor dark, DSColor highContrastLight, DSColor highContrastDark);

    // The same colour at `opacity`.
    DSColor tinted(double opacity) const;

    QColor resolve(const DSAppearance& appearance) const;
    QColor resolve(const QWidget* widget) const { return resolve(DSEnvironment::appearanceFor(widget)); }
    QColor resolved() const { return resolve(DSEnvironment::shared().appearance()); }

private:
    using Provider = std::function<QColor(const DSAppearance&)>;
    explicit DSColor(Provider provider) : provider_(std::make_shared<const Provider>(std::move(provider))) {}
    std::shared_ptr<const Provider> provider_;
};

// A linear gradient between unit points of the rectangle it fills.
struct DSGradient {
    std::vector<DSColor> colors;  // evenly spaced stops
    QPointF start;                // unit point, (0, 0) top leading
    QPointF end;                  // unit point, (1, 1) bottom trailing

    QLinearGradient resolve(const QRectF& rect, const DSAppearance& appearance) const;
    QLinearGradient resolve(const QRectF& rect, const QWidget* widget) const {
        return resolve(rect, DSEnvironment::appearanceFor(widget));
    }
};

struct DSColors {
    DSColors() = delete;

    static const DSColor& accent();
    static const DSColor& accentContent();
    static const DSColor& accentSecondary();
    static const DSColor& accentSoft();
    // Text and symbols drawn on the accent fill (a selected tab or segment, highlighted text
    // and menu items): white in every appearance, which reads on both accent fills.
    static const DSColor& onAccent();
    static const DSGradient& accentGradient();
    static const DSColor& critical();
    static const DSColor& warning();
    static const DSColor& success();
    static const DSColor& info();
    static const DSColor& neutral();
    static const DSColor& criticalBackground();
    static const DSColor& warningBackground();
    static const DSColor& successBackground();
    static const DSColor& infoBackground();
    static const DSColor& neutralBackground();
    static const DSColor& criticalFill();
    static const DSColor& warningFill();
    static const DSColor& successFill();
    static const DSColor& infoFill();
    static const DSColor& canvas();
    static const DSColor& surface();
    static const DSColor& surfaceMuted();
    static const DSColor& textPrimary();
    static const DSColor& textSecondary();
    static const DSColor& textTertiary();
    static const DSColor& border();
    static const DSColor& borderStrong();
    static const DSGradient& sidebarGradient();
    static const DSGradient& sidebarSelection();
    static const DSColor& sidebarSelectionBorder();
    static const DSColor& sidebarText();
    static const DSColor& sidebarCaption();
    static const DSColor& sidebarFoot();
    static const DSColor& sidebarBadge();
    static const DSColor& sidebarLive();
};

}  // namespace quorrin

#pragma once
// The sidebar's two images, drawn by the app itself: "SidebarLogo" (the brand mark, a
// lighthouse lens in a rounded shield) and "SidebarLighthouse" (the footer's decoration, a
// lighthouse on its rock with two light beams).
#include <QImage>
#include <QSize>

#include <string_view>

namespace quorrin {

struct SidebarImages {
    SidebarImages() = delete;
    // The image named `assetName` drawn at `size` (device-independent pixels, drawn at
    // `scale` device pixels each); a null image for an unknown name.
    static QImage image(std::string_view assetName, QSize size, double scale = 1.0);
};

}  // namespace quorrin

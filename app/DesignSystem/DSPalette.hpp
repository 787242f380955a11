#pragma once
// The widget palette of each appearance, built from the colour tokens, so that what Qt fills
// by itself (scroll-area contents, list views, text fields, tab pages, check boxes) has the
// canvas, surface and text colours of the appearance the app draws in. The design
// environment installs it on the application whenever the app's appearance changes.
#include <QPalette>

#include "app/DesignSystem/DSAppearance.hpp"

namespace quorrin {

QPalette dsPalette(const DSAppearance& appearance);

// Installs the palette of `appearance` on the application (no-op without one). The palette
// the platform gave the application is kept, for reading the system's own appearance.
void dsApplyPalette(const DSAppearance& appearance);
// The platform's palette from before the first installation (the application's current one
// until then); null without an application.
const QPalette* dsSystemPalette();

}  // namespace quorrin

#pragma once
// Foreground styles of list rows. The selection background is soft, so nothing changes
// colour on a selected row: each style returns the colour it is given.
#include "app/DesignSystem/DSColors.hpp"

namespace quorrin {

struct DSRowStyle {
    DSRowStyle() = delete;
    static DSColor primary(const DSColor& color, bool /*selected*/) { return color; }
    static DSColor secondary(const DSColor& color, bool /*selected*/) { return color; }
    static DSColor chip(const DSColor& color, bool /*selected*/) { return color; }
};

}  // namespace quorrin

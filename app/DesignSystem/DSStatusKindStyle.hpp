#pragma once
// What each severity looks like and how it is announced.
#include <QString>

#include <string_view>

#include "app/DesignSystem/DSColors.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

inline constexpr DSStatusKind kAllStatusKinds[] = {DSStatusKind::critical, DSStatusKind::warning, DSStatusKind::success,
                                                   DSStatusKind::info, DSStatusKind::neutral};

const DSColor& color(DSStatusKind kind);
const DSColor& background(DSStatusKind kind);
// The solid fill; `neutral` takes the accent colour (the palette has no neutral fill).
const DSColor& fill(DSStatusKind kind);
// The name of the kind's symbol.
std::string_view glyph(DSStatusKind kind);
QString glyphName(DSStatusKind kind);
// The French level text, not looked up (the views that show it do).
std::string_view levelLabel(DSStatusKind kind);
// The spoken name, already looked up in the current language.
QString accessibilityName(DSStatusKind kind);

}  // namespace quorrin

#pragma once
// Names of the design system's colour tokens that the models refer to. The design system
// resolves a token to its light and dark values; the models never hold colour values.

namespace quorrin {

enum class DSColorToken { info, accent, accentSecondary };

}  // namespace quorrin

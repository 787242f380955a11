#pragma once
// Texts that come from the kernel (paths, arguments, signing identities) are bytes; they
// are read as UTF-8 with each invalid sequence replaced by U+FFFD.
#include <string>
#include <string_view>

namespace quorrin::es {

std::string utf8Repaired(std::string_view bytes);

}  // namespace quorrin::es

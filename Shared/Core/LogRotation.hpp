#pragma once
// Cuts a line-based file down to its newest lines, on its bytes in memory. The caller reads
// the file, asks for the trimmed bytes and writes them back.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin::LogRotation {

// Lines are split at LF only (a CR stays part of its line) and empty lines are dropped.
// Nothing when there are no more than `whenOver` lines; otherwise the last `toLast` lines,
// each followed by one LF (empty bytes when `toLast` is 0). Bytes are kept as they are.
std::optional<std::string> trimmed(std::string_view bytes, std::size_t toLast, std::size_t whenOver);

}  // namespace quorrin::LogRotation

#pragma once
// Reading a line-based journal from its end: the file is read backwards in blocks and its
// lines handed over newest first, so a caller that keeps only the last lines reads only
// them, whatever the size of the file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace quorrin::JournalTail {

// Block read at a time.
inline constexpr std::size_t kBlockBytes = 64u * 1024u;
// A line longer than this is passed over (handed to `visit` as an empty view, the only
// empty view it is given), so one endless line cannot take the memory.
inline constexpr std::size_t kMaxLineBytes = 1u * 1024u * 1024u;

enum class Outcome {
    reachedStart,  // every line was visited
    stopped,       // `visit` asked to stop; lines before the last visited one remain
    failed,        // a read failed
};

// Calls `visit` for each line of the first `size` bytes of `fd` (split at LF; empty lines
// skipped; a CR stays part of its line), newest first, until it returns false.
Outcome visitBackwards(int fd, std::uint64_t size, const std::function<bool(std::string_view line)>& visit);

}  // namespace quorrin::JournalTail

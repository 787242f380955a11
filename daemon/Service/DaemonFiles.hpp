#pragma once
// Small file helpers of the daemon: whole-file reads (atomic replacement is AtomicFile).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin::DaemonFiles {

// Result of reading a whole file.
struct ReadResult {
    enum class Status { ok, absent, unreadable } status = Status::absent;
    std::string bytes;
    std::string error;  // description when unreadable
};
// Largest zones file read (a list of folders).
inline constexpr std::size_t kZonesFileMaxBytes = 4u * 1024u * 1024u;
// A regular file of at most `maxBytes`, opened without blocking and without following a
// final symbolic link; anything else is unreadable with the reason in `error`.
ReadResult read(const std::string& path, std::size_t maxBytes);

// strerror text of an errno value.
std::string describeErrno(int error);

}  // namespace quorrin::DaemonFiles

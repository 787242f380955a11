#pragma once
// Small file helpers of the daemon: whole-file reads and atomic replacement.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin::DaemonFiles {

// Replaces the file at `path` with `bytes` in one step: a temporary file in the same folder
// is written, flushed to disk and renamed over the target. On failure the target is
// untouched and the temporary file removed; the error is a French description.
std::expected<void, std::string> write(const std::string& path, std::string_view bytes, unsigned mode = 0600);

// Result of reading a whole file.
struct ReadResult {
    enum class Status { ok, absent, unreadable } status = Status::absent;
    std::string bytes;
    std::string error;  // description when unreadable
};
ReadResult read(const std::string& path);

// strerror text of an errno value.
std::string describeErrno(int error);

}  // namespace quorrin::DaemonFiles

#pragma once
// Small file helpers of the daemon: whole-file reads (atomic replacement is AtomicFile).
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
ReadResult read(const std::string& path);

// strerror text of an errno value.
std::string describeErrno(int error);

}  // namespace quorrin::DaemonFiles

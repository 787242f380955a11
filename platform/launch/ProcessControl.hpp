#pragma once
// Finding, stopping and waiting for the system's own long-running programs (the daemon, the
// Endpoint Security program) by the process that runs them. A process is named by a pidfd
// taken before any check, so a pid reused between the check and the signal never receives
// it.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorrin {

struct ProcessControl {
    // Whether process `pid` runs `executable`: its /proc executable link when readable,
    // otherwise (a process of another user) its argument 0, which then must be the same
    // absolute path and the process must belong to `owner`.
    static bool runs(pid_t pid, const std::string& executable, std::optional<uid_t> owner = std::nullopt);
    // Every process that runs `executable` (and belongs to `owner` when given).
    static std::vector<pid_t> find(const std::string& executable, std::optional<uid_t> owner = std::nullopt);

    // Sends SIGTERM to `pid` when it runs `executable`, then waits up to `grace` for it to
    // end, then SIGKILL and another `grace`. Nothing once the process is gone (or was gone
    // already); the failure text otherwise.
    static std::optional<std::string> terminate(pid_t pid, const std::string& executable,
                                                std::chrono::milliseconds grace = std::chrono::seconds(5));
    // True when `pid` has ended within `limit` (also when it is already gone).
    static bool waitForExit(pid_t pid, std::chrono::milliseconds limit);
};

}  // namespace quorrin

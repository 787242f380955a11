#pragma once
// The stand-in program copied into a test bundle, and the pids it recorded.
#include <signal.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.hpp"

namespace quorrin::test {

// Copies the stand-in to `path` (its folders made), executable.
inline void installFakeAgent(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(QUORRIN_FAKE_AGENT, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The pids the stand-in wrote to `log`, in order.
inline std::vector<pid_t> startedPids(const std::string& log) {
    std::vector<pid_t> out;
    std::istringstream in(readFile(log));
    for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
}

inline bool alive(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Stops every pid of `log` still running (a test's clean-up).
inline void stopAll(const std::string& log) {
    for (pid_t pid : startedPids(log))
        if (alive(pid)) ::kill(pid, SIGKILL);
}

}  // namespace quorrin::test

#pragma once
// An in-memory process list for tests: what "runs" is what the test adds.
#include <map>
#include <mutex>

#include "platform/process/ProcessInfo.hpp"

namespace quorrin {

class ProcessTable final : public ProcessInfo {
public:
    struct Entry {
        ProcessRecord record;
        std::optional<std::string> executable;  // nothing: unreadable
        std::vector<std::string> arguments;
    };

    // Adds or replaces a process.
    void add(pid_t pid, pid_t parent, std::optional<std::string> executable, std::vector<std::string> arguments = {},
             uid_t effectiveUID = 0, std::uint64_t startTime = 1);
    void remove(pid_t pid);
    // The process that traces `pid` (0: none).
    void setTracer(pid_t pid, pid_t tracer);
    void clear();
    // How many record() calls were made (a walk's length shows in it).
    std::size_t recordReads() const;

    std::vector<pid_t> allPids() const override;
    std::optional<ProcessRecord> record(pid_t pid) const override;
    std::optional<std::string> executablePath(pid_t pid) const override;
    std::optional<ProgramAndArguments> programAndArguments(pid_t pid, std::size_t maxArguments) const override;

private:
    mutable std::mutex lock_;
    std::map<pid_t, Entry> entries_;
    mutable std::size_t recordReads_ = 0;
};

}  // namespace quorrin

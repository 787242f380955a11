#pragma once
// Process information of the kernel: the list of processes, each one's parent, effective
// user, start time, executable and arguments. The live implementation reads /proc; tests
// use ProcessTable (ProcessTable.hpp) so that they decide what runs.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct ProcessRecord {
    pid_t pid = 0;
    pid_t parent = 0;
    uid_t effectiveUID = 0;
    // Start time in kernel ticks since boot. A reused pid gets another start time, so
    // (pid, startTime) names one process for its whole life.
    std::uint64_t startTime = 0;
    // The process that traces this one (0: none).
    pid_t tracer = 0;
    bool operator==(const ProcessRecord&) const = default;
};

struct ProgramAndArguments {
    std::string program;                 // executable path
    std::vector<std::string> arguments;  // argument 0 first
    bool operator==(const ProgramAndArguments&) const = default;
};

class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;

    // Every process id currently listed by the kernel, in no particular order.
    virtual std::vector<pid_t> allPids() const = 0;
    // Nothing when the process is gone or its record cannot be read.
    virtual std::optional<ProcessRecord> record(pid_t pid) const = 0;
    virtual std::optional<std::string> executablePath(pid_t pid) const = 0;
    // The executable path and at most `maxArguments` arguments (argument 0 included);
    // nothing when the executable cannot be read.
    virtual std::optional<ProgramAndArguments> programAndArguments(pid_t pid, std::size_t maxArguments) const = 0;
    // The value of one variable of the process's environment as it started; nothing when it
    // has none or its environment cannot be read.
    virtual std::optional<std::string> environmentValue(pid_t, std::string_view) const { return std::nullopt; }

    std::optional<pid_t> parent(pid_t pid) const {
        auto r = record(pid);
        if (!r) return std::nullopt;
        return r->parent;
    }

    // Reads /proc.
    static std::shared_ptr<ProcessInfo> live();
};

// The /proc reader, with its root folder given explicitly (tests point it at a fixture).
class ProcFileSystem final : public ProcessInfo {
public:
    explicit ProcFileSystem(std::string root = "/proc") : root_(std::move(root)) {}
    std::vector<pid_t> allPids() const override;
    std::optional<ProcessRecord> record(pid_t pid) const override;
    std::optional<std::string> executablePath(pid_t pid) const override;
    std::optional<ProgramAndArguments> programAndArguments(pid_t pid, std::size_t maxArguments) const override;
    std::optional<std::string> environmentValue(pid_t pid, std::string_view name) const override;

    // Parsers of the two text files, exposed for tests.
    static std::optional<ProcessRecord> parseStat(pid_t pid, const std::string& statText);
    static std::optional<uid_t> parseEffectiveUID(const std::string& statusText);
    // "TracerPid:" of the status text (0 when absent).
    static pid_t parseTracer(const std::string& statusText);
    static std::vector<std::string> parseCmdline(const std::string& cmdline, std::size_t maxArguments);

private:
    std::string root_;
};

}  // namespace quorrin

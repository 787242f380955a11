#pragma once
// What the Linux event source reads about a process from /proc to fill a message's
// process record: ids, pid version (the start time), executable, login user, whether the
// program is a system one, the thread group of a thread, and the open flags of an open
// that a thread is waiting in.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "extension/Kernel/EndpointSecurity.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace quorrin::es::kernel {

class ProcessReader {
public:
    explicit ProcessReader(std::shared_ptr<ProcessInfo> processes, std::string procRoot = "/proc")
        : processes_(std::move(processes)), root_(std::move(procRoot)) {}

    // The record of a running process: token (login user, effective user, pid, start time),
    // parent pid (with the parent's version and users when `parentDetails`), executable and
    // the system-program flag. Nothing when the process is gone.
    std::optional<Process> process(pid_t pid, bool parentDetails = false) const;
    std::optional<std::string> executable(pid_t pid) const;
    std::optional<ProgramAndArguments> programAndArguments(pid_t pid, std::size_t maxArguments) const;

    // The thread group (process) of a thread id; nothing when the thread is gone.
    std::optional<pid_t> threadGroupOf(pid_t tid) const;

    // A thread group as /proc/<leader>/stat shows it: whether its leader thread has ended
    // (a zombie, or dead), how many threads the group counts (the ended leader included
    // until the group is reaped) and its start time.
    struct ThreadGroup {
        bool leaderEnded = false;
        long threads = 0;
        std::uint64_t startTime = 0;
        bool operator==(const ThreadGroup&) const = default;
    };
    // Nothing when the group is gone.
    std::optional<ThreadGroup> threadGroup(pid_t leader) const;
    // openRead / openWrite of the open that thread `tid` is blocked in; nothing when that
    // cannot be told (another system call, an unknown one, io_uring).
    std::optional<std::uint32_t> pendingOpenFlags(pid_t tid) const;
    // openRead when thread `tid` waits in a read of the file (device, inode) through one of
    // its descriptors (read, pread, readv…); nothing otherwise (a write, a truncation, a
    // fault of a mapping, a copy between files), which is then judged as both modes.
    std::optional<std::uint32_t> pendingContentAccess(pid_t tid, dev_t device, ino_t inode) const;

    // Parsers, exposed for tests.
    // The login user of /proc/<pid>/loginuid ("4294967295" when none was set).
    static std::optional<uid_t> parseLoginUID(std::string_view text);
    // "Tgid:" of /proc/<tid>/status.
    static std::optional<pid_t> parseThreadGroup(std::string_view statusText);
    // State, thread count and start time of a /proc/<pid>/stat text.
    static std::optional<ThreadGroup> parseThreadGroupStat(std::string_view statText);
    // The system call number and its first arguments of /proc/<tid>/syscall.
    struct SystemCall {
        long number = -1;
        std::uint64_t args[6] = {};
    };
    static std::optional<SystemCall> parseSystemCall(std::string_view text);
    // open flags (O_ACCMODE, O_CREAT, O_TRUNC…) -> openRead / openWrite.
    static std::uint32_t accessOf(std::uint64_t openFlags);
    // The open flags of an open system call of this machine's architecture, from its
    // registers as the kernel saved them; nothing for a call whose flags lie in memory
    // (openat2), which the caller's other threads could change meanwhile.
    static std::optional<std::uint64_t> openFlagsOf(const SystemCall& call);
    // The descriptor a read-family system call reads from; nothing for any other call.
    static std::optional<int> readDescriptorOf(const SystemCall& call);
    // A program of the system: below /usr, /bin, /sbin or /lib, owned by root and writable
    // by nobody else (the counterpart of a platform binary).
    static bool isSystemProgram(const std::string& path);
    // The running program behind `exeLink` (a /proc/<pid>/exe) is the very file at `path`
    // in this program's namespace (device and inode), not another one shown under that
    // path, and that file is root's and writable by nobody else.
    static bool isSealedProgramOf(const std::string& exeLink, const std::string& path);

    // The system call that thread `tid` waits in, as the kernel's `procRoot` shows it; nothing
    // when it is not in one or is gone.
    static std::optional<SystemCall> waitingCall(pid_t tid, std::string_view procRoot = "/proc");

private:
    std::optional<SystemCall> pendingCall(pid_t tid) const { return waitingCall(tid, root_); }
    std::string file(pid_t pid, std::string_view name) const;
    std::shared_ptr<ProcessInfo> processes_;
    std::string root_;
};

}  // namespace quorrin::es::kernel

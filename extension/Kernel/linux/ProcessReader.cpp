#include "extension/Kernel/linux/ProcessReader.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace quorrin::es::kernel {
namespace {

// Reads a small /proc file whole (at most `limit` bytes); nothing when it cannot be read.
std::optional<std::string> readSmall(const std::string& path, std::size_t limit = 4096) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out(limit, '\0');
    std::size_t used = 0;
    while (used < limit) {
        ssize_t n = ::read(fd, out.data() + used, limit - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(used);
    return out;
}

template <typename T>
std::optional<T> decimal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> hex(std::string_view text) {
    if (text.starts_with("0x")) text.remove_prefix(2);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string ProcessReader::file(pid_t pid, std::string_view name) const {
    std::string path = root_;
    path += '/';
    path += std::to_string(pid);
    path += '/';
    path += name;
    return path;
}

std::optional<uid_t> ProcessReader::parseLoginUID(std::string_view text) { return decimal<uid_t>(text); }

std::optional<pid_t> ProcessReader::parseThreadGroup(std::string_view status) {
    std::size_t at = 0;
    while (at < status.size()) {
        auto end = status.find('\n', at);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(at, end - at);
        if (line.starts_with("Tgid:")) return decimal<pid_t>(line.substr(5));
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<ProcessReader::ThreadGroup> ProcessReader::parseThreadGroupStat(std::string_view stat) {
    // "pid (comm) state ppid …": the name may hold anything, so the fields are counted from
    // the last ')'. After it: state is field 0, the thread count 17, the start time 19.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    ThreadGroup group;
    int field = 0;
    std::size_t at = 0;
    while (field <= 19) {
        while (at < rest.size() && rest[at] == ' ') ++at;
        if (at >= rest.size()) return std::nullopt;
        auto end = rest.find_first_of(" \n", at);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view word = rest.substr(at, end - at);
        if (field == 0) {
            group.leaderEnded = word == "Z" || word == "X" || word == "x";
        } else if (field == 17) {
            auto n = decimal<long>(word);
            if (!n) return std::nullopt;
            group.threads = *n;
        } else if (field == 19) {
            auto t = decimal<std::uint64_t>(word);
            if (!t) return std::nullopt;
            group.startTime = *t;
        }
        ++field;
        at = end;
    }
    return group;
}

std::optional<ProcessReader::SystemCall> ProcessReader::parseSystemCall(std::string_view text) {
    // "nr arg0 … arg5 sp pc", the arguments in hexadecimal; "running" or "-1 sp pc" when the
    // thread is not in a system call.
    SystemCall call;
    std::size_t at = 0;
    int field = 0;
    while (at < text.size() && field < 7) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
        auto end = text.find_first_of(" \n", at);
        if (end == std::string_view::npos) end = text.size();
        if (end == at) break;
        std::string_view word = text.substr(at, end - at);
        if (field == 0) {
            auto n = decimal<long>(word);
            if (!n || *n < 0) return std::nullopt;
            call.number = *n;
        } else {
            auto v = hex(word);
            if (!v) return std::nullopt;
            call.args[field - 1] = *v;
        }
        ++field;
        at = end;
    }
    if (field < 7) return std::nullopt;
    return call;
}

std::uint32_t ProcessReader::accessOf(std::uint64_t flags) {
    std::uint32_t access = 0;
    switch (flags & O_ACCMODE) {
        case O_RDONLY: access = openRead; break;
        case O_WRONLY: access = openWrite; break;
        default: access = openRead | openWrite; break;
    }
    // Creating or truncating changes the folder or the file even when opened for reading.
    if (flags & (O_CREAT | O_TRUNC)) access |= openWrite;
    return access;
}

std::optional<std::uint64_t> ProcessReader::openFlagsOf(const SystemCall& call) {
    constexpr std::uint64_t readOnly = O_RDONLY;
#if defined(__x86_64__)
    switch (call.number) {
        case 2: return call.args[1];                          // open
        case 257: return call.args[2];                        // openat
        case 85: return O_CREAT | O_WRONLY | O_TRUNC;         // creat
        case 304: return call.args[2];                        // open_by_handle_at
        // openat2: its flags lie in the caller's memory, which another of its threads may
        // change once the kernel has read them; not known, so judged as both modes.
        case 437: return std::nullopt;
        case 59: case 322: case 134: return readOnly;         // execve, execveat, uselib
        default: return std::nullopt;
    }
#elif defined(__aarch64__)
    switch (call.number) {
        case 56: return call.args[2];                         // openat
        case 265: return call.args[2];                        // open_by_handle_at
        case 437: return std::nullopt;                        // openat2, as above
        case 221: case 281: return readOnly;                  // execve, execveat
        default: return std::nullopt;
    }
#else
    (void)call;
    (void)readOnly;
    return std::nullopt;
#endif
}

bool ProcessReader::isSystemProgram(const std::string& path) {
    static constexpr std::string_view folders[] = {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/"};
    bool below = false;
    for (auto f : folders) below = below || path.starts_with(f);
    if (!below || path.find("/../") != std::string::npos) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ProcessReader::isSealedProgramOf(const std::string& exeLink, const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    // O_PATH: the kernel's own file of the running program, in whatever namespace it was
    // started; no open event, nothing read.
    int fd = ::open(exeLink.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat running {}, named {};
    const bool ok = ::fstat(fd, &running) == 0 && ::stat(path.c_str(), &named) == 0;
    ::close(fd);
    return ok && running.st_dev == named.st_dev && running.st_ino == named.st_ino && S_ISREG(named.st_mode) &&
           named.st_uid == 0 && (named.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> ProcessReader::executable(pid_t pid) const {
    return processes_ ? processes_->executablePath(pid) : std::nullopt;
}

std::optional<ProgramAndArguments> ProcessReader::programAndArguments(pid_t pid, std::size_t maxArguments) const {
    return processes_ ? processes_->programAndArguments(pid, maxArguments) : std::nullopt;
}

std::optional<Process> ProcessReader::process(pid_t pid, bool parentDetails) const {
    if (!processes_ || pid <= 0) return std::nullopt;
    auto record = processes_->record(pid);
    if (!record) return std::nullopt;
    Process p;
    p.token.pid = pid;
    p.token.pidVersion = record->startTime;
    p.token.effectiveUID = record->effectiveUID;
    auto login = readSmall(file(pid, "loginuid"), 32);
    p.token.auditUID = login ? parseLoginUID(*login).value_or(static_cast<uid_t>(-1)) : static_cast<uid_t>(-1);
    p.parent.pid = record->parent;
    if (parentDetails && record->parent > 0) {
        if (auto parent = processes_->record(record->parent)) {
            p.parent.pidVersion = parent->startTime;
            p.parent.effectiveUID = parent->effectiveUID;
            auto parentLogin = readSmall(file(record->parent, "loginuid"), 32);
            p.parent.auditUID = parentLogin ? parseLoginUID(*parentLogin).value_or(static_cast<uid_t>(-1))
                                            : static_cast<uid_t>(-1);
        }
    }
    // No app bundles here: a process is its own responsible one.
    p.responsible = p.token;
    p.executablePath = processes_->executablePath(pid).value_or(std::string());
    // A system program only when the file the process runs is the one at that path here: in
    // a mount namespace of its own, any file can sit at a system path.
    p.executableSealed = isSealedProgramOf(file(pid, "exe"), p.executablePath);
    p.platformBinary = p.executableSealed && isSystemProgram(p.executablePath);
    p.tracer = record->tracer;
    // Read again: the pid named another process while its files were read.
    if (auto again = processes_->record(pid); !again || again->startTime != record->startTime) return std::nullopt;
    return p;
}

std::optional<ProcessReader::ThreadGroup> ProcessReader::threadGroup(pid_t leader) const {
    if (leader <= 0) return std::nullopt;
    auto text = readSmall(file(leader, "stat"), 1024);
    if (!text) return std::nullopt;
    return parseThreadGroupStat(*text);
}

std::optional<pid_t> ProcessReader::threadGroupOf(pid_t tid) const {
    if (tid <= 0) return std::nullopt;
    // A thread group leader is a thread of the group named by its own id: one system call.
    if (::syscall(SYS_tgkill, tid, tid, 0) == 0) return tid;
    auto status = readSmall(file(tid, "status"), 16384);
    if (!status) return std::nullopt;
    return parseThreadGroup(*status);
}

// The system call thread `tid` is blocked in. The opener (or reader) queues its event
// before it goes to sleep waiting for the answer: until it sleeps, the kernel says only
// "running". It is about to, so look again a few times (at most about 2 ms).
std::optional<ProcessReader::SystemCall> ProcessReader::waitingCall(pid_t tid, std::string_view procRoot) {
    const std::string path = std::string(procRoot) + "/" + std::to_string(tid) + "/syscall";
    std::optional<std::string> text;
    for (int attempt = 0; attempt < 20; ++attempt) {
        text = readSmall(path, 512);
        if (!text || !text->starts_with("running")) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!text) return std::nullopt;
    return parseSystemCall(*text);
}

std::optional<int> ProcessReader::readDescriptorOf(const SystemCall& call) {
#if defined(__x86_64__)
    switch (call.number) {
        case 0: case 17: case 19: case 295: case 327:  // read, pread64, readv, preadv, preadv2
            break;
        default: return std::nullopt;
    }
#elif defined(__aarch64__)
    switch (call.number) {
        case 63: case 65: case 67: case 69: case 286:  // read, readv, pread64, preadv, preadv2
            break;
        default: return std::nullopt;
    }
#else
    return std::nullopt;
#endif
    if (call.args[0] > 0x7fffffff) return std::nullopt;
    return static_cast<int>(call.args[0]);
}

std::optional<std::uint32_t> ProcessReader::pendingContentAccess(pid_t tid, dev_t device, ino_t inode) const {
    auto call = pendingCall(tid);
    if (!call) return std::nullopt;
    auto fd = readDescriptorOf(*call);
    if (!fd) return std::nullopt;
    // Only a read of that very file through that descriptor: a read into memory that maps
    // another file, or a fault of a mapping, is not told apart.
    struct stat st {};
    if (::stat(file(tid, "fd/" + std::to_string(*fd)).c_str(), &st) != 0) return std::nullopt;
    if (st.st_dev != device || st.st_ino != inode) return std::nullopt;
    return openRead;
}

std::optional<std::uint32_t> ProcessReader::pendingOpenFlags(pid_t tid) const {
    auto call = pendingCall(tid);
    if (!call) return std::nullopt;
    auto flags = openFlagsOf(*call);
    if (!flags) return std::nullopt;
    return accessOf(*flags);
}

}  // namespace quorrin::es::kernel

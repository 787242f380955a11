/*
 * Finds processes by the program they run, and stops one or waits for its end. runs() is the test
 * of identity that find() applies to each listed pid and terminate() to its one target.
 * terminate() and waitForExit() hold a PidFD for the whole call, and pidfdWait() polls it, which
 * works for processes that are not children of this one. No state is kept between calls.
 */
#include "platform/launch/ProcessControl.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/process/ProcessInfo.hpp"

namespace quorrin {

namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidfdSignal(int fd, int signal) { return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0; }

// Waits for the process behind `fd` to end; true when it did within `limit`.
bool pidfdWait(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A deadline already passed gives 0, a single look without waiting; a negative timeout
        // would make poll() wait forever. After EINTR the loop comes back here with only the time
        // left.
        const int rc = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

class PidFD {
public:
    // `fd_` must stay declared before `error_`: members are initialised in that order, and errno
    // is read just after the open.
    explicit PidFD(pid_t pid) : fd_(pid > 0 ? pidfdOpen(pid) : -1), error_(fd_ < 0 ? errno : 0) {}
    ~PidFD() {
        if (fd_ >= 0) ::close(fd_);
    }
    PidFD(const PidFD&) = delete;
    PidFD& operator=(const PidFD&) = delete;
    int get() const { return fd_; }
    int error() const { return error_; }

private:
    int fd_;
    int error_;
};

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Two names of one file, such as a symbolic link and its target, match. With `ec`, a path that
    // cannot be examined gives false instead of throwing.
    return a == b || std::filesystem::equivalent(a, b, ec);
}

}  // namespace

bool ProcessControl::runs(pid_t pid, const std::string& executable, std::optional<uid_t> owner) {
    auto proc = ProcessInfo::live();
    auto record = proc->record(pid);
    if (!record || (owner && record->effectiveUID != *owner)) return false;
    if (auto path = proc->executablePath(pid)) return sameFile(*path, executable);
    // Another user's process, or one of ours that is not dumpable (our own programs are
    // not): only its argument 0 can be read. Only that user (root, for the Endpoint Security
    // program) can start a process of its own under that name.
    if (record->effectiveUID != owner.value_or(::geteuid()) || executable.empty() || executable.front() != '/')
        return false;
    std::string cmdline;
    {
        FILE* f = std::fopen(fmt::format("/proc/{}/cmdline", pid).c_str(), "rb");
        if (!f) return false;
        char buffer[4096];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        cmdline.assign(buffer, n);
    }
    // Arguments are separated by NUL: "/opt/a\0-v\0" gives "/opt/a". An empty command line gives
    // "", which cannot equal the absolute path required above.
    const std::string argument0 = cmdline.substr(0, cmdline.find('\0'));
    return argument0 == executable;
}

std::vector<pid_t> ProcessControl::find(const std::string& executable, std::optional<uid_t> owner) {
    std::vector<pid_t> out;
    if (executable.empty()) return out;
    for (pid_t pid : ProcessInfo::live()->allPids())
        if (runs(pid, executable, owner)) out.push_back(pid);
    return out;
}

std::optional<std::string> ProcessControl::terminate(pid_t pid, const std::string& executable,
                                                     std::chrono::milliseconds grace) {
    PidFD fd(pid);
    if (fd.get() < 0) {
        if (fd.error() == ESRCH) return std::nullopt;
        return fmt::format("Impossible d'atteindre le processus {} : {}", pid, std::strerror(fd.error()));
    }
    // Checked after the pidfd is held: the process checked is the one signalled.
    if (!runs(pid, executable)) {
        // The check also fails when the process ended meanwhile; a zero wait tells that success
        // from a pid running something else.
        if (pidfdWait(fd.get(), std::chrono::milliseconds(0))) return std::nullopt;
        return fmt::format("Le processus {} n'exécute pas « {} ».", pid, executable);
    }
    if (!pidfdSignal(fd.get(), SIGTERM)) {
        if (errno == ESRCH) return std::nullopt;
        return fmt::format("Impossible d'arrêter le processus {} : {}", pid, std::strerror(errno));
    }
    if (pidfdWait(fd.get(), grace)) return std::nullopt;
    // The result is not needed: the wait below decides. With the default grace of 5 s, the two
    // waits last up to 10 s.
    pidfdSignal(fd.get(), SIGKILL);
    if (pidfdWait(fd.get(), grace)) return std::nullopt;
    return fmt::format("Le processus {} ne s'est pas arrêté.", pid);
}

bool ProcessControl::waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    PidFD fd(pid);
    if (fd.get() < 0) return fd.error() == ESRCH;
    return pidfdWait(fd.get(), limit);
}

}  // namespace quorrin

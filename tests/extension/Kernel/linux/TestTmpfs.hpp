#pragma once
// A tmpfs mounted for one test under /tmp (so that a fanotify mark covers nothing else),
// and child processes that open files in it.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quorrin::test {

class TestTmpfs {
public:
    TestTmpfs() {
        char pattern[] = "/tmp/quorrin-fan-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        root_ = pattern;
        if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") != 0) {
            error_ = errno;
            ::rmdir(root_.c_str());
            root_.clear();
        }
    }
    ~TestTmpfs() {
        if (root_.empty()) return;
        ::umount2(root_.c_str(), MNT_DETACH);
        ::rmdir(root_.c_str());
    }
    TestTmpfs(const TestTmpfs&) = delete;
    TestTmpfs& operator=(const TestTmpfs&) = delete;

    bool mounted() const { return !root_.empty(); }
    int error() const { return error_; }
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // Creates a folder (and its parents) or a file with some text.
    std::string folder(const std::string& relative) const {
        std::filesystem::create_directories(path(relative));
        return path(relative);
    }
    std::string file(const std::string& relative, const std::string& text = "x") const {
        const std::string p = path(relative);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
            ::close(fd);
        }
        return p;
    }

private:
    std::string root_;
    int error_ = 0;
};

// A child process that opens one file and exits with 0 or the open's errno.
class ChildOpen {
public:
    ChildOpen(const std::string& path, int flags) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // Not the parent's descriptors: a child that held the parent's fanotify group
            // would keep its own open waiting if the parent died.
            ::syscall(SYS_close_range, 3u, ~0u, 0u);
            int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
            int e = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
            ::_exit(e);
        }
    }
    ~ChildOpen() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The open's errno (0: it succeeded), or nothing when the child has not ended in time.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (status_) return status_;
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
            ::close(pidfd);
            if (ready <= 0) return std::nullopt;
        }
        int st = 0;
        if (::waitpid(pid_, &st, pidfd >= 0 ? 0 : WNOHANG) != pid_) return std::nullopt;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace quorrin::test

#pragma once
// What the fanotify benches share: the files they make, an ext4 filesystem of their own in a
// loop image, the fanotify and inotify marks of a filesystem as the processes' fdinfo shows
// them (and whether the extension's groups are silent there), a run of an AI tool, the
// reading of a tree, a measure in a child process, and a trivial responder that allows every
// access at once.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.hpp"

namespace quorrin::bench {

// A read, a write or a truncation of a marked file, before it happens (fanotify's
// pre-content class; the C library's header may not name it yet).
inline constexpr std::uint64_t kPreAccess = 0x00100000;

// A file of `size` bytes at `path`, made anew.
inline bool writeFile(const std::string& path, std::size_t size) {
    static const std::string data(8192, 'q');
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.data(), size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

// In a child just forked: its output and errors go to `out`, and it executes the program with
// its arguments (no shell). Returns only where that failed.
inline void executeInto(int out, const std::vector<std::string>& args) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
}

// Runs a program with its arguments (no shell); empty when it ended well, else what it said.
inline std::string run(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::string("fork: ") + std::strerror(errno);
    }
    if (pid == 0) {
        executeInto(out[1], args);
        const char* why = std::strerror(errno);
        [[maybe_unused]] auto w = ::write(2, why, std::strlen(why));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    while (!said.empty() && said.back() == '\n') said.pop_back();
    std::replace(said.begin(), said.end(), '\n', ' ');
    return args[0] + " failed" + (said.empty() ? std::string() : ": " + said);
}

// An ext4 filesystem in a loop image of its own (a tmpfs takes no pre-content mark), removed
// at the end; `why` says what could not be done.
class LoopExt4 {
public:
    LoopExt4() {
        char pattern[] = "/tmp/quorrin-bench-ext4-XXXXXX";
        if (!::mkdtemp(pattern)) {
            why_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        dir_ = pattern;
        int fd = ::open(image().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, 64 << 20) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized || ::mkdir(mountPoint().c_str(), 0755) != 0) {
            why_ = std::string("the image file: ") + std::strerror(errno);
            return;
        }
        // Inode tables written now, not by a thread of the kernel during the measures.
        why_ = run({"/usr/sbin/mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image()});
        if (!why_.empty()) return;
        why_ = run({"mount", "-o", "loop", image(), mountPoint()});
        if (!why_.empty()) return;
        mounted_ = true;
        ::unlink(image().c_str());  // the loop device holds it
    }
    ~LoopExt4() {
        if (dir_.empty()) return;
        if (mounted_) unmount(mountPoint());
        ::unlink(image().c_str());
        ::rmdir(mountPoint().c_str());
        ::rmdir(dir_.c_str());
    }
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;
    bool ok() const { return mounted_ && why_.empty(); }
    const std::string& why() const { return why_; }
    std::string mountPoint() const { return dir_ + "/mnt"; }

private:
    std::string image() const { return dir_ + "/image"; }
    std::string dir_, why_;
    bool mounted_ = false;
};

// Calls `visit(fanotify, fdinfo)` for each fanotify descriptor of process `pid` ("self" for
// this one), and each inotify one with `inotifyToo`, its fdinfo opened.
template <typename Visit>
inline void forEachNotificationDescriptor(const std::string& pid, bool inotifyToo, Visit visit) {
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char link[64];
        const ssize_t n = ::readlink((fds + "/" + entry->d_name).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = 0;
        const bool fanotify = std::strcmp(link, "anon_inode:[fanotify]") == 0;
        if (!fanotify && !(inotifyToo && std::strcmp(link, "anon_inode:inotify") == 0)) continue;
        std::ifstream info("/proc/" + pid + "/fdinfo/" + entry->d_name);
        visit(fanotify, info);
    }
    ::closedir(dir);
}

// The fsnotify marks (fanotify and inotify) on the filesystems of `paths` — on a whole one,
// its mount, or one of its files — as the fdinfo of the descriptors in /proc shows them.
struct Marks {
    int count = 0;
    int preContent = 0;   // fanotify marks that hold reads before they happen
    std::string holders;  // "pid (name)" of the processes that hold them
};

inline std::optional<unsigned long> hexAfter(const std::string& line, const char* key) {
    const auto at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtoul(line.c_str() + at + std::strlen(key), nullptr, 16);
}

// The id of the mount `path` lies on (decimal in a descriptor's fdinfo, hex in a mark's).
inline std::optional<unsigned long> mountIdOf(const std::string& path) {
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::optional<unsigned long> id;
    for (std::string line; std::getline(info, line);)
        if (line.starts_with("mnt_id:")) id = std::strtoul(line.c_str() + 7, nullptr, 10);
    ::close(fd);
    return id;
}

// The marks held by this process, or by every process of the machine.
inline Marks marksOn(const std::vector<std::string>& paths, bool everyProcess) {
    struct Place {
        unsigned long device;  // in the kernel's encoding, as fdinfo shows it
        std::optional<unsigned long> mount;
    };
    std::vector<Place> places;
    for (const auto& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        places.push_back({(static_cast<unsigned long>(major(st.st_dev)) << 20) | minor(st.st_dev), mountIdOf(path)});
    }
    std::vector<std::string> processes;
    if (everyProcess) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename();
            if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                processes.push_back(name);
        }
    } else {
        processes.push_back(std::to_string(::getpid()));
    }
    Marks marks;
    for (const auto& pid : processes) {
        int held = 0;
        forEachNotificationDescriptor(pid, true, [&](bool fanotify, std::ifstream& info) {
            for (std::string line; std::getline(info, line);) {
                if (!line.starts_with("fanotify ") && !line.starts_with("inotify ")) continue;
                const auto device = hexAfter(line, "sdev:");
                const auto mount = hexAfter(line, "mnt_id:");
                const bool on = std::any_of(places.begin(), places.end(), [&](const Place& p) {
                    return (device && *device == p.device) || (mount && p.mount && *mount == *p.mount);
                });
                if (!on) continue;
                ++marks.count;
                ++held;
                if (const auto mask = hexAfter(line, " mask:"); fanotify && mask && (*mask & kPreAccess))
                    ++marks.preContent;
            }
        });
        if (held == 0) continue;
        std::string name;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
        marks.holders += (marks.holders.empty() ? "" : ", ") + pid + " (" + name + ")";
    }
    return marks;
}

// This process's marks on `paths` once `done` holds for them, or once `limit` has passed.
template <typename Done>
Marks awaitMarks(const std::vector<std::string>& paths, Done done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Marks marks = marksOn(paths, false);
        if (done(marks) || std::chrono::steady_clock::now() >= until) return marks;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whether the fanotify groups of this process (the extension's, which runs in it) judge the
// accesses of a filesystem or are silent on it. A group judges there when one of its marks on
// the filesystem (of a file, a folder or the whole of it) asks for FAN_OPEN_PERM or
// FAN_PRE_ACCESS; it is silent there when a mark on the whole filesystem ignores all it asks
// for (in fdinfo, a "fanotify sdev:…" line whose ignored_mask covers those bits). A group of
// other events only (the opens for execution) has no part in it.
struct Silence {
    int judging = 0;         // groups that judge accesses on the filesystem
    int silenced = 0;        // of those, the ones a filesystem mark makes ignore them all
    bool anyIgnore = false;  // a filesystem mark of any group ignores something there
    int fileMarks = 0;       // marks on single files and folders there that judge accesses
    int wholeMarks = 0;      // marks on the whole filesystem that judge accesses
    // The quiet holds there (an ignore mark), and every group that still judges there (a
    // mark on a file or the whole filesystem) ignores what it judges.
    bool silent() const { return anyIgnore && silenced == judging; }
    // No group ignores anything there.
    bool loud() const { return !anyIgnore; }
    // Loud, and the protected folders and files are marked again after the quiet's end (no
    // whole filesystem judged any more).
    bool settled() const { return loud() && wholeMarks == 0; }
    std::string said() const {
        return std::to_string(silenced) + " of " + std::to_string(judging) + " judging groups silenced" +
               (anyIgnore ? "" : ", no ignore mark on the filesystem");
    }
};

inline Silence silenceOn(const std::string& path) {
    Silence silence;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return silence;
    const unsigned long device = (static_cast<unsigned long>(major(st.st_dev)) << 20) | minor(st.st_dev);
    forEachNotificationDescriptor("self", false, [&](bool, std::ifstream& info) {
        unsigned long judged = 0, ignored = 0;
        for (std::string line; std::getline(info, line);) {
            if (!line.starts_with("fanotify ")) continue;
            if (const auto on = hexAfter(line, "sdev:"); !on || *on != device) continue;
            const unsigned long judges = hexAfter(line, " mask:").value_or(0) & (FAN_OPEN_PERM | kPreAccess);
            judged |= judges;
            if (judges && line.starts_with("fanotify ino:")) ++silence.fileMarks;
            if (judges && line.starts_with("fanotify sdev:")) ++silence.wholeMarks;
            if (line.starts_with("fanotify sdev:")) ignored |= hexAfter(line, "ignored_mask:").value_or(0);
        }
        if (ignored) silence.anyIgnore = true;
        if (!judged) return;
        ++silence.judging;
        if ((ignored & judged) == judged) ++silence.silenced;
    });
    return silence;
}

// The extension's groups on the filesystem of `path` once `done` holds, or once `limit` has
// passed.
template <typename Done>
Silence awaitSilence(const std::string& path, std::chrono::seconds limit, Done done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Silence silence = silenceOn(path);
        if (done(silence) || std::chrono::steady_clock::now() >= until) return silence;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A copy of this program under the name of an AI tool, in a folder of its own outside every
// marked filesystem; removed at the end.
class ToolCopy {
public:
    explicit ToolCopy(const std::string& name) {
        char pattern[] = "/tmp/quorrin-bench-tool-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        std::error_code ec;
        std::filesystem::copy_file("/proc/self/exe", path(name), ec);
        if (!ec && ::chmod(path(name).c_str(), 0755) == 0) path_ = path(name);
    }
    ~ToolCopy() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    ToolCopy(const ToolCopy&) = delete;
    ToolCopy& operator=(const ToolCopy&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_, path_;
};

// A run of an AI tool for as long as this lives: the copy of this program named like the tool,
// started asleep ("--sleep") as a child, killed at the end.
class ToolRun {
public:
    explicit ToolRun(const std::string& tool) {
        std::string name = tool, sleep = "--sleep";
        char* argv[] = {name.data(), sleep.data(), nullptr};
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
    }
    ~ToolRun() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;
    // Started, and still running (a failed exec ends it at once).
    bool running() const {
        if (pid_ <= 0) return false;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

private:
    pid_t pid_ = -1;
};

// Every file below the folder `dir` (taken over) opened, read to its end in reads of `chunk`
// bytes and closed, the folders walked on the way; what was read is counted. False on any
// failure.
inline bool readTree(int dir, std::size_t chunk, long& files, long& bytes) {
    DIR* folder = ::fdopendir(dir);
    if (!folder) {
        ::close(dir);
        return false;
    }
    const int at = ::dirfd(folder);
    bool ok = true;
    char data[16384];
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        if (entry->d_type == DT_DIR) {
            const int below = ::openat(at, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ok = below >= 0 && readTree(below, chunk, files, bytes) && ok;
            continue;
        }
        const int fd = ::openat(at, entry->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ok = false;
            continue;
        }
        for (ssize_t n; (n = ::read(fd, data, std::min(chunk, sizeof data))) != 0; bytes += n)
            if (n < 0) {
                ok = false;
                break;
            }
        ::close(fd);
        ++files;
    }
    ::closedir(folder);
    return ok;
}

// A tree read once, in reads of `chunk` bytes; negated unless every file and byte of it was
// read.
inline double treeLoop(const std::string& tree, int treeFiles, long treeBytes, std::size_t chunk) {
    const auto start = std::chrono::steady_clock::now();
    long files = 0, bytes = 0;
    const int top = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = top >= 0 && readTree(top, chunk, files, bytes);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok && files == treeFiles && bytes == treeBytes ? seconds : -seconds;
}

// Runs `work` in a forked child, or (with a program and its arguments) in that program, which
// writes its seconds to descriptor 3; the child's seconds (negative: failed).
template <typename Work>
double inChild(Work work, std::vector<std::string> program = {}) {
    int pipeFds[2];
    if (::pipe2(pipeFds, 0) != 0) return -1;
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child holds the bench's fanotify groups too: should the bench die, an access it
        // waits for would never be answered, and the mounts would stay with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        ::close(pipeFds[0]);
        if (!program.empty()) {
            ::dup2(pipeFds[1], 3);
            std::vector<char*> argv;
            for (auto& a : program) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        double seconds = work();
        [[maybe_unused]] auto w = ::write(pipeFds[1], &seconds, sizeof seconds);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    double seconds = -1;
    if (::read(pipeFds[0], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) seconds = -1;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seconds;
}

// The anchor: a permission group on the same filesystem that allows every open at once.
class TrivialResponder {
public:
    explicit TrivialResponder(const std::string& path) : TrivialResponder({path}, FAN_MARK_FILESYSTEM, FAN_OPEN_PERM | FAN_ONDIR) {}
    // Marks of one kind (FAN_MARK_FILESYSTEM, FAN_MARK_INODE) on each path, in a group of the
    // given class (FAN_CLASS_CONTENT, FAN_CLASS_PRE_CONTENT).
    TrivialResponder(const std::vector<std::string>& paths, unsigned kind, std::uint64_t mask,
                     unsigned groupClass = FAN_CLASS_CONTENT) {
        group_ = ::fanotify_init(groupClass | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (group_ < 0) {
            error_ = std::string("fanotify_init: ") + std::strerror(errno);
            return;
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) {
            error_ = std::string("eventfd: ") + std::strerror(errno);
            return;
        }
        for (const auto& path : paths)
            if (::fanotify_mark(group_, FAN_MARK_ADD | kind, mask, AT_FDCWD, path.c_str()) != 0) {
                error_ = "fanotify_mark of " + path + ": " + std::strerror(errno);
                return;
            }
        ok_ = true;
        reader_ = std::thread([this] { run(); });
    }
    ~TrivialResponder() {
        const std::uint64_t one = 1;
        if (wake_ >= 0) {
            [[maybe_unused]] auto w = ::write(wake_, &one, sizeof one);
        }
        if (reader_.joinable()) reader_.join();
        if (group_ >= 0) ::close(group_);
        if (wake_ >= 0) ::close(wake_);
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // The accesses answered so far.
    long answered() const { return answered_.load(std::memory_order_relaxed); }

private:
    void run() {
        alignas(fanotify_event_metadata) std::array<char, 16384> buffer;
        pollfd fds[2] = {{group_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            ssize_t n = ::read(group_, buffer.data(), buffer.size());
            if (n <= 0) continue;
            auto* md = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
            for (; FAN_EVENT_OK(md, n); md = FAN_EVENT_NEXT(md, n)) {
                if (md->fd < 0) continue;
                fanotify_response r{md->fd, FAN_ALLOW};
                [[maybe_unused]] auto w = ::write(group_, &r, sizeof r);
                ::close(md->fd);
                answered_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    int group_ = -1, wake_ = -1;
    bool ok_ = false;
    std::string error_;
    std::thread reader_;
    std::atomic<long> answered_{0};
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace quorrin::bench

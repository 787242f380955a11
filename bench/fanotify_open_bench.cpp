// What Protection mode and the watched folders cost the other programs of the machine. Each
// round measures, side by side in the same run:
//   - opens of files in a protected folder (on a tmpfs of its own) by an ordinary process,
//     and by an AI tool (a copy of this program named "claude") that is refused them, with
//     the extension running (its XPC service left out), against the anchor: a trivial
//     fanotify responder in C that allows every open at once (a mark on the whole tmpfs),
//     doing the same opens;
//   - opens of files outside every protected folder, on the same tmpfs, by an ordinary
//     process: against the anchor, and against the same opens with no listener at all;
//   - a real workload outside the protected folders, on the same tmpfs: every file of a tree
//     of 10,000 files (200 bytes to 6 KB, three levels of folders) opened, read to its end
//     and closed, walking the folders, with Protection on (the extension with its rules)
//     against Protection off (no listener);
//   - files made and removed outside every protected folder (events the extension reads to
//     keep its protected files by inode current), against the same with the anchor;
//   - reads of 4 KiB of protected files through descriptors opened beforehand, on an ext4
//     filesystem in a loop image (a tmpfs takes no pre-content mark) where one of the
//     protected folders lies: under the extension's pre-content marks, against an allow-all
//     responder of a pre-content group with FAN_PRE_ACCESS marks on the same files. Where the
//     kernel or the filesystem refuses pre-content marks, the row says "unavailable" and why;
//   - what Protection costs an ordinary program while no AI tool runs: every file of a tree of
//     3,000 files (1 to 8 KiB, two levels of folders) in the protected folder of the ext4
//     image opened, read to its end in reads of 1 KiB and closed, three ways: with no
//     listener; with the extension's rules and no AI tool running, once its groups are silent
//     on the ext4 image (each group that asks for FAN_OPEN_PERM or FAN_PRE_ACCESS there holds
//     a mark on the whole filesystem that ignores them, as fdinfo shows); and with an AI tool
//     running (a copy of this program named "claude", asleep until killed), once no group
//     ignores anything there. Silence not had within 15 seconds is said, and its goal is not
//     met; a silence that stays while the tool runs fails the round. Where pre-content marks
//     are refused, the tree's opens are still judged, and the row says so. While silent, the
//     opens outside the folders and the 10,000-file tree on the tmpfs are timed again, against
//     no listener: what the silence's marks on whole filesystems cost everything else.
// "No listener" is checked, not assumed: before those measures the extension's rules are
// lifted, no anchor runs, and the fdinfo of every fanotify and inotify descriptor of the
// machine must show no mark on the filesystems (whole, mount, or one of their files). Should
// the extension still hold one with its rules lifted, it is stopped for those measures and
// started again once the anchors' are taken. Before the extension's reads, its pre-content
// marks on the ext4 files are waited for the same way, and the accesses it judged during
// them are counted.
// After those rounds, and on the tmpfs:
//   - writes (create, write, close) outside every watched folder, with the extension
//     watching one folder of that filesystem, against the same writes with no listener;
//   - reads of protected files through descriptors opened beforehand, with a trivial
//     responder to FAN_ACCESS_PERM marks on those files, against the same reads unmarked:
//     what refusing reads through an inherited descriptor that way would cost every reader.
// One extension runs for all rounds of opens (its rules lifted while the anchors and the
// measures without listener run), and one for the rounds of writes (its folder unwatched
// while the writes without listener run), so that each round compares both sides under the
// same load. Every measure with the extension's rules but the tree read while no tool runs is
// taken while the AI tool runs asleep, so that they time its judgement of the accesses. The opens, reads and writes run in a child process (the extension's own never
// wait); the time is the child's.
// Printed: per-operation times and per-round ratios (medians over the rounds), then every
// ratio with its goal. The mounts are made in a mount namespace of the bench's own, so that
// they go with it however it ends; they are also removed at its end.
// Needs root (fanotify, mounts); otherwise it says so and exits 0. Run by hand:
//   sudo ./build/bench/fanotify_open_bench [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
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
#include "BenchEnvironment.hpp"
#include "extension/Service/Extension.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/SerialQueue.hpp"
#include "extension/Kernel/linux/LinuxBackend.hpp"

namespace {

using namespace quorrin;

constexpr int kOpens = 30'000;
// Opens outside the folders take a few microseconds: ten times as many, so that a pause of
// the machine weighs on their ratios no more than on the others.
constexpr int kOutsideOpens = 300'000;
constexpr int kWrites = 10'000;
constexpr int kFiles = 100;
constexpr int kZones = 20;
constexpr int kTreeFiles = 10'000;
constexpr int kReads = 30'000;
// The protected tree on ext4: files of 1 to 8 KiB, read in reads of 1 KiB.
constexpr int kProtectedTreeFiles = 3'000;
constexpr std::size_t kSmallRead = 1024;
// The protected tree is read this many times in a row, and the fastest pass counted: one
// pass lasts some tens of milliseconds, which a moment of the machine's own work can double.
constexpr int kProtectedTreePasses = 5;
// How long the extension is given to fall silent (no AI tool running) or loud again (one
// started).
constexpr auto kSilenceWait = std::chrono::seconds(15);

// A read, a write or a truncation of a marked file, before it happens (fanotify's
// pre-content class; the C library's header may not name it yet).
constexpr std::uint64_t kPreAccess = 0x00100000;

// The goals of the ratios.
constexpr double kInsideGoal = 1.20;           // ordinary process, protected folder, vs the anchor
constexpr double kRefusedGoal = 1.30;          // AI tool refused, vs the anchor
constexpr double kOutsideGoal = 1.30;          // outside the folders, vs the anchor
constexpr double kOutsideBareGoal = 1.10;      // outside the folders, vs no listener
constexpr double kContentGoal = 1.30;          // pre-content reads, vs the allow-all responder
constexpr double kWritesGoal = 1.15;           // writes outside a watched folder, vs no listener
constexpr double kSilentTreeGoal = 1.20;       // protected tree read, no AI tool running, vs no listener

// A file of `size` bytes at `path`, made anew.
bool writeFile(const std::string& path, std::size_t size) {
    static const std::string data(8192, 'q');
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.data(), size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

// The tmpfs and the files, set up once for the whole run.
class Filesystem {
public:
    Filesystem() {
        char pattern[] = "/tmp/quorrin-bench-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        if (::mount("tmpfs", pattern, "tmpfs", MS_NOSUID | MS_NODEV, "size=256m") != 0) {
            ::rmdir(pattern);
            return;
        }
        root_ = pattern;
        for (int i = 0; i < kZones; ++i) std::filesystem::create_directories(zone(i));
        std::filesystem::create_directories(root_ + "/home/plain");
        std::filesystem::create_directories(root_ + "/home/watched");
        for (int i = 0; i < kFiles; ++i) inside_.push_back(zone(7) + "/file-" + std::to_string(i));
        for (int i = 0; i < kFiles; ++i) outside_.push_back(plain() + "/file-" + std::to_string(i));
        made_ = true;
        for (const auto& p : inside_) made_ = writeFile(p, 4096) && made_;
        for (const auto& p : outside_) made_ = writeFile(p, 0) && made_;
        // tree/a-<10>/b-<10>/c-<5>/file-<20>
        for (int i = 0; i < kTreeFiles; ++i) {
            const std::string folder = tree() + "/a-" + std::to_string(i / 1000) + "/b-" +
                                       std::to_string(i / 100 % 10) + "/c-" + std::to_string(i / 20 % 5);
            if (i % 20 == 0) std::filesystem::create_directories(folder);
            const std::size_t size = 200 + static_cast<std::size_t>(i) * 7919 % 5800;
            made_ = writeFile(folder + "/file-" + std::to_string(i % 20), size) && made_;
            treeBytes_ += static_cast<long>(size);
        }
    }
    ~Filesystem() {
        if (root_.empty()) return;
        if (::umount2(root_.c_str(), 0) != 0) ::umount2(root_.c_str(), MNT_DETACH);
        ::rmdir(root_.c_str());
    }
    bool ok() const { return !root_.empty() && made_; }
    const std::string& root() const { return root_; }
    std::string zone(int i) const { return root_ + "/home/zones/zone-" + std::to_string(i); }
    const std::vector<std::string>& inside() const { return inside_; }
    const std::vector<std::string>& outside() const { return outside_; }
    std::string plain() const { return root_ + "/home/plain"; }
    std::string watched() const { return root_ + "/home/watched"; }
    std::string tree() const { return root_ + "/home/tree"; }
    long treeBytes() const { return treeBytes_; }

private:
    std::string root_;
    bool made_ = false;
    std::vector<std::string> inside_, outside_;
    long treeBytes_ = 0;
};

// Runs a program with its arguments (no shell); empty when it ended well, else what it said.
std::string run(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::string("fork: ") + std::strerror(errno);
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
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

// An ext4 filesystem in a loop image of its own (a tmpfs takes no pre-content mark), with a
// folder to protect: kFiles files of 4 KiB, and below them a tree of kProtectedTreeFiles
// files of 1 to 8 KiB in two levels of folders; `why` says what could not be done.
class Ext4Image {
public:
    Ext4Image() {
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
        std::error_code ec;
        std::filesystem::create_directories(zone(), ec);
        for (int i = 0; i < kFiles; ++i) {
            files_.push_back(zone() + "/file-" + std::to_string(i));
            if (!writeFile(files_.back(), 4096)) {
                why_ = "the files of the ext4 image could not be written";
                return;
            }
        }
        // tree/a-<3>/b-<10>/file-<100>
        for (int i = 0; i < kProtectedTreeFiles; ++i) {
            const std::string folder = tree() + "/a-" + std::to_string(i / 1000) + "/b-" + std::to_string(i / 100 % 10);
            if (i % 100 == 0) std::filesystem::create_directories(folder, ec);
            const std::size_t size = 1024 + static_cast<std::size_t>(i) * 7919 % 7169;
            if (!writeFile(folder + "/file-" + std::to_string(i % 100), size)) {
                why_ = "the tree of the ext4 image could not be written";
                return;
            }
            treeBytes_ += static_cast<long>(size);
        }
        // Written out now, not during the measures.
        bench::writeOut(mountPoint());
    }
    ~Ext4Image() {
        if (dir_.empty()) return;
        if (mounted_) bench::unmount(mountPoint());
        ::unlink(image().c_str());
        ::rmdir(mountPoint().c_str());
        ::rmdir(dir_.c_str());
    }
    bool ok() const { return mounted_ && why_.empty(); }
    const std::string& why() const { return why_; }
    std::string mountPoint() const { return dir_ + "/mnt"; }
    std::string zone() const { return mountPoint() + "/home/zone"; }
    std::string tree() const { return zone() + "/tree"; }
    long treeBytes() const { return treeBytes_; }
    const std::vector<std::string>& files() const { return files_; }

private:
    std::string image() const { return dir_ + "/image"; }
    std::string dir_, why_;
    bool mounted_ = false;
    std::vector<std::string> files_;
    long treeBytes_ = 0;
};

// Calls `visit(fanotify, fdinfo)` for each fanotify descriptor of process `pid` ("self" for
// this one), and each inotify one with `inotifyToo`, its fdinfo opened.
template <typename Visit>
void forEachNotificationDescriptor(const std::string& pid, bool inotifyToo, Visit visit) {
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

std::optional<unsigned long> hexAfter(const std::string& line, const char* key) {
    const auto at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtoul(line.c_str() + at + std::strlen(key), nullptr, 16);
}

// The id of the mount `path` lies on (decimal in a descriptor's fdinfo, hex in a mark's).
std::optional<unsigned long> mountIdOf(const std::string& path) {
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
Marks marksOn(const std::vector<std::string>& paths, bool everyProcess) {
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

Silence silenceOn(const std::string& path) {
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

// The extension's groups on the filesystem of `path` once `done` holds, or once kSilenceWait
// has passed.
template <typename Done>
Silence awaitSilence(const std::string& path, Done done) {
    const auto until = std::chrono::steady_clock::now() + kSilenceWait;
    for (;;) {
        Silence silence = silenceOn(path);
        if (done(silence) || std::chrono::steady_clock::now() >= until) return silence;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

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
    ~ToolRun() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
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

// The child's part: `count` opens (and closes) of the files, cycling; the seconds taken,
// negated when the outcome was not the expected one (every open allowed, or every open
// refused).
double openLoop(const std::vector<std::string>& files, bool expectRefused, int count = kOpens) {
    const auto start = std::chrono::steady_clock::now();
    int allowed = 0;
    for (int i = 0; i < count; ++i) {
        int fd = ::open(files[static_cast<std::size_t>(i % kFiles)].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ++allowed;
            ::close(fd);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool expected = expectRefused ? allowed == 0 : allowed == count;
    return expected ? seconds : -seconds;
}

// kReads reads of 4 KiB, cycling over the files opened beforehand.
double readLoop(const std::vector<std::string>& files) {
    std::vector<int> fds;
    for (const auto& f : files) fds.push_back(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    char data[4096];
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i)
        if (::pread(fds[static_cast<std::size_t>(i % kFiles)], data, sizeof data, 0) != sizeof data) ++failures;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : fds) ::close(fd);
    return failures ? -seconds : seconds;
}

// Every file below the folder `dir` (taken over) opened, read to its end in reads of `chunk`
// bytes and closed, the folders walked on the way; what was read is counted. False on any
// failure.
bool readTree(int dir, std::size_t chunk, long& files, long& bytes) {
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
double treeLoop(const std::string& tree, int treeFiles, long treeBytes, std::size_t chunk) {
    const auto start = std::chrono::steady_clock::now();
    long files = 0, bytes = 0;
    const int top = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = top >= 0 && readTree(top, chunk, files, bytes);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok && files == treeFiles && bytes == treeBytes ? seconds : -seconds;
}
double treeLoop(const Filesystem& fs) { return treeLoop(fs.tree(), kTreeFiles, fs.treeBytes(), 16384); }
double treeLoop(const Ext4Image& ext4) {
    double best = 0;
    for (int pass = 0; pass < kProtectedTreePasses; ++pass) {
        const double seconds = treeLoop(ext4.tree(), kProtectedTreeFiles, ext4.treeBytes(), kSmallRead);
        if (seconds < 0) return seconds;
        if (pass == 0 || seconds < best) best = seconds;
    }
    return best;
}

// kWrites times: make a new file in the folder, close it, remove it.
double createLoop(const std::string& folder) {
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (int i = 0; i < kWrites; ++i) {
        const std::string path = folder + "/c-" + std::to_string(i);
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) ++failures;
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failures ? -seconds : seconds;
}

// kWrites times: create (or truncate) a file of the folder, write 64 bytes, close.
double writeLoop(const std::string& folder) {
    const auto start = std::chrono::steady_clock::now();
    char data[64] = {};
    int failures = 0;
    for (int i = 0; i < kWrites; ++i) {
        const std::string path = folder + "/w-" + std::to_string(i % kFiles);
        int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, data, sizeof data) != static_cast<ssize_t>(sizeof data)) ++failures;
        if (fd >= 0) ::close(fd);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failures ? -seconds : seconds;
}

// Runs `work` in a forked child, or (with a program) in that program started with
// "--open-loop <refused 0|1> <files…>"; the child's seconds (negative: failed).
template <typename Work>
double inChild(Work work, const std::string& program = {}, const std::vector<std::string>& files = {}) {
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
            std::vector<std::string> args{program, "--open-loop", "1"};
            args.insert(args.end(), files.begin(), files.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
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
            }
        }
    }
    int group_ = -1, wake_ = -1;
    bool ok_ = false;
    std::string error_;
    std::thread reader_;
};

std::atomic<long> judgedQuickly{0}, leftToHandler{0};
long judged() { return judgedQuickly.load() + leftToHandler.load(); }

// Root's rules: the 20 folders of the tmpfs (and the folder of the ext4 image, when given),
// for an hour.
ESProtectionRules protectedRules(const Filesystem& fs, const std::string& ext4Zone) {
    std::vector<std::string> zones;
    for (int i = 0; i < kZones; ++i) zones.push_back(fs.zone(i));
    if (!ext4Zone.empty()) zones.push_back(ext4Zone);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ESProtectionRules(zones, ESProtectionRules::defaultTrusted(), {}, now + 3600, false, {}, {}, std::nullopt);
}

// The extension as it runs, without its XPC service: the Linux event source, its three
// clients and handlers, and root's rules.
std::shared_ptr<Extension> startedExtension(const ESProtectionRules& rules) {
    es::LinuxBackend::Options options;
    options.log = [](LogLevel, std::string_view, const std::vector<LogArg>&) {};
    auto started = startExtension(bench::environmentWith(es::LinuxBackend::make(options)));
    if (!started || !(*started)->sharedAuthClient) return nullptr;
    if (!protect(**started, 0, rules)) return nullptr;
    // The extension's own quick judgement, counted.
    Extension* raw = started->get();
    raw->sharedAuthClient->setQuickJudge([raw](const es::Message& m, es::OpenedFileStatus& status) {
        auto verdict = judgeQuickly(*raw, m, status);
        (verdict ? judgedQuickly : leftToHandler).fetch_add(1, std::memory_order_relaxed);
        return verdict;
    });
    raw->sharedAuthClient->setQuickProcessJudge([raw](const es::Process& p) {
        const bool any = mayOpenAnyFile(*raw, p);
        if (any) judgedQuickly.fetch_add(1, std::memory_order_relaxed);
        return any;
    });
    return *started;
}

// The extension watching one folder of the filesystem, with no Protection rules.
std::shared_ptr<Extension> watchingExtension(const Filesystem& fs) {
    es::LinuxBackend::Options options;
    options.log = [](LogLevel, std::string_view, const std::vector<LogArg>&) {};
    auto started = startExtension(bench::environmentWith(es::LinuxBackend::make(options)));
    if (!started) return nullptr;
    watch(**started, {fs.watched()}, 0);
    return *started;
}

// Lets a started extension finish its start-up work (reading every running process).
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int toolMain(int argc, char** argv) {
    // --open-loop <refused> <files…>: the AI tool's opens; the seconds go to descriptor 3.
    const bool refused = std::string(argv[2]) == "1";
    std::vector<std::string> files(argv + 3, argv + argc);
    if (files.size() != static_cast<std::size_t>(kFiles)) return 2;
    double seconds = openLoop(files, refused);
    [[maybe_unused]] auto w = ::write(3, &seconds, sizeof seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::string(argv[1]) == "--open-loop") return toolMain(argc, argv);
    if (argc == 2 && std::string(argv[1]) == "--sleep") {
        // A tool's run that lasts until it is killed.
        for (;;) ::pause();
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!bench::rootWithOwnMounts()) return 0;
    Filesystem fs;
    if (!fs.ok()) {
        std::printf("skipped: no tmpfs could be mounted and filled\n");
        return 0;
    }
    // Reads under pre-content marks: on the ext4 image, when the kernel takes such marks there.
    Ext4Image ext4;
    std::string contentWhy = ext4.ok() ? std::string() : "no ext4 image: " + ext4.why();
    if (contentWhy.empty()) {
        TrivialResponder probe(ext4.files(), FAN_MARK_INODE, kPreAccess, FAN_CLASS_PRE_CONTENT);
        if (!probe.ok()) contentWhy = "pre-content marks refused on ext4: " + probe.error();
    }
    LogSink::closeFile();

    // The AI tool: a copy of this program named like one, outside the marked filesystem.
    char toolPattern[] = "/tmp/quorrin-bench-tool-XXXXXX";
    if (!::mkdtemp(toolPattern)) return 1;
    const std::string tool = std::string(toolPattern) + "/claude";
    std::error_code ec;
    std::filesystem::copy_file("/proc/self/exe", tool, ec);
    ::chmod(tool.c_str(), 0755);

    std::vector<double> anchor, plain, ai, anchorOutside, outside, writesAlone, writesWatched, reads, readsHeld;
    std::vector<double> plainRatio, aiRatio, outsideRatio, writeRatio, readRatio;
    std::vector<double> createsAnchor, creates, createRatio;
    std::vector<double> bareOutside, bareRatio, treeOff, treeOn, treeRatio;
    std::vector<double> contentAnchor, contentHeld, contentRatio, contentJudged;
    std::vector<double> shutBare, shutSilent, shutLoud, shutSilentRatio, shutLoudRatio, shutSilentJudged, shutLoudJudged;
    std::vector<double> outsideSilent, outsideSilentRatio, treeSilent, treeSilentRatio;
    int silentRounds = 0, loudRounds = 0;
    int fileMarksSilent = 0;  // the most marks on single files left on the ext4 image while silent
    std::string silentWhy, loudWhy;  // the extension's groups on the ext4 image when not had
    bool failed = false;
    auto take = [&](std::vector<double>& into, double seconds, const char* what) {
        if (seconds < 0) {
            std::printf("round failed: %s\n", what);
            failed = true;
        }
        into.push_back(std::abs(seconds));
    };

    // Opens: one extension for the whole run, its rules lifted while the anchors and the
    // measures without listener run, so that each round compares them under the same load.
    // The ext4 image's folder is protected even where it takes no pre-content mark: its opens
    // are still judged.
    const ESProtectionRules rules = protectedRules(fs, ext4.ok() ? ext4.zone() : std::string());
    auto ext = startedExtension(rules);
    if (!ext) {
        std::printf("skipped: the extension could not protect the folders\n");
        return 0;
    }
    settle();
    std::vector<std::string> marked{fs.root()};
    if (ext4.ok()) marked.push_back(ext4.mountPoint());
    std::string noListener;      // how the measures without listener were had
    std::string protectedMarks;  // what the extension marks with its rules
    for (int round = 0; round < rounds; ++round) {
        // No listener: no mark of anyone on the filesystems.
        protect(*ext, 0, ESProtectionRules::off());
        const Marks lifted = awaitMarks(marked, [](const Marks& m) { return m.count == 0; }, std::chrono::seconds(3));
        if (lifted.count > 0) {
            if (noListener.empty())
                noListener = "extension stopped (with its rules lifted it still held " + std::to_string(lifted.count) +
                             " marks on the filesystems)";
            ext->stop();
            ext.reset();
        } else if (noListener.empty()) {
            noListener = "extension's rules lifted (no mark left on the filesystems)";
        }
        if (const Marks others = marksOn(marked, true); others.count > 0) {
            std::printf("round failed: %d marks on the filesystems with no listener expected, held by %s\n",
                        others.count, others.holders.c_str());
            failed = true;
        }
        take(bareOutside, inChild([&] { return openLoop(fs.outside(), false, kOutsideOpens); }), "opens outside, no listener");
        take(treeOff, inChild([&] { return treeLoop(fs); }), "tree read, no listener");
        if (ext4.ok()) take(shutBare, inChild([&] { return treeLoop(ext4); }), "protected tree read, no listener");

        {
            TrivialResponder responder(fs.root());
            if (!responder.ok()) {
                std::printf("skipped: fanotify permission groups unavailable (%s)\n", responder.error().c_str());
                return 0;
            }
            take(anchor, inChild([&] { return openLoop(fs.inside(), false); }), "anchor opens");
            take(anchorOutside, inChild([&] { return openLoop(fs.outside(), false, kOutsideOpens); }), "anchor opens outside");
            take(createsAnchor, inChild([&] { return createLoop(fs.plain()); }), "anchor creates");
        }
        if (contentWhy.empty()) {
            TrivialResponder responder(ext4.files(), FAN_MARK_INODE, kPreAccess, FAN_CLASS_PRE_CONTENT);
            if (responder.ok())
                take(contentAnchor, inChild([&] { return readLoop(ext4.files()); }), "reads, pre-content anchor");
            else
                contentWhy = "pre-content marks refused on ext4: " + responder.error();
        }

        if (!ext) {
            ext = startedExtension(rules);
            if (!ext) {
                std::printf("round failed: the extension could not be started again\n");
                return 1;
            }
            settle();
        } else if (!protect(*ext, 0, rules)) {
            std::printf("round failed: the folders could not be protected again\n");
            return 1;
        }
        if (contentWhy.empty()) {
            constexpr int protectedFiles = kFiles + kProtectedTreeFiles;
            const Marks held = awaitMarks(
                {ext4.mountPoint()}, [](const Marks& m) { return m.preContent >= protectedFiles; },
                std::chrono::seconds(10));
            if (held.preContent < protectedFiles)
                contentWhy = "the extension put pre-content marks on " + std::to_string(held.preContent) + " of the " +
                             std::to_string(protectedFiles) + " protected files of the ext4 image";
        }
        // However the extension marks, the opens start once its marks are all in place: their
        // number has stayed the same for a moment.
        Marks last = marksOn(marked, false);
        for (int same = 0; same < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const Marks now = marksOn(marked, false);
            same = now.count == last.count ? same + 1 : 0;
            last = now;
        }
        if (round == 0) {
            const Marks onTmpfs = marksOn({fs.root()}, false);
            protectedMarks = "extension's marks with its rules: " + std::to_string(onTmpfs.count) + " on the tmpfs";
            if (ext4.ok()) {
                const Marks onExt4 = marksOn({ext4.mountPoint()}, false);
                protectedMarks += ", " + std::to_string(onExt4.count) + " on the ext4 image (" +
                                  std::to_string(onExt4.preContent) + " pre-content)";
            }
        }
        // The protected tree read by an ordinary process while no AI tool runs: once the
        // extension's groups are silent on the ext4 image, or once it was waited for long
        // enough (the row then says so).
        if (ext4.ok()) {
            const Silence silence = awaitSilence(ext4.mountPoint(), [](const Silence& s) { return s.silent(); });
            if (silence.silent())
                ++silentRounds;
            else if (silentWhy.empty())
                silentWhy = silence.said();
            fileMarksSilent = std::max(fileMarksSilent, silence.fileMarks);
            const long before = judged();
            take(shutSilent, inChild([&] { return treeLoop(ext4); }), "protected tree read, no AI tool running");
            shutSilentJudged.push_back(static_cast<double>(judged() - before));
            shutSilentRatio.push_back(shutSilent.back() / shutBare.back());
            // What the silence itself (an ignore mark on each whole filesystem) costs the opens
            // outside the folders, on the tmpfs where protected folders lie too.
            take(outsideSilent, inChild([&] { return openLoop(fs.outside(), false, kOutsideOpens); }),
                 "opens outside, no AI tool running");
            outsideSilentRatio.push_back(outsideSilent.back() / bareOutside.back());
            take(treeSilent, inChild([&] { return treeLoop(fs); }), "tree read, no AI tool running");
            treeSilentRatio.push_back(treeSilent.back() / treeOff.back());
        }
        // The same while a tool runs, and the other measures with it, so that they time the
        // extension's judgement of the accesses.
        ToolRun toolRun(tool);
        if (!toolRun.running()) {
            std::printf("round failed: the AI tool's run could not be started\n");
            failed = true;
        }
        if (ext4.ok()) {
            const Silence silence = awaitSilence(ext4.mountPoint(), [](const Silence& s) { return s.settled(); });
            awaitSilence(fs.root(), [](const Silence& s) { return s.settled(); });
            if (!toolRun.running()) {
                if (loudWhy.empty()) loudWhy = "the tool's run could not be started";
            } else if (silence.loud()) {
                ++loudRounds;
            } else {
                // A tool's accesses would go unjudged: a fault, not a figure.
                if (loudWhy.empty()) loudWhy = silence.said();
                std::printf("round failed: the extension still silent on the ext4 image with an AI tool running\n");
                failed = true;
            }
            const long before = judged();
            take(shutLoud, inChild([&] { return treeLoop(ext4); }), "protected tree read, an AI tool running");
            shutLoudJudged.push_back(static_cast<double>(judged() - before));
            shutLoudRatio.push_back(shutLoud.back() / shutBare.back());
        }
        take(plain, inChild([&] { return openLoop(fs.inside(), false); }), "ordinary process's opens");
        take(ai, inChild([] { return -1.0; }, tool, fs.inside()), "AI tool's refused opens");
        take(outside, inChild([&] { return openLoop(fs.outside(), false, kOutsideOpens); }), "ordinary process's opens outside");
        take(creates, inChild([&] { return createLoop(fs.plain()); }), "creates outside");
        take(treeOn, inChild([&] { return treeLoop(fs); }), "tree read, Protection on");
        if (contentWhy.empty()) {
            const long before = judged();
            take(contentHeld, inChild([&] { return readLoop(ext4.files()); }), "reads, extension's pre-content marks");
            contentJudged.push_back(static_cast<double>(judged() - before));
            contentRatio.push_back(contentHeld.back() / contentAnchor.back());
        }
        plainRatio.push_back(plain.back() / anchor.back());
        aiRatio.push_back(ai.back() / anchor.back());
        outsideRatio.push_back(outside.back() / anchorOutside.back());
        bareRatio.push_back(outside.back() / bareOutside.back());
        createRatio.push_back(creates.back() / createsAnchor.back());
        treeRatio.push_back(treeOn.back() / treeOff.back());
    }
    ext->stop();
    ext.reset();

    // Writes: one extension, its folder unwatched while the writes without a listener run.
    auto watching = watchingExtension(fs);
    if (!watching) {
        std::printf("skipped: the extension could not watch the folder\n");
        return 0;
    }
    settle();
    for (int round = 0; round < rounds; ++round) {
        watch(*watching, {}, 0);
        take(writesAlone, inChild([&] { return writeLoop(fs.plain()); }), "writes, no listener");
        watch(*watching, {fs.watched()}, 0);
        take(writesWatched, inChild([&] { return writeLoop(fs.plain()); }), "writes outside the watched folder");
        writeRatio.push_back(writesWatched.back() / writesAlone.back());
    }
    watching->stop();
    watching.reset();
    std::filesystem::remove_all(toolPattern, ec);

    // Reads through descriptors opened beforehand, with and without FAN_ACCESS_PERM marks.
    for (int round = 0; round < rounds; ++round) {
        take(reads, inChild([&] { return readLoop(fs.inside()); }), "reads, unmarked");
        TrivialResponder responder(fs.inside(), FAN_MARK_INODE, FAN_ACCESS_PERM);
        if (!responder.ok()) break;
        take(readsHeld, inChild([&] { return readLoop(fs.inside()); }), "reads, FAN_ACCESS_PERM marks");
        readRatio.push_back(readsHeld.back() / reads.back());
    }

    const double a = median(anchor), p = median(plain), t = median(ai);
    const double w0 = median(writesAlone), w1 = median(writesWatched);
    auto us = [](double seconds, int count) { return seconds * 1e6 / count; };
    std::printf("opens in a protected folder (%d per round, %d outside it, %d rounds; medians, ratios per round):\n",
                kOpens, kOutsideOpens, rounds);
    std::printf("  anchor, allow-all fanotify responder: %.3f us/open\n", us(a, kOpens));
    std::printf("  extension, ordinary process:          %.3f us/open  ratio %.2f (target <= %.2f)\n", us(p, kOpens),
                median(plainRatio), kInsideGoal);
    std::printf("  extension, AI tool refused:           %.3f us/open  ratio %.2f (target <= %.2f)\n", us(t, kOpens),
                median(aiRatio), kRefusedGoal);
    std::printf("  anchor, outside the folders:          %.3f us/open\n", us(median(anchorOutside), kOutsideOpens));
    std::printf("  extension, outside the folders:       %.3f us/open  ratio %.2f (target <= %.2f)\n",
                us(median(outside), kOutsideOpens), median(outsideRatio), kOutsideGoal);
    std::printf("  no listener, outside the folders:     %.3f us/open\n", us(median(bareOutside), kOutsideOpens));
    std::printf("  extension outside vs no listener:                    ratio %.2f (target <= %.2f)\n",
                median(bareRatio), kOutsideBareGoal);
    std::printf("  no listener: %s\n", noListener.c_str());
    std::printf("  %s\n", protectedMarks.c_str());
    std::printf("every file of a %d-file tree outside the folders read (open, read to the end, close; %ld bytes):\n",
                kTreeFiles, fs.treeBytes());
    std::printf("  Protection off, no listener:          %.3f us/file\n", us(median(treeOff), kTreeFiles));
    std::printf("  Protection on, extension:             %.3f us/file  ratio %.2f\n", us(median(treeOn), kTreeFiles),
                median(treeRatio));
    if (!treeSilent.empty()) {
        std::printf("  Protection on, no AI tool running:    %.3f us/file  ratio %.2f (target <= %.2f)\n",
                    us(median(treeSilent), kTreeFiles), median(treeSilentRatio), kOutsideBareGoal);
        std::printf("  opens outside, no AI tool running:    %.3f us/open  ratio %.2f (target <= %.2f)\n",
                    us(median(outsideSilent), kOutsideOpens), median(outsideSilentRatio), kOutsideBareGoal);
    }
    std::printf("every file of a %d-file protected tree on ext4 read by an ordinary process (open, reads of %zu bytes "
                "to the end, close; the fastest of %d passes):\n",
                kProtectedTreeFiles, kSmallRead, kProtectedTreePasses);
    // Said plainly whenever the extension's groups were not in the state a measure needs.
    const int waited = static_cast<int>(kSilenceWait.count());
    const bool silentEveryRound = silentRounds == rounds;
    if (ext4.ok()) {
        std::printf("  no listener:                          %.3f us/file\n", us(median(shutBare), kProtectedTreeFiles));
        std::printf("  Protection on, no AI tool running:    %.3f us/file  ratio %.2f (target <= %.2f)\n",
                    us(median(shutSilent), kProtectedTreeFiles), median(shutSilentRatio), kSilentTreeGoal);
        if (silentEveryRound)
            std::printf("    extension silent on the ext4 image in every round, %d marks on its files left at the most\n",
                        fileMarksSilent);
        else
            std::printf("    silence non atteinte en %d s dans %d des %d tours (%s): the accesses were judged\n", waited,
                        rounds - silentRounds, rounds, silentWhy.c_str());
        std::printf("  Protection on, an AI tool running:    %.3f us/file  ratio %.2f\n",
                    us(median(shutLoud), kProtectedTreeFiles), median(shutLoudRatio));
        if (loudRounds < rounds)
            std::printf("    silence non levée en %d s dans %d des %d tours (%s)\n", waited, rounds - loudRounds, rounds,
                        loudWhy.c_str());
        std::printf("  accesses its quick judgement saw meanwhile: %.0f without a tool, %.0f with one\n",
                    median(shutSilentJudged), median(shutLoudJudged));
        if (!contentWhy.empty())
            std::printf("  no pre-content mark (%s): only the opens of the tree were judged\n", contentWhy.c_str());
    } else {
        std::printf("  unavailable: no ext4 image: %s\n", ext4.why().c_str());
    }
    std::printf("files made and removed outside the folders (%d per round):\n", kWrites);
    std::printf("  anchor:                               %.3f us/file\n", us(median(createsAnchor), kWrites));
    std::printf("  extension:                            %.3f us/file  ratio %.2f\n", us(median(creates), kWrites),
                median(createRatio));
    std::printf("  opens judged on the reading thread: %ld, left to the handler: %ld\n", judgedQuickly.load(),
                leftToHandler.load());
    std::printf("reads of 4 KiB of protected files through open descriptors, on ext4 (%d per round):\n", kReads);
    if (contentWhy.empty()) {
        std::printf("  allow-all pre-content responder:      %.3f us/read\n", us(median(contentAnchor), kReads));
        std::printf("  extension, pre-content marks:         %.3f us/read  ratio %.2f (target <= %.2f)\n",
                    us(median(contentHeld), kReads), median(contentRatio), kContentGoal);
        // An access of a process the extension has no record of yet goes to its handler
        // without the quick judgement: a few are not counted; most, if the reads were not held.
        const double seen = median(contentJudged);
        const bool unheld = seen < kReads / 2;
        std::printf("  accesses its quick judgement saw meanwhile: %.0f (%d reads and %d opens made)%s\n", seen, kReads,
                    kFiles, unheld ? ": the reads were not held" : "");
        if (unheld) failed = true;
    } else {
        std::printf("  unavailable: %s\n", contentWhy.c_str());
    }
    std::printf("writes outside every watched folder (%d per round):\n", kWrites);
    std::printf("  no listener:                          %.3f us/write\n", us(w0, kWrites));
    std::printf("  extension watching a folder:          %.3f us/write ratio %.2f (target <= %.2f)\n",
                us(w1, kWrites), median(writeRatio), kWritesGoal);
    std::printf("reads of 4 KiB of protected files through open descriptors, on tmpfs (%d per round):\n", kReads);
    std::printf("  unmarked:                             %.3f us/read\n", us(median(reads), kReads));
    std::printf("  FAN_ACCESS_PERM, allow-all responder: %.3f us/read  ratio %.2f\n", us(median(readsHeld), kReads),
                median(readRatio));

    // Every ratio with its goal.
    auto line = [](const char* what, double ratio, std::optional<double> goal) {
        if (!goal) {
            std::printf("  %-44s %6.2f  no fixed goal\n", what, ratio);
            return;
        }
        std::printf("  %-44s %6.2f  goal <= %.2f  %s\n", what, ratio, *goal, ratio <= *goal ? "met" : "NOT MET");
    };
    std::printf("summary (medians of the per-round ratios):\n");
    line("outside opens vs no listener", median(bareRatio), kOutsideBareGoal);
    line("inside opens vs allow-all anchor", median(plainRatio), kInsideGoal);
    line("refused opens vs allow-all anchor", median(aiRatio), kRefusedGoal);
    if (contentWhy.empty())
        line("pre-content reads vs allow-all pre-content", median(contentRatio), kContentGoal);
    else
        std::printf("  %-44s unavailable: %s\n", "pre-content reads vs allow-all pre-content", contentWhy.c_str());
    const char* silentTree = "protected tree, no AI tool vs no listener";
    if (!ext4.ok())
        std::printf("  %-44s unavailable: no ext4 image\n", silentTree);
    else if (!silentEveryRound)
        std::printf("  %-44s %6.2f  goal <= %.2f  NOT MET: silence non atteinte (%d of %d rounds)\n", silentTree,
                    median(shutSilentRatio), kSilentTreeGoal, rounds - silentRounds, rounds);
    else
        line(silentTree, median(shutSilentRatio), kSilentTreeGoal);
    if (ext4.ok()) line("protected tree, an AI tool vs no listener", median(shutLoudRatio), std::nullopt);
    line("10,000-file tree read, Protection on vs off", median(treeRatio), std::nullopt);
    if (!treeSilent.empty()) {
        line("outside opens, no AI tool vs no listener", median(outsideSilentRatio), kOutsideBareGoal);
        line("10,000-file tree, no AI tool vs no listener", median(treeSilentRatio), kOutsideBareGoal);
    }
    line("outside opens vs allow-all anchor", median(outsideRatio), kOutsideGoal);
    line("files made and removed vs allow-all anchor", median(createRatio), std::nullopt);
    line("writes outside a watched folder vs none", median(writeRatio), kWritesGoal);
    line("FAN_ACCESS_PERM reads vs unmarked", median(readRatio), std::nullopt);
    return failed ? 1 : 0;
}

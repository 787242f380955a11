// What Protection mode and the watched folders cost the other programs of the machine, on
// a filesystem (a tmpfs of its own) that the Linux event source marks. Each round measures,
// side by side in the same run:
//   - opens of files in a protected folder by an ordinary process, and by an AI tool (a
//     copy of this program named "claude") that is refused them, with the extension
//     running (its XPC service left out), against the anchor: a trivial fanotify
//     responder in C that allows every open at once, doing the same opens;
//   - opens of files outside every protected folder by an ordinary process (each is
//     looked up among the protected files by inode), against the anchor;
//   - files made and removed outside every protected folder (events the extension reads to
//     keep its protected files by inode current), against the same with the anchor;
//   - writes (create, write, close) outside every watched folder, with the extension
//     watching one folder of that filesystem, against the same writes with no listener;
//   - reads of protected files through descriptors opened beforehand, with a trivial
//     responder to FAN_ACCESS_PERM marks on those files, against the same reads unmarked:
//     what refusing reads through an inherited descriptor would cost every reader.
// One extension runs for all rounds of opens (its rules lifted while the anchor runs), and
// one for the rounds of writes (its folder unwatched while the writes without listener
// run), so that each round compares both sides under the same load. The opens and writes
// run in a child process (the extension's own never wait); the time is the child's.
// Printed: per-operation times and per-round ratios (medians over the rounds).
// Needs root (fanotify, a tmpfs mount); otherwise it says so and exits 0. Run by hand:
//   sudo ./build/bench/fanotify_open_bench [rounds]
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnvironment.hpp"
#include "extension/Service/Extension.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/SerialQueue.hpp"
#include "platform/es/linux/LinuxBackend.hpp"

namespace {

using namespace quorrin;

constexpr int kOpens = 30'000;
constexpr int kWrites = 10'000;
constexpr int kFiles = 100;
constexpr int kZones = 20;

// The tmpfs and the files, set up once for the whole run.
class Filesystem {
public:
    Filesystem() {
        char pattern[] = "/tmp/quorrin-bench-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        if (::mount("tmpfs", pattern, "tmpfs", MS_NOSUID | MS_NODEV, "size=64m") != 0) {
            ::rmdir(pattern);
            return;
        }
        root_ = pattern;
        for (int i = 0; i < kZones; ++i) std::filesystem::create_directories(zone(i));
        std::filesystem::create_directories(root_ + "/home/plain");
        std::filesystem::create_directories(root_ + "/home/watched");
        for (int i = 0; i < kFiles; ++i) inside_.push_back(zone(7) + "/file-" + std::to_string(i));
        for (int i = 0; i < kFiles; ++i) outside_.push_back(plain() + "/file-" + std::to_string(i));
        for (const auto* list : {&inside_, &outside_})
            for (const auto& p : *list) ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    ~Filesystem() {
        if (root_.empty()) return;
        ::umount2(root_.c_str(), MNT_DETACH);
        ::rmdir(root_.c_str());
    }
    bool ok() const { return !root_.empty(); }
    const std::string& root() const { return root_; }
    std::string zone(int i) const { return root_ + "/home/zones/zone-" + std::to_string(i); }
    const std::vector<std::string>& inside() const { return inside_; }
    const std::vector<std::string>& outside() const { return outside_; }
    std::string plain() const { return root_ + "/home/plain"; }
    std::string watched() const { return root_ + "/home/watched"; }

private:
    std::string root_;
    std::vector<std::string> inside_, outside_;
};

// The child's part: kOpens opens (and closes) of the files, cycling; the seconds taken,
// negated when the outcome was not the expected one (every open allowed, or every open
// refused).
double openLoop(const std::vector<std::string>& files, bool expectRefused) {
    const auto start = std::chrono::steady_clock::now();
    int allowed = 0;
    for (int i = 0; i < kOpens; ++i) {
        int fd = ::open(files[static_cast<std::size_t>(i % kFiles)].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ++allowed;
            ::close(fd);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool expected = expectRefused ? allowed == 0 : allowed == kOpens;
    return expected ? seconds : -seconds;
}

// kReads reads of 4 KiB, cycling over the files opened beforehand.
constexpr int kReads = 30'000;
double readLoop(const std::vector<std::string>& files) {
    std::vector<int> fds;
    for (const auto& f : files) fds.push_back(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    char data[4096];
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i)
        if (::pread(fds[static_cast<std::size_t>(i % kFiles)], data, sizeof data, 0) < 0) ++failures;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : fds) ::close(fd);
    return failures ? -seconds : seconds;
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
    pid_t pid = ::fork();
    if (pid == 0) {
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
    // Marks of one kind (FAN_MARK_FILESYSTEM, FAN_MARK_INODE) on each path.
    TrivialResponder(const std::vector<std::string>& paths, unsigned kind, std::uint64_t mask) {
        group_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        ok_ = group_ >= 0 && wake_ >= 0;
        for (const auto& path : paths)
            ok_ = ok_ && ::fanotify_mark(group_, FAN_MARK_ADD | kind, mask, AT_FDCWD, path.c_str()) == 0;
        if (ok_) reader_ = std::thread([this] { run(); });
    }
    ~TrivialResponder() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(wake_, &one, sizeof one);
        if (reader_.joinable()) reader_.join();
        if (group_ >= 0) ::close(group_);
        if (wake_ >= 0) ::close(wake_);
    }
    bool ok() const { return ok_; }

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
    std::thread reader_;
};

std::atomic<long> judgedQuickly{0}, leftToHandler{0};

// Root's rules: the 20 folders, for an hour.
ESProtectionRules protectedRules(const Filesystem& fs) {
    std::vector<std::string> zones;
    for (int i = 0; i < kZones; ++i) zones.push_back(fs.zone(i));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ESProtectionRules(zones, ESProtectionRules::defaultTrusted(), {}, now + 3600, false, {}, {}, std::nullopt);
}

// The extension as it runs, without its XPC service: the Linux event source, its three
// clients and handlers, and root's rules protecting the 20 folders.
std::shared_ptr<Extension> startedExtension(const Filesystem& fs) {
    es::LinuxBackend::Options options;
    options.log = [](LogLevel, const std::string&) {};
    auto started = startExtension(bench::environmentWith(es::LinuxBackend::make(options)));
    if (!started || !(*started)->sharedAuthClient) return nullptr;
    if (!protect(**started, 0, protectedRules(fs))) return nullptr;
    // The extension's own quick judgement, counted.
    Extension* raw = started->get();
    raw->sharedAuthClient->setQuickJudge([raw](const es::Message& m, es::OpenedFileStatus& status) {
        auto verdict = judgeQuickly(*raw, m, status);
        (verdict ? judgedQuickly : leftToHandler).fetch_add(1, std::memory_order_relaxed);
        return verdict;
    });
    return *started;
}

// The extension watching one folder of the filesystem, with no Protection rules.
std::shared_ptr<Extension> watchingExtension(const Filesystem& fs) {
    es::LinuxBackend::Options options;
    options.log = [](LogLevel, const std::string&) {};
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
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (::geteuid() != 0) {
        std::printf("skipped: needs root (fanotify and a tmpfs mount)\n");
        return 0;
    }
    Filesystem fs;
    if (!fs.ok()) {
        std::printf("skipped: no tmpfs could be mounted\n");
        return 0;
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
    bool failed = false;
    auto take = [&](std::vector<double>& into, double seconds, const char* what) {
        if (seconds < 0) {
            std::printf("round failed: %s\n", what);
            failed = true;
        }
        into.push_back(std::abs(seconds));
    };

    // Opens: one extension for the whole run, its rules lifted while the anchor runs, so
    // that each round compares the two under the same load.
    auto ext = startedExtension(fs);
    if (!ext) {
        std::printf("skipped: the extension could not protect the folders\n");
        return 0;
    }
    settle();
    for (int round = 0; round < rounds; ++round) {
        protect(*ext, 0, ESProtectionRules::off());
        {
            TrivialResponder responder(fs.root());
            if (!responder.ok()) {
                std::printf("skipped: fanotify permission groups unavailable\n");
                return 0;
            }
            take(anchor, inChild([&] { return openLoop(fs.inside(), false); }), "anchor opens");
            take(anchorOutside, inChild([&] { return openLoop(fs.outside(), false); }), "anchor opens outside");
            take(createsAnchor, inChild([&] { return createLoop(fs.plain()); }), "anchor creates");
        }
        if (!protect(*ext, 0, protectedRules(fs))) {
            std::printf("round failed: the folders could not be protected again\n");
            return 1;
        }
        take(plain, inChild([&] { return openLoop(fs.inside(), false); }), "ordinary process's opens");
        take(ai, inChild([] { return -1.0; }, tool, fs.inside()), "AI tool's refused opens");
        take(outside, inChild([&] { return openLoop(fs.outside(), false); }), "ordinary process's opens outside");
        plainRatio.push_back(plain.back() / anchor.back());
        aiRatio.push_back(ai.back() / anchor.back());
        take(creates, inChild([&] { return createLoop(fs.plain()); }), "creates outside");
        outsideRatio.push_back(outside.back() / anchorOutside.back());
        createRatio.push_back(creates.back() / createsAnchor.back());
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
    std::printf("opens in a protected folder (%d per round, %d rounds; medians, ratios per round):\n", kOpens, rounds);
    std::printf("  anchor, allow-all fanotify responder: %.3f us/open\n", us(a, kOpens));
    std::printf("  extension, ordinary process:          %.3f us/open  ratio %.2f (target <= 1.30)\n", us(p, kOpens),
                median(plainRatio));
    std::printf("  extension, AI tool refused:           %.3f us/open  ratio %.2f (target <= 1.50)\n", us(t, kOpens),
                median(aiRatio));
    std::printf("  anchor, outside the folders:          %.3f us/open\n", us(median(anchorOutside), kOpens));
    std::printf("  extension, outside the folders:       %.3f us/open  ratio %.2f (target <= 1.30)\n",
                us(median(outside), kOpens), median(outsideRatio));
    std::printf("files made and removed outside the folders (%d per round):\n", kWrites);
    std::printf("  anchor:                               %.3f us/file\n", us(median(createsAnchor), kWrites));
    std::printf("  extension:                            %.3f us/file  ratio %.2f\n", us(median(creates), kWrites),
                median(createRatio));
    std::printf("  opens judged on the reading thread: %ld, left to the handler: %ld\n", judgedQuickly.load(),
                leftToHandler.load());
    std::printf("writes outside every watched folder (%d per round):\n", kWrites);
    std::printf("  no listener:                          %.3f us/write\n", us(w0, kWrites));
    std::printf("  extension watching a folder:          %.3f us/write ratio %.2f (target <= 1.15)\n",
                us(w1, kWrites), median(writeRatio));
    std::printf("reads of 4 KiB of protected files through open descriptors (%d per round):\n", kReads);
    std::printf("  unmarked:                             %.3f us/read\n", us(median(reads), kReads));
    std::printf("  FAN_ACCESS_PERM, allow-all responder: %.3f us/read  ratio %.2f\n", us(median(readsHeld), kReads),
                median(readRatio));
    return failed ? 1 : 0;
}

// What Protection mode costs the other programs of the machine: an ordinary (non-AI)
// process opens and closes 100,000 files on a filesystem (a tmpfs of its own) that the
// Linux event source has marked, side by side:
//   - no listener at all;
//   - a trivial fanotify responder that allows every open at once (the floor);
//   - the extension (Linux event source + its authorisation handler) with 20 protected
//     folders on that filesystem, the files outside them (every open of a marked
//     filesystem pays this) and inside one of them (handed to the handler).
// The opens run in a child process (the extension's own opens never wait); the time is the
// child's, per open in the "per_open_us" counter. Needs root; run by hand:
//   sudo ./build/bench/fanotify_open_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "extension/Service/Extension.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/SerialQueue.hpp"
#include "platform/es/linux/LinuxBackend.hpp"

namespace {

using namespace quorrin;

constexpr int kOpens = 100'000;
constexpr int kFiles = 100;
constexpr int kZones = 20;

// The tmpfs, mounted once for the whole run.
class Filesystem {
public:
    static Filesystem& shared() {
        static Filesystem fs;
        return fs;
    }
    ~Filesystem() {
        if (root_.empty()) return;
        ::umount2(root_.c_str(), MNT_DETACH);
        ::rmdir(root_.c_str());
    }
    bool ok() const { return !root_.empty(); }
    const std::string& root() const { return root_; }
    std::string zone(int i) const { return root_ + "/home/zones/zone-" + std::to_string(i); }
    const std::vector<std::string>& outside() const { return outside_; }
    const std::vector<std::string>& inside() const { return inside_; }

private:
    Filesystem() {
        char pattern[] = "/tmp/quorrin-bench-XXXXXX";
        if (::geteuid() != 0 || !::mkdtemp(pattern)) return;
        if (::mount("tmpfs", pattern, "tmpfs", MS_NOSUID | MS_NODEV, "size=64m") != 0) {
            ::rmdir(pattern);
            return;
        }
        root_ = pattern;
        for (int i = 0; i < kZones; ++i) std::filesystem::create_directories(zone(i));
        std::filesystem::create_directories(root_ + "/home/plain");
        for (int i = 0; i < kFiles; ++i) {
            outside_.push_back(root_ + "/home/plain/file-" + std::to_string(i));
            inside_.push_back(zone(7) + "/file-" + std::to_string(i));
        }
        for (const auto* list : {&outside_, &inside_})
            for (const auto& p : *list) ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    std::string root_;
    std::vector<std::string> outside_, inside_;
};

// Opens and closes kOpens files in a child process; the child's own time in seconds, or a
// negative value when something failed.
double openInChild(const std::vector<std::string>& files) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const auto start = std::chrono::steady_clock::now();
        int failures = 0;
        for (int i = 0; i < kOpens; ++i) {
            int fd = ::open(files[static_cast<std::size_t>(i % kFiles)].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++failures;
            } else {
                ::close(fd);
            }
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failures) seconds = -1;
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

void report(benchmark::State& state, double seconds) {
    if (seconds < 0) {
        state.SkipWithError("the opens failed");
        return;
    }
    state.SetIterationTime(seconds);
    state.counters["per_open_us"] = seconds * 1e6 / kOpens;
}

bool ready(benchmark::State& state) {
    if (!Filesystem::shared().ok()) {
        state.SkipWithError("needs root (and a tmpfs mount)");
        return false;
    }
    return true;
}

void BM_NoListener(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) report(state, openInChild(Filesystem::shared().outside()));
}

// The floor: a permission group on the same filesystem that allows every open at once.
class TrivialResponder {
public:
    explicit TrivialResponder(const std::string& path) {
        group_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        ok_ = group_ >= 0 && wake_ >= 0 &&
              ::fanotify_mark(group_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                              path.c_str()) == 0;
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

void BM_TrivialResponder(benchmark::State& state) {
    if (!ready(state)) return;
    TrivialResponder responder(Filesystem::shared().root());
    if (!responder.ok()) {
        state.SkipWithError("fanotify permission group unavailable");
        return;
    }
    for (auto _ : state) report(state, openInChild(Filesystem::shared().outside()));
}

// The extension as it runs, without its XPC service: the Linux event source, its three
// clients and handlers, and root's rules protecting the 20 folders.
std::shared_ptr<Extension> startedExtension() {
    es::LinuxBackend::Options options;
    options.log = [](LogLevel, const std::string&) {};
    ExtensionEnvironment env;
    env.backend = es::LinuxBackend::make(options);
    env.processes = ProcessInfo::live();
    env.clock = Clock::live();
    env.utilityQueue = std::make_shared<SerialQueue>("bench.utility");
    env.userInitiatedQueue = std::make_shared<SerialQueue>("bench.ask");
    env.apps = ResponsibleApps::Lookups::live();
    auto started = startExtension(std::move(env));
    if (!started || !(*started)->sharedAuthClient) return nullptr;
    std::vector<std::string> zones;
    for (int i = 0; i < kZones; ++i) zones.push_back(Filesystem::shared().zone(i));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ESProtectionRules rules(zones, ESProtectionRules::defaultTrusted(), {}, now + 3600, true, {}, {}, std::nullopt);
    if (!protect(**started, 0, rules)) return nullptr;
    return *started;
}

void extensionRun(benchmark::State& state, const std::vector<std::string>& files) {
    if (!ready(state)) return;
    LogSink::closeFile();
    auto ext = startedExtension();
    if (!ext) {
        state.SkipWithError("the extension could not protect the folders (root and fanotify needed)");
        return;
    }
    for (auto _ : state) report(state, openInChild(files));
    ext->stop();
}

void BM_ExtensionOutsideZones(benchmark::State& state) { extensionRun(state, Filesystem::shared().outside()); }
void BM_ExtensionInsideAZone(benchmark::State& state) { extensionRun(state, Filesystem::shared().inside()); }

constexpr int kRepetitions = 3;
BENCHMARK(BM_NoListener)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrivialResponder)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtensionOutsideZones)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtensionInsideAZone)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

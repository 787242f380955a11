// What interpreters that start no AI tool cost the user's own work in a protected folder while
// no AI tool runs. A protected tree of 3,000 files of 3 KB on an ext4 loop image (a tmpfs takes
// no pre-content mark), every file opened, read to its end in reads of 1 KB and closed, each
// round side by side:
//   - by a compiled program (this one, executed anew with "--read-tree"), by a python3 script
//     and by a node script, each started once the extension is quiet, its first and only pass
//     timed from within (what the reads cost, not the interpreter's start);
//   - by the compiled program, five passes in a row, while short interpreter processes start
//     20 times a second (an editor's language servers and hooks): "python3 -c pass" and
//     "node -e 0" in turn, their arguments read at their hold; and the same with scripts
//     started through their "#!" line, their interpreter's arguments made from that line at
//     its hold.
// Each against its anchor, Protection off (no extension at all, the same interpreters started
// meanwhile), measured in the same round. A round is failed when the quiet is not had within
// 15 seconds. The readers and the interpreters run as a user of their own (uid kBenchUser,
// which no one else on the machine is), the extension's scope of users: other jobs may run
// AI tools on the same machine meanwhile, which would rightly keep it from ever being quiet.
// Needs root (fanotify, mounts); otherwise it says so and exits 0. Without node its rows say
// "node absent". Run by hand:
//   sudo ./build/bench/quiet_interpreter_bench [rounds]
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "bench/FanotifyBench.hpp"
#include "BenchEnvironment.hpp"
#include "extension/Service/Extension.hpp"
#include "extension/Service/ProtectionState.hpp"
#include "platform/core/Log.hpp"
#include "extension/Kernel/linux/LinuxBackend.hpp"

namespace {

using namespace quorrin;

constexpr int kTreeFiles = 3'000;
constexpr std::size_t kFileSize = 3 * 1024;
constexpr std::size_t kReadSize = 1024;
constexpr int kBusyPasses = 5;  // passes of the compiled reader while interpreters start
constexpr auto kStartEvery = std::chrono::milliseconds(50);
constexpr auto kQuietWait = std::chrono::seconds(15);
constexpr double kGoal = 1.20;
// The user the readers and interpreters run as.
constexpr uid_t kBenchUser = 61'803;

// The readers in the interpreters: one pass over the tree, printing its seconds, files and bytes.
constexpr const char* kPythonReader = R"(import os, sys, time
start = time.monotonic()
files = size = 0
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        with open(os.path.join(folder, name), 'rb', buffering=0) as f:
            while True:
                data = f.read(1024)
                if not data:
                    break
                size += len(data)
        files += 1
print(time.monotonic() - start, files, size)
)";
constexpr const char* kNodeReader = R"(const fs = require('fs'), path = require('path');
const start = process.hrtime.bigint();
let files = 0, size = 0;
const buffer = Buffer.alloc(1024);
function walk(folder) {
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const at = path.join(folder, entry.name);
    if (entry.isDirectory()) { walk(at); continue; }
    const fd = fs.openSync(at, 'r');
    for (let n; (n = fs.readSync(fd, buffer, 0, 1024, null)) > 0;) size += n;
    fs.closeSync(fd);
    files++;
  }
}
walk(process.argv[2]);
console.log(Number(process.hrtime.bigint() - start) / 1e9, files, size);
)";

std::string runQuiet(const std::vector<std::string>& args);

// The ext4 image and its tree (tree/a-<3>/b-<10>/file-<100>), removed at the end.
class Tree {
public:
    Tree() {
        char pattern[] = "/tmp/quorrin-quiet-bench-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        ::chmod(dir_.c_str(), 0755);  // the readers' user runs the programs kept there
        const std::string image = dir_ + "/image";
        int fd = ::open(image.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, 64 << 20) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized || ::mkdir(mountPoint().c_str(), 0755) != 0) {
            why_ = std::string("the image file: ") + std::strerror(errno);
            return;
        }
        why_ = runQuiet({"/usr/sbin/mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image});
        if (why_.empty()) why_ = runQuiet({"mount", "-o", "loop", image, mountPoint()});
        ::unlink(image.c_str());
        if (!why_.empty()) return;
        mounted_ = true;
        const std::string data(kFileSize, 'q');
        std::error_code ec;
        for (int i = 0; i < kTreeFiles && why_.empty(); ++i) {
            const std::string folder = tree() + "/a-" + std::to_string(i / 1000) + "/b-" + std::to_string(i / 100 % 10);
            if (i % 100 == 0) std::filesystem::create_directories(folder, ec);
            std::ofstream out(folder + "/file-" + std::to_string(i % 100), std::ios::binary);
            out << data;
            if (!out) why_ = "the tree could not be written";
        }
        bench::writeOut(mountPoint());
    }
    ~Tree() {
        if (dir_.empty()) return;
        if (mounted_) bench::unmount(mountPoint());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool ok() const { return mounted_ && why_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& dir() const { return dir_; }
    std::string mountPoint() const { return dir_ + "/mnt"; }
    std::string zone() const { return mountPoint() + "/home/zone"; }
    std::string tree() const { return zone() + "/tree"; }

private:
    std::string dir_, why_;
    bool mounted_ = false;
};

// Runs a program (no shell) to its end; what it printed, and whether it ended well.
struct Ran {
    std::string out;
    bool ok = false;
};
Ran run(const std::vector<std::string>& args, bool asBenchUser = true) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        if (asBenchUser && (::setgroups(0, nullptr) != 0 || ::setresgid(kBenchUser, kBenchUser, kBenchUser) != 0 ||
                            ::setresuid(kBenchUser, kBenchUser, kBenchUser) != 0))
            ::_exit(126);
        quorrin::bench::executeInto(out[1], args);
        ::_exit(127);
    }
    ::close(out[1]);
    Ran ran;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) ran.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ran;
}

std::string runQuiet(const std::vector<std::string>& args) {
    const Ran ran = run(args, false);
    return ran.ok ? std::string() : args[0] + " failed: " + ran.out;
}

// One reader's pass, from what it printed ("<seconds> <files> <bytes>"); negated unless it
// read every file and byte.
double readerSeconds(const std::vector<std::string>& args) {
    const Ran ran = run(args);
    double seconds = -1;
    long files = 0, bytes = 0;
    if (!ran.ok || std::sscanf(ran.out.c_str(), "%lf %ld %ld", &seconds, &files, &bytes) != 3) return -1;
    const bool whole = files == kTreeFiles && bytes == static_cast<long>(kTreeFiles * kFileSize);
    return whole ? seconds : -seconds;
}

// The compiled reader's part: `passes` passes over the tree in a row.
int readTreeMain(const std::string& tree, int passes) {
    const auto start = std::chrono::steady_clock::now();
    long files = 0, bytes = 0;
    std::vector<char> data(kReadSize);
    for (int pass = 0; pass < passes; ++pass)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
            if (!entry.is_regular_file()) continue;
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return 1;
            for (ssize_t n; (n = ::read(fd, data.data(), data.size())) > 0;) bytes += n;
            ::close(fd);
            ++files;
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %ld %ld\n", seconds, files / passes, bytes / passes);
    return 0;
}

// Short interpreter processes started every kStartEvery, in turn from `commands`, for as long as
// this lives.
class Starter {
public:
    explicit Starter(std::vector<std::vector<std::string>> commands) : commands_(std::move(commands)) {
        if (commands_.empty()) return;
        thread_ = std::thread([this] {
            for (std::size_t i = 0; !stop_.load(); ++i) {
                const auto next = std::chrono::steady_clock::now() + kStartEvery;
                if (!run(commands_[i % commands_.size()]).ok) failed_.store(true);
                ++started_;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Starter() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    bool failed() const { return failed_.load(); }
    long started() const { return started_.load(); }

private:
    std::vector<std::vector<std::string>> commands_;
    std::atomic<bool> stop_{false}, failed_{false};
    std::atomic<long> started_{0};
    std::thread thread_;
};

std::shared_ptr<Extension> protecting(const std::string& zone) {
    es::LinuxBackend::Options options;
    options.log = [](LogLevel, const LogFields&, std::string_view, const std::vector<LogArg>&) {};
    auto environment = bench::environmentWith(es::LinuxBackend::make(options));
    environment.testUsers = std::set<uid_t>{kBenchUser};
    auto started = startExtension(std::move(environment));
    if (!started || !(*started)->sharedAuthClient) return nullptr;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!protect(**started, 0,
                 ESProtectionRules({zone}, ESProtectionRules::defaultTrusted(), {}, now + 3600, false, {}, {}, std::nullopt)))
        return nullptr;
    return *started;
}

bool awaitQuiet(Extension& ext) {
    const auto until = std::chrono::steady_clock::now() + kQuietWait;
    while (std::chrono::steady_clock::now() < until) {
        if (ext.sharedAuthClient->quietState() == es::QuietState::quiet) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

using quorrin::bench::median;

std::optional<std::string> executable(const char* path) {
    if (::access(path, X_OK) == 0) return std::string(path);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--read-tree") return readTreeMain(argv[2], std::atoi(argv[3]));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!bench::rootWithOwnMounts()) return 0;
    Tree tree;
    if (!tree.ok()) {
        std::printf("skipped: no ext4 image: %s\n", tree.why().c_str());
        return 0;
    }
    LogSink::closeFile();
    const auto python = executable("/usr/bin/python3");
    const auto node = executable("/usr/bin/node");
    // The scripts and the compiled reader (a copy of this program) outside the protected tree.
    const std::string self = tree.dir() + "/reader";
    std::error_code ec;
    std::filesystem::copy_file("/proc/self/exe", self, ec);
    ::chmod(self.c_str(), 0755);
    const std::string pyReader = tree.dir() + "/reader.py", jsReader = tree.dir() + "/reader.js";
    std::ofstream(pyReader) << kPythonReader;
    std::ofstream(jsReader) << kNodeReader;
    // What an editor starts: interpreters told by their arguments, and scripts through "#!".
    std::vector<std::vector<std::string>> straight, scripted;
    const std::string pyHook = tree.dir() + "/hook.py", jsHook = tree.dir() + "/hook.js";
    if (python) {
        straight.push_back({*python, "-c", "pass"});
        std::ofstream(pyHook) << "#!" << *python << "\npass\n";
        ::chmod(pyHook.c_str(), 0755);
        scripted.push_back({pyHook});
    }
    if (node) {
        straight.push_back({*node, "-e", "0"});
        std::ofstream(jsHook) << "#!" << *node << "\n0;\n";
        ::chmod(jsHook.c_str(), 0755);
        scripted.push_back({jsHook});
    }

    struct Row {
        const char* what;
        std::vector<std::string> reader;
        bool busy = false;                              // five passes, while interpreters start
        const std::vector<std::vector<std::string>>* starting = nullptr;
        std::string absent;                             // why it is not measured
        std::vector<double> off, on, ratio;
    };
    std::vector<Row> rows;
    const auto add = [&](const char* what, std::vector<std::string> reader, bool busy,
                         const std::vector<std::vector<std::string>>* starting, std::string absent) {
        Row row;
        row.what = what;
        row.reader = std::move(reader);
        row.busy = busy;
        row.starting = starting;
        row.absent = std::move(absent);
        rows.push_back(std::move(row));
    };
    const std::string busyPasses = std::to_string(kBusyPasses);
    add("compiled reader", {self, "--read-tree", tree.tree(), "1"}, false, nullptr, "");
    add("python3 script", {python.value_or(""), pyReader, tree.tree()}, false, nullptr, python ? "" : "python3 absent");
    add("node script", {node.value_or(""), jsReader, tree.tree()}, false, nullptr, node ? "" : "node absent");
    add("compiled, 20 interpreter starts/s", {self, "--read-tree", tree.tree(), busyPasses}, true, &straight,
        straight.empty() ? "python3 and node absent" : "");
    add("compiled, 20 '#!' script starts/s", {self, "--read-tree", tree.tree(), busyPasses}, true, &scripted,
        scripted.empty() ? "python3 and node absent" : "");

    bool failed = false;
    int quietRounds = 0;
    long lifts = 0;
    const auto measure = [&](Row& row) {
        if (!row.busy) return readerSeconds(row.reader);
        Starter starter(*row.starting);
        std::this_thread::sleep_for(kStartEvery * 2);
        const double seconds = readerSeconds(row.reader);
        return starter.failed() ? -std::abs(seconds) : seconds;
    };
    for (int round = 0; round < rounds; ++round) {
        // Protection off: no listener at all.
        for (auto& row : rows)
            if (row.absent.empty()) row.off.push_back(measure(row));
        auto ext = protecting(tree.zone());
        if (!ext) {
            std::printf("skipped: the extension could not protect the folder\n");
            return 0;
        }
        for (auto& row : rows) {
            if (!row.absent.empty()) continue;
            // Each reader started once the quiet is had (again).
            if (!awaitQuiet(*ext)) {
                std::printf("round %d failed: not quiet within %d s before the %s\n", round,
                            static_cast<int>(kQuietWait.count()), row.what);
                failed = true;
            }
            row.on.push_back(measure(row));
            row.ratio.push_back(std::abs(row.on.back()) / std::abs(row.off.back()));
            if (row.on.back() < 0 || row.off.back() < 0) {
                std::printf("round %d failed: the %s did not read the whole tree\n", round, row.what);
                failed = true;
            }
        }
        if (!failed) ++quietRounds;
        lifts += static_cast<long>(ext->quietLifts.load());
        ext->stop();
        ext.reset();
    }

    std::printf("every file of a %d-file protected tree on ext4 (%zu bytes each, reads of %zu bytes), "
                "read while no AI tool runs, against Protection off in the same round (%d rounds; medians):\n",
                kTreeFiles, kFileSize, kReadSize, rounds);
    for (const auto& row : rows) {
        if (!row.absent.empty()) {
            std::printf("  %-36s %s\n", row.what, row.absent.c_str());
            continue;
        }
        const int files = kTreeFiles * (row.busy ? kBusyPasses : 1);
        const double ratio = median(row.ratio);
        std::printf("  %-36s off %7.3f us/file  on %7.3f us/file  ratio %.2f  goal <= %.2f  %s\n", row.what,
                    std::abs(median(row.off)) * 1e6 / files, std::abs(median(row.on)) * 1e6 / files, ratio, kGoal,
                    ratio <= kGoal ? "met" : "NOT MET");
    }
    std::printf("  quiet had before every reader in %d of %d rounds; executions that lifted it: %ld\n", quietRounds,
                rounds, lifts);
    return failed ? 1 : 0;
}

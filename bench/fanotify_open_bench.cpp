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
#include "bench/FanotifyBench.hpp"
#include "BenchEnvironment.hpp"
#include "extension/Service/Extension.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/SerialQueue.hpp"
#include "extension/Kernel/linux/LinuxBackend.hpp"

namespace {

using namespace quorrin;
using namespace quorrin::bench;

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

// The goals of the ratios.
constexpr double kInsideGoal = 1.20;           // ordinary process, protected folder, vs the anchor
constexpr double kRefusedGoal = 1.30;          // AI tool refused, vs the anchor
constexpr double kOutsideGoal = 1.30;          // outside the folders, vs the anchor
constexpr double kOutsideBareGoal = 1.10;      // outside the folders, vs no listener
constexpr double kContentGoal = 1.30;          // pre-content reads, vs the allow-all responder
constexpr double kWritesGoal = 1.15;           // writes outside a watched folder, vs no listener
constexpr double kSilentTreeGoal = 1.20;       // protected tree read, no AI tool running, vs no listener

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

// The ext4 filesystem of the bench's own, with a folder to protect: kFiles files of 4 KiB,
// and below them a tree of kProtectedTreeFiles files of 1 to 8 KiB in two levels of folders;
// `why` says what could not be done.
class Ext4Image {
public:
    Ext4Image() {
        why_ = image_.why();
        if (!image_.ok()) return;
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
    bool ok() const { return image_.ok() && why_.empty(); }
    const std::string& why() const { return why_; }
    std::string mountPoint() const { return image_.mountPoint(); }
    std::string zone() const { return mountPoint() + "/home/zone"; }
    std::string tree() const { return zone() + "/tree"; }
    long treeBytes() const { return treeBytes_; }
    const std::vector<std::string>& files() const { return files_; }

private:
    bench::LoopExt4 image_;
    std::string why_;
    std::vector<std::string> files_;
    long treeBytes_ = 0;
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

double treeLoop(const Filesystem& fs) { return bench::treeLoop(fs.tree(), kTreeFiles, fs.treeBytes(), 16384); }
double treeLoop(const Ext4Image& ext4) {
    double best = 0;
    for (int pass = 0; pass < kProtectedTreePasses; ++pass) {
        const double seconds = bench::treeLoop(ext4.tree(), kProtectedTreeFiles, ext4.treeBytes(), kSmallRead);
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
    options.log = [](LogLevel, const LogFields&, std::string_view, const std::vector<LogArg>&) {};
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
    options.log = [](LogLevel, const LogFields&, std::string_view, const std::vector<LogArg>&) {};
    auto started = startExtension(bench::environmentWith(es::LinuxBackend::make(options)));
    if (!started) return nullptr;
    watch(**started, {fs.watched()}, 0);
    return *started;
}

// Lets a started extension finish its start-up work (reading every running process).
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

// The AI tool's refused opens of the files, as run by inChild.
std::vector<std::string> toolOpens(const std::string& tool, const std::vector<std::string>& files) {
    std::vector<std::string> args{tool, "--open-loop", "1"};
    args.insert(args.end(), files.begin(), files.end());
    return args;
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
    const ToolCopy toolCopy("claude");
    if (!toolCopy.ok()) return 1;
    const std::string& tool = toolCopy.path();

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
            const Silence silence = awaitSilence(ext4.mountPoint(), kSilenceWait, [](const Silence& s) { return s.silent(); });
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
            const Silence silence = awaitSilence(ext4.mountPoint(), kSilenceWait, [](const Silence& s) { return s.settled(); });
            awaitSilence(fs.root(), kSilenceWait, [](const Silence& s) { return s.settled(); });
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
        take(ai, inChild([] { return -1.0; }, toolOpens(tool, fs.inside())), "AI tool's refused opens");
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

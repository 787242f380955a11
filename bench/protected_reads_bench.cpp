// What the user's own reads of a protected folder cost while an AI tool runs. An ordinary
// process (not of the tool's run) reads every file of a tree of 3,000 files of 3 KiB in a
// protected folder (open, reads of 1 KiB to the end, close), on an ext4 filesystem of its own
// in a loop image (a tmpfs takes no pre-content mark), four ways in each round:
//   - with no listener: the extension's rules lifted, and no fanotify or inotify mark of any
//     process left on the filesystem (checked, not assumed);
//   - under the kernel's floor, twice: trivial responders that allow every access at once,
//     with the marks the extension puts there, first those of the opens alone (the folders
//     and the files), then those of the reads too (the files' pre-content marks): what the
//     round trips to a listener cost by themselves, with one access held per file, and with
//     every access the extension holds;
//   - with the extension protecting the folder while an AI tool runs (a copy of this program
//     named "claude", asleep until killed), once its marks are back on every file and the work
//     the change of its rules started is done.
// The goal is the extension's against no listener. For each listener, also printed: the
// accesses it answered per file, and this process's processor time per access (its threads
// are the listener's but the one that waits for the reader; the kernel's work on the
// listener's side is in it: the file it opens for each event, the wake-up of the reader its
// answer makes), and, for the extension, its answers by reason. The reads run in a child
// process; the time is the child's, the fastest of five passes; the rows are medians of the
// rounds.
// Needs root (fanotify, mounts); otherwise it says so and exits 0. Run by hand:
//   sudo ./build/bench/protected_reads_bench [rounds]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "bench/BenchEnvironment.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/FanotifyBench.hpp"
#include "extension/Kernel/linux/LinuxBackend.hpp"
#include "extension/Service/Extension.hpp"
#include "extension/Service/ProtectionState.hpp"
#include "platform/core/Log.hpp"

namespace {

using namespace quorrin;
using namespace quorrin::bench;

constexpr int kTreeFiles = 3'000;
constexpr std::size_t kFileSize = 3 * 1024;
constexpr std::size_t kChunk = 1024;
constexpr int kPasses = 5;
constexpr double kGoal = 2.0;  // the extension with a tool running, against no listener
constexpr auto kWait = std::chrono::seconds(60);

// The ext4 image and the protected tree in it: zone/a-<3>/b-<10>/file-<100>.
class ProtectedTree {
public:
    ProtectedTree() {
        if (!image_.ok()) return;
        std::error_code ec;
        for (int i = 0; i < kTreeFiles; ++i) {
            const std::string folder = tree() + "/a-" + std::to_string(i / 1000) + "/b-" + std::to_string(i / 100 % 10);
            if (i % 100 == 0) {
                std::filesystem::create_directories(folder, ec);
                folders_.push_back(folder);
            }
            files_.push_back(folder + "/file-" + std::to_string(i % 100));
            if (!writeFile(files_.back(), kFileSize)) return;
        }
        folders_.insert(folders_.begin(), {zone(), tree(), tree() + "/a-0", tree() + "/a-1", tree() + "/a-2"});
        writeOut(image_.mountPoint());
        made_ = true;
    }
    bool ok() const { return made_; }
    std::string why() const { return image_.ok() ? "the tree could not be written" : image_.why(); }
    std::string mountPoint() const { return image_.mountPoint(); }
    std::string zone() const { return image_.mountPoint() + "/home/zone"; }
    std::string tree() const { return zone() + "/tree"; }
    const std::vector<std::string>& files() const { return files_; }
    const std::vector<std::string>& folders() const { return folders_; }
    double read() const {
        double best = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            const double seconds = treeLoop(tree(), kTreeFiles, static_cast<long>(kTreeFiles * kFileSize), kChunk);
            if (seconds < 0) return seconds;
            if (pass == 0 || seconds < best) best = seconds;
        }
        return best;
    }

private:
    LoopExt4 image_;
    std::vector<std::string> files_, folders_;
    bool made_ = false;
};

std::shared_ptr<Extension> startedExtension(const ESProtectionRules& rules) {
    es::LinuxBackend::Options options;
    options.log = [](LogLevel, const LogFields&, std::string_view, const std::vector<LogArg>&) {};
    auto started = startExtension(environmentWith(es::LinuxBackend::make(options)));
    if (!started || !(*started)->sharedAuthClient) return nullptr;
    if (!protect(**started, 0, rules)) return nullptr;
    return *started;
}

ESProtectionRules protectedRules(const std::string& zone) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ESProtectionRules({zone}, ESProtectionRules::defaultTrusted(), {}, now + 3600, false, {}, {}, std::nullopt);
}

// The answers the extension gave so far, by reason.
std::map<es::AnswerReason, std::uint64_t> answersOf(Extension& ext) {
    std::map<es::AnswerReason, std::uint64_t> out;
    if (ext.authClient)
        for (const auto& c : ext.authClient->answerCounts()) out[c.reason] = c.allowed + c.refused;
    return out;
}

double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Once the extension has finished the work a change of its rules starts (its walk of the
// folder, the links it keeps of the files, their removal): it took less than 5 ms of
// processor time in the last 200 ms. False when that was not had within `limit`.
bool awaitIdle(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const double before = processorSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (processorSeconds() - before < 0.005) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--sleep") {
        for (;;) ::pause();  // a tool's run that lasts until it is killed
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!rootWithOwnMounts()) return 0;
    ProtectedTree tree;
    if (!tree.ok()) {
        std::printf("skipped: no protected tree on ext4: %s\n", tree.why().c_str());
        return 0;
    }
    // What the kernel takes: pre-content marks on ext4.
    if (TrivialResponder probe({tree.files().front()}, FAN_MARK_INODE, kPreAccess, FAN_CLASS_PRE_CONTENT); !probe.ok()) {
        std::printf("skipped: pre-content marks refused on ext4: %s\n", probe.error().c_str());
        return 0;
    }
    LogSink::closeFile();
    const ToolCopy tool("claude");
    if (!tool.ok()) return 1;

    auto ext = startedExtension(protectedRules(tree.zone()));
    if (!ext) {
        std::printf("skipped: the extension could not protect the folder\n");
        return 0;
    }
    ToolRun run(tool.path());
    const std::vector<std::string> marked{tree.mountPoint()};
    bool failed = false;
    // One measure: the child's seconds, the accesses answered meanwhile and the processor
    // time this process took for them.
    struct Taken {
        std::vector<double> seconds, ratio, perFile, processorPerAccess;
        void add(double s, double bare, double accesses, double processor) {
            seconds.push_back(std::abs(s));
            if (bare > 0) ratio.push_back(std::abs(s) / bare);
            perFile.push_back(accesses / (kTreeFiles * kPasses));
            processorPerAccess.push_back(accesses > 0 ? processor / accesses : 0);
        }
    };
    auto measure = [&](Taken& into, const char* what, double bare, const std::function<double()>& answered) {
        const double accessesBefore = answered(), processorBefore = processorSeconds();
        const double seconds = inChild([&] { return tree.read(); });
        if (seconds < 0) {
            std::printf("round failed: %s\n", what);
            failed = true;
        }
        into.add(seconds, bare, answered() - accessesBefore, processorSeconds() - processorBefore);
    };
    auto none = [] { return 0.0; };
    Taken bare, opensFloor, floor, held;
    std::map<es::AnswerReason, std::uint64_t> reasons;
    for (int round = 0; round < rounds && !failed; ++round) {
        // No listener: the rules lifted, and nobody's mark left on the filesystem.
        protect(*ext, 0, ESProtectionRules::off());
        const Marks lifted = awaitMarks(marked, [](const Marks& m) { return m.count == 0; }, kWait);
        if (!awaitIdle(kWait)) std::printf("note: the extension still busy %d s after its rules were lifted\n", int(kWait.count()));
        if (const Marks others = marksOn(marked, true); lifted.count > 0 || others.count > 0) {
            std::printf("round failed: %d marks on the filesystem with no listener expected, held by %s\n",
                        others.count, others.holders.c_str());
            failed = true;
        }
        measure(bare, "tree read, no listener", 0, none);
        const double alone = bare.seconds.back();
        {
            // The kernel's floor: the extension's marks, answered at once. The opens first,
            // then the opens and the reads.
            TrivialResponder folders(tree.folders(), FAN_MARK_INODE, FAN_OPEN_PERM | FAN_ONDIR);
            TrivialResponder files(tree.files(), FAN_MARK_INODE, FAN_OPEN_PERM);
            if (!folders.ok() || !files.ok()) {
                std::printf("round failed: the floor's marks: %s%s\n", folders.error().c_str(), files.error().c_str());
                return 1;
            }
            auto opens = [&] { return static_cast<double>(folders.answered() + files.answered()); };
            measure(opensFloor, "tree read, allow-all responder to the opens", alone, opens);
            TrivialResponder content(tree.files(), FAN_MARK_INODE, kPreAccess, FAN_CLASS_PRE_CONTENT);
            if (!content.ok()) {
                std::printf("round failed: the floor's marks: %s\n", content.error().c_str());
                return 1;
            }
            measure(floor, "tree read, allow-all responder", alone,
                    [&] { return opens() + static_cast<double>(content.answered()); });
        }

        // The extension's marks back, the tool running: every file's reads held again.
        if (!protect(*ext, 0, protectedRules(tree.zone()))) {
            std::printf("round failed: the folder could not be protected again\n");
            return 1;
        }
        const Silence loud = awaitSilence(tree.mountPoint(), kWait, [](const Silence& s) { return s.settled(); });
        const Marks back = awaitMarks(marked, [](const Marks& m) { return m.preContent >= kTreeFiles; }, kWait);
        if (!awaitIdle(kWait)) std::printf("note: the extension still busy %d s after its rules came back\n", int(kWait.count()));
        if (!run.running() || !loud.settled() || back.preContent < kTreeFiles) {
            std::printf("round failed: with the tool running, %s, %d of %d files' reads held\n", loud.said().c_str(),
                        back.preContent, kTreeFiles);
            failed = true;
        }
        const auto before = answersOf(*ext);
        measure(held, "tree read, extension with a tool running", alone, [&] {
            double n = 0;
            for (const auto& [reason, count] : answersOf(*ext)) n += static_cast<double>(count);
            return n;
        });
        for (const auto& [reason, n] : answersOf(*ext)) reasons[reason] += n - (before.contains(reason) ? before.at(reason) : 0);
    }
    run.stop();
    ext->stop();

    auto us = [](double seconds) { return seconds * 1e6 / kTreeFiles; };
    std::printf("every file of a %d-file protected tree on ext4 read by an ordinary process (open, reads of %zu "
                "bytes to the end, close; files of %zu bytes; the fastest of %d passes; medians of %d rounds):\n",
                kTreeFiles, kChunk, kFileSize, kPasses, rounds);
    auto row = [&](const char* what, const Taken& t, std::optional<double> goal) {
        std::printf("  %-38s %8.2f us/file", what, us(median(t.seconds)));
        if (!t.ratio.empty()) std::printf("  ratio %5.2f", median(t.ratio));
        if (goal) std::printf(" (goal <= %.2f) %s", *goal, median(t.ratio) <= *goal ? "met" : "NOT MET");
        if (median(t.perFile) > 0)
            std::printf("\n  %-38s %8.2f accesses answered per file, %.2f us of processor time each", "",
                        median(t.perFile), median(t.processorPerAccess) * 1e6);
        std::printf("\n");
    };
    row("no listener:", bare, std::nullopt);
    row("allow-all responder, opens only:", opensFloor, std::nullopt);
    row("allow-all responder, opens and reads:", floor, std::nullopt);
    row("extension, an AI tool running:", held, kGoal);
    std::printf("  the extension's answers by reason, per file:");
    for (const auto& [reason, n] : reasons)
        if (n > 0)
            std::printf(" %s %.2f", std::string(es::rawValue(reason)).c_str(),
                        static_cast<double>(n) / (static_cast<double>(kTreeFiles) * kPasses * rounds));
    // What one access held costs the reader at the least: the floor's time over no listener's,
    // per access it answered.
    const double perAccess = (median(floor.seconds) - median(bare.seconds)) * 1e6 /
                             std::max(1.0, median(floor.perFile) * kTreeFiles);
    std::printf("\n  one access held costs the reader %.2f us at the least (the allow-all responder's)\n", perAccess);
    return failed ? 1 : 0;
}

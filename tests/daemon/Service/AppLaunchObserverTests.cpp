/*
 * Checks how launches and stops of catalogued programs become activity records. One test hands
 * running applications straight to the observer, one asks the catalogue matcher alone which
 * identifier a Linux identity stands for, and one starts a real child process and lets the
 * observer find it through its launch sources. Where an observer is built, a ManualScheduler is
 * both its queue and its clock, so the test moves time with advance, and records come back through
 * the add callback into a vector that the assertions read.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/daemon/Service/RecordWords.hpp"
#include "daemon/Service/AppLaunchObserver.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "DaemonTestSupport.hpp"

extern char** environ;

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using applaunch::AppScope;
using applaunch::LaunchIdentity;

TEST(AppLaunchObserver, ACataloguedAppGivesOneRecordPerLaunchAndTermination) {
    auto loop = std::make_shared<ManualScheduler>();
    std::vector<ActivityEventRecord> added;
    test::LogCapture logs;
    // The sources stay at their defaults here, as events are given by hand through handle; true
    // stands for a launch and false for a termination.
    AppLaunchObserver observer({.queue = loop,
                                .clock = loop->clock(),
                                .add = [&](const ActivityEventRecord& r) { added.push_back(r); },
                                .match = AppLaunchObserver::catalogueMatch,
                                .sources = {}});
    EXPECT_TRUE(logs.contains("[activity.app-launch] observer prêt (didLaunch + didTerminate)"));

    applaunch::RunningApplication claude{40, "com.anthropic.claudefordesktop", "", "/opt/Claude/claude-desktop",
                                         "claude-desktop", std::nullopt};
    observer.handle(claude, true);
    loop->advance(Seconds(1));
    observer.handle(claude, false);
    ASSERT_EQ(added.size(), 2u);
    const auto& launch = added[0];
    EXPECT_EQ(launch.appName, "Claude Desktop");
    EXPECT_EQ(launch.target, "Claude Desktop");
    EXPECT_EQ(launch.appIconSymbol, "bubble.left.and.bubble.right.fill");
    EXPECT_EQ(launch.bundleIdentifier, "com.anthropic.claudefordesktop");
    EXPECT_EQ(launch.kindRaw, "Exécution process");
    EXPECT_EQ(launch.severityRaw, "info");
    EXPECT_EQ(test::words(launch), "Lancement de Claude Desktop");
    // The launch was handled before the clock moved by one second, so its time is one less than
    // now: the record carries the moment of the event, not that of the check.
    EXPECT_EQ(launch.timestamp, loop->wallNow() - 1);
    EXPECT_EQ(test::words(added[1]), "Arrêt de Claude Desktop");

    // Exact identifiers only; none at all gives nothing.
    applaunch::RunningApplication other = claude;
    other.bundleIdentifier = "COM.ANTHROPIC.CLAUDEFORDESKTOP";
    observer.handle(other, true);
    other.bundleIdentifier = std::nullopt;
    observer.handle(other, true);
    EXPECT_EQ(added.size(), 2u);
}

// Each case fills only some of executable path, desktop id and unit scope, to show which of them
// is enough for a match by itself. The path counts by its last component: /opt/Cursor/cursor
// matches while /opt/Cursor/Cursor does not.
TEST(AppLaunchObserver, LinuxNamesOfCataloguedApps) {
    auto scope = [](const char* unit) { return applaunch::parseAppUnit(unit); };
    struct Case {
        LaunchIdentity identity;
        std::optional<std::string> identifier;
    };
    const Case cases[] = {
        {{"/usr/share/code/code", std::nullopt, std::nullopt}, "com.microsoft.VSCode"},
        {{"", "code", scope("app-gnome-code-12.scope")}, "com.microsoft.VSCode"},
        {{"", "com.visualstudio.code", scope("app-flatpak-com.visualstudio.code-12.scope")}, "com.microsoft.VSCode"},
        {{"", std::nullopt, scope("snap.code.code-0b1c7c6a-9f0e-4c3b-9a51-6d2f3e4a5b6c.scope")},
         "com.microsoft.VSCode"},
        {{"/opt/Cursor/cursor", std::nullopt, std::nullopt}, "com.todesktop.230313mzl4w4u92"},
        {{"/usr/bin/true", "cursor", std::nullopt}, "com.todesktop.230313mzl4w4u92"},
        {{"/opt/Claude/claude-desktop", std::nullopt, std::nullopt}, "com.anthropic.claudefordesktop"},
        // Exact names: other case, other names and the command-line tools are not apps here.
        {{"/opt/Cursor/Cursor", std::nullopt, std::nullopt}, std::nullopt},
        {{"/usr/bin/code-insiders-x", "Code", std::nullopt}, std::nullopt},
        {{"/home/u/.local/bin/claude", std::nullopt, std::nullopt}, std::nullopt},
        {{"", std::nullopt, scope("snap.cursor-x.app-0b1c7c6a-9f0e-4c3b-9a51-6d2f3e4a5b6c.scope")}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity.executablePath + " " + c.identity.desktopId.value_or("-"));
        auto entry = AppLaunchObserver::catalogueMatch(c.identity);
        // No entry and an entry are both turned into an optional string, so cases that must not
        // match compare with nullopt in the same line.
        EXPECT_EQ(entry ? std::optional(entry->bundleIdentifier) : std::nullopt, c.identifier);
    }
}

// A catalogued program installed with a desktop entry, started as the desktop would and
// stopped: one launch and one stop in the journal, whatever its helpers do.
TEST(AppLaunchObserver, ACataloguedProgramStartedAndStoppedIsJournaledOnce) {
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder; whatever an earlier process with the same id left is removed first.
    const fs::path root = fs::temp_directory_path() / ("launch-observer-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "applications");
    fs::create_directories(root / "opt");
    // The copy has to be called cursor, since that file name is what the catalogue knows.
    const std::string exe = (root / "opt" / "cursor").string();
    fs::copy_file(QUORRIN_LAUNCH_STANDIN, exe);
    // The stream is a temporary, closed at the end of this statement, so the entry is completely
    // on disk before the observer is built.
    std::ofstream(root / "applications" / "cursor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Cursor\nExec=" << exe << " %F\n";

    auto loop = std::make_shared<ManualScheduler>();
    std::mutex lock;
    std::vector<ActivityEventRecord> added;
    // Takes the lock itself, and std::mutex is not recursive: don't call it while holding the
    // lock, as the end of this test does.
    auto count = [&] {
        std::lock_guard g(lock);
        return added.size();
    };
    applaunch::LaunchSources sources;
    sources.applicationFolders = {(root / "applications").string()};
    sources.user = ::getuid();
    AppLaunchObserver observer({.queue = loop,
                                .clock = loop->clock(),
                                .add =
                                    [&](const ActivityEventRecord& r) {
                                        std::lock_guard g(lock);
                                        added.push_back(r);
                                    },
                                .match = AppLaunchObserver::catalogueMatch,
                                .sources = sources});
    // Waits for n records, then goes on a little so that an extra one would show. The first loop
    // lasts at most 1200 rounds of 50 ms, about 60 s of real time and 120 s on the scheduler; the
    // second adds 30 rounds, 3 s on the scheduler. Running out of rounds is not reported here: the
    // size assertion at the end does that.
    auto runUntil = [&](std::size_t n) {
        for (int i = 0; i < 1200 && count() < n; ++i) {
            loop->advance(Seconds(0.1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int i = 0; i < 30; ++i) {  // and a while longer, for what must not come
            loop->advance(Seconds(0.1));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };

    // posix_spawn wants a null-terminated array of non-const pointers; exe must outlive it, as the
    // first one points into that string.
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("6"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // The launch has to be recorded before the signal is sent, otherwise the program could be gone
    // before it was ever seen.
    runUntil(1);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now. Without waitpid it would stay in the process table as a
    // zombie, and its id would still exist.
    runUntil(2);
    // Removed before the assertions, since a failing ASSERT_EQ leaves the test at once.
    fs::remove_all(root);

    std::lock_guard g(lock);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(test::words(added[0]), "Lancement de Cursor");
    EXPECT_EQ(added[0].bundleIdentifier, "com.todesktop.230313mzl4w4u92");
    EXPECT_EQ(test::words(added[1]), "Arrêt de Cursor");
    EXPECT_EQ(added[1].kindRaw, "Exécution process");
}

}  // namespace
}  // namespace quorrin

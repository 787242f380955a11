#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/applaunch/AppLaunchMonitor.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "platform/process/ProcessTable.hpp"

extern char** environ;

namespace quorrin::applaunch {
namespace {

namespace fs = std::filesystem;
const std::string kApps = std::string(QUORRIN_FIXTURES) + "/daemon/apps";

TEST(AppLaunchBundle, ExecutableMustLieDirectlyInContentsMacOS) {
    EXPECT_EQ(bundleOfExecutable("/Applications/Claude.app/Contents/MacOS/Claude"), "/Applications/Claude.app");
    EXPECT_EQ(bundleOfExecutable("/Applications/Claude.app/Contents/MacOS/sub/Claude"), std::nullopt);
    EXPECT_EQ(bundleOfExecutable("/Applications/Claude.app/Contents/Resources/Claude"), std::nullopt);
    EXPECT_EQ(bundleOfExecutable("/usr/bin/python3"), std::nullopt);
    EXPECT_EQ(bundleOfExecutable("/Contents/MacOS/x"), std::nullopt);

    auto facts = readBundleFacts(kApps + "/Claude.app");
    EXPECT_EQ(facts.identifier, "com.anthropic.claudefordesktop");
    EXPECT_EQ(facts.name, "Claude");
    EXPECT_EQ(readBundleFacts(kApps + "/NoId.app").identifier, std::nullopt);
    EXPECT_EQ(readBundleFacts(kApps + "/Missing.app").identifier, std::nullopt);
}

struct Seen {
    std::vector<RunningApplication> launched, ended;
};

TEST(AppLaunchMonitor, ReportsLaunchesAndEndsAfterTheBaselineOfThisUserOnly) {
    auto table = std::make_shared<ProcessTable>();
    auto queue = std::make_shared<ManualScheduler>();
    const uid_t me = 501, other = 502;
    table->add(10, 1, kApps + "/Claude.app/Contents/MacOS/Claude", {}, me, 100);  // already running
    Seen seen;
    AppLaunchMonitor monitor(
        table, queue, [&](const RunningApplication& a) { seen.launched.push_back(a); },
        [&](const RunningApplication& a) { seen.ended.push_back(a); }, {.pollInterval = Seconds(1), .user = me});
    monitor.start();
    EXPECT_TRUE(seen.launched.empty());
    ASSERT_EQ(monitor.runningApplications().size(), 1u);

    table->add(11, 1, kApps + "/NoId.app/Contents/MacOS/NoId", {}, me, 200);
    table->add(12, 1, kApps + "/Claude.app/Contents/MacOS/Claude", {}, other, 300);  // another user
    table->add(13, 1, "/usr/bin/python3", {}, me, 400);                               // not in a bundle
    queue->advance(Seconds(1));
    ASSERT_EQ(seen.launched.size(), 1u);
    EXPECT_EQ(seen.launched[0].pid, 11);
    EXPECT_EQ(seen.launched[0].bundleIdentifier, std::nullopt);
    EXPECT_EQ(seen.launched[0].localizedName, "NoId");

    // Pid 10 ends and its number is reused by a new run of the same app.
    table->add(10, 1, kApps + "/Claude.app/Contents/MacOS/Claude", {}, me, 500);
    queue->advance(Seconds(1));
    ASSERT_EQ(seen.ended.size(), 1u);
    EXPECT_EQ(seen.ended[0].bundleIdentifier, "com.anthropic.claudefordesktop");
    ASSERT_EQ(seen.launched.size(), 2u);
    EXPECT_EQ(seen.launched[1].pid, 10);
    EXPECT_EQ(seen.launched[1].bundlePath, kApps + "/Claude.app");

    monitor.stop();
    table->remove(11);
    queue->advance(Seconds(5));
    EXPECT_EQ(seen.ended.size(), 1u);
}

TEST(AppLaunchMonitor, SeesARealProcessStartedFromABundle) {
    fs::path bundle = fs::temp_directory_path() / ("applaunch-" + std::to_string(::getpid())) / "Claude.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    fs::copy_file(kApps + "/Claude.app/Contents/Info.plist", bundle / "Contents" / "Info.plist");
    fs::copy_file("/bin/sleep", bundle / "Contents" / "MacOS" / "Claude");

    Seen seen;
    AppLaunchMonitor monitor(
        ProcessInfo::live(), nullptr, [&](const RunningApplication& a) { seen.launched.push_back(a); },
        [&](const RunningApplication& a) { seen.ended.push_back(a); });
    monitor.poll();

    std::string exe = (bundle / "Contents" / "MacOS" / "Claude").string();
    char* argv[] = {exe.data(), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    monitor.poll();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    monitor.poll();
    fs::remove_all(bundle.parent_path());

    auto mine = [&](const std::vector<RunningApplication>& list) {
        for (const auto& a : list)
            if (a.pid == pid) return a;
        return RunningApplication{};
    };
    EXPECT_EQ(mine(seen.launched).bundleIdentifier, "com.anthropic.claudefordesktop");
    EXPECT_EQ(mine(seen.launched).executablePath, exe);
    EXPECT_EQ(mine(seen.ended).pid, pid);
}

}  // namespace
}  // namespace quorrin::applaunch

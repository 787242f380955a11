// App launches told by the kernel's own control groups: a scratch app scope in the unified
// hierarchy, a program moved into it, and the kernel saying when the scope is populated and
// when it is not. Needs root (it makes control groups); skipped elsewhere.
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

#include "platform/applaunch/AppLaunchMonitor.hpp"
#include "platform/core/ManualScheduler.hpp"

// Takes a launch monitor through one full cycle: an empty scope directory, a real process moved
// into it, then that process killed. The monitor gets a ManualScheduler, so the test must step its
// queue by hand while real time passes for the kernel. The callbacks append to two vectors under
// one mutex, and exact counts are checked only after the monitor has stopped.
extern char** environ;

namespace quorrin::applaunch {
namespace {

namespace fs = std::filesystem;

TEST(AppScopeEndToEnd, AScopeOfTheKernelsCgroupTreeGivesOneLaunchAndOneTermination) {
    auto hierarchy = LaunchSources::unifiedHierarchy();
    if (::geteuid() != 0 || !hierarchy) GTEST_SKIP() << "needs root and the unified cgroup hierarchy";
    const fs::path base = fs::path(*hierarchy) / ("quorrin-launch-test-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(base / "app.slice", ec);
    if (ec) GTEST_SKIP() << "no control group can be made here: " << ec.message();
    const fs::path scratch = fs::temp_directory_path() / ("app-scope-e2e-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const std::string exe = (scratch / "cursor").string();
    // A copy of sleep under this name gives a long-lived process whose path ends in "/cursor",
    // which the resolver below accepts.
    fs::copy_file("/bin/sleep", exe);

    auto queue = std::make_shared<ManualScheduler>();
    std::mutex lock;
    std::vector<RunningApplication> launched, ended;
    // Takes the lock itself, so it must not be called with the lock held: std::mutex is not
    // recursive.
    auto count = [&](const std::vector<RunningApplication>& v) {
        std::lock_guard g(lock);
        return v.size();
    };
    LaunchSources sources;
    sources.scopeFolders = {base.string(), (base / "app.slice").string()};
    sources.user = ::getuid();
    auto monitor = AppLaunchMonitor::create(
        queue,
        [](const LaunchIdentity& id) -> std::optional<std::string> {
            if (id.desktopId == "cursor" || id.executablePath.ends_with("/cursor")) return "cursor-app";
            return std::nullopt;
        },
        [&](const RunningApplication& a) {
            std::lock_guard g(lock);
            launched.push_back(a);
        },
        [&](const RunningApplication& a) {
            std::lock_guard g(lock);
            ended.push_back(a);
        },
        sources);
    ASSERT_TRUE(monitor->start());
    ASSERT_TRUE(monitor->watchesScopes());
    // Each round moves the scheduler 0.1 s and really sleeps 50 ms: 20 rounds are 2 s of queue
    // time over at least 1 s. A condition that stays false uses up every round, which makes a
    // plain settling wait.
    auto run = [&](auto done, int rounds) {
        for (int i = 0; i < rounds && !done(); ++i) {
            queue->advance(Seconds(0.1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };

    const fs::path scope = base / "app.slice" / "app-gnome-cursor-7.scope";
    fs::create_directory(scope);
    run([] { return false; }, 20);
    EXPECT_EQ(count(launched), 0u);  // an empty scope is no app yet
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("60"), nullptr};
    pid_t app = 0;
    ASSERT_EQ(::posix_spawn(&app, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // The temporary stream closes at the end of the statement, so the pid is written before the
    // wait begins.
    std::ofstream(scope / "cgroup.procs") << app << "\n";
    run([&] { return count(launched) >= 1; }, 1200);
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    run([&] { return count(ended) >= 1; }, 1200);
    // Leaves time for a duplicate report to show up before the counts are checked.
    run([] { return false; }, 20);
    monitor->stop();
    // Children go before parents, and after the process is reaped: a control group with child
    // groups or live processes cannot be removed.
    for (const auto& dir : {scope, base / "app.slice", base}) ::rmdir(dir.c_str());
    fs::remove_all(scratch);

    std::lock_guard g(lock);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(ended.size(), 1u);
    ASSERT_TRUE(launched[0].identity && launched[0].identity->scope);
    EXPECT_EQ(launched[0].identity->scope->unit, "app-gnome-cursor-7.scope");
    // The id is the unit name without its "app-gnome-" prefix and "-7.scope" ending.
    EXPECT_EQ(launched[0].identity->scope->desktopId, "cursor");
}

}  // namespace
}  // namespace quorrin::applaunch

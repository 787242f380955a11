/*
 * Tests how the daemon is restarted after an update and how a running daemon is compared with the
 * app. A restart first calls restartProcess, then pings until a process with a different PID
 * answers or the time is up. Pings follow a script and run on a manual scheduler whose clock moves
 * only when advanced, so waits of many seconds take no real time. The last test compares build and
 * executable path without restarting anything.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "app/Services/DaemonUpdater.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using RestartOutcome = DaemonUpdater::Outcome;

// The defaults equal the version and build that environment() gives the app, so a plain ping(pid)
// describes an up-to-date daemon.
DaemonPing ping(std::int64_t pid, std::optional<std::string> build = "7") {
    DaemonPing p;
    p.version = "1.2";
    p.build = std::move(build);
    p.pid = pid;
    return p;
}

class DaemonUpdaterTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // Each ping answers after `pingLatency` with the next scripted result (the last one repeats).
    std::deque<DaemonUpdater::PingResult> pings;
    double pingLatency = 0.1;
    int pingCount = 0;
    std::vector<std::optional<std::int64_t>> restarts;
    std::optional<std::string> restartFailure;

    DaemonUpdater::Environment environment() {
        DaemonUpdater::Environment e;
        e.appVersion = "1.2";
        e.appBuild = "7";
        e.daemonPath = "/Applications/Quorrin.app/Contents/MacOS/QuorrinDaemon";
        e.scheduler = scheduler;
        e.clock = scheduler->clock();
        e.ping = [this](std::function<void(DaemonUpdater::PingResult)> done) {
            ++pingCount;
            // The last entry is copied but not removed, so the updater can ping any number of
            // times. A test must script at least one result before a ping, as back() on an empty
            // deque is undefined.
            auto result = pings.size() > 1 ? pings.front() : pings.back();
            if (pings.size() > 1) pings.pop_front();
            scheduler->after(Seconds(pingLatency), [done, result] { done(result); });
        };
        // Answers within the call. An empty restartFailure means the restart worked; a text means
        // it was refused.
        e.restartProcess = [this](std::optional<std::int64_t> previous, auto done) {
            restarts.push_back(previous);
            done(restartFailure);
        };
        return e;
    }

    // Runs a whole restart in virtual time. runFor has to reach past the last expected answer,
    // because an outcome that has not arrived by then is returned as empty.
    std::optional<RestartOutcome> restart(std::optional<std::int64_t> previous, double timeout, double runFor = 60) {
        DaemonUpdater updater(environment());
        std::optional<RestartOutcome> outcome;
        updater.restart(previous, timeout, [&](RestartOutcome o) { outcome = o; });
        scheduler->advance(Seconds(runFor));
        return outcome;
    }
};

TEST_F(DaemonUpdaterTest, RestartsThenWaitsForANewProcess) {
    // No reply and the old PID 100 both mean "not yet", so pinging goes on until 200 appears:
    // three pings in total.
    pings = {std::unexpected(XPCClientError::noReply()), ping(100), ping(200)};
    auto outcome = restart(100, 20);
    EXPECT_EQ(outcome, RestartOutcome::restarted(ping(200)));
    EXPECT_EQ(restarts, (std::vector<std::optional<std::int64_t>>{100}));
    EXPECT_EQ(pingCount, 3);
}

TEST_F(DaemonUpdaterTest, OldProcessUntilTheDeadlineGivesNoAnswer) {
    pings = {ping(100)};
    pingLatency = 0;
    auto outcome = restart(100, 2);
    EXPECT_EQ(outcome, RestartOutcome::noAnswer());
    EXPECT_EQ(pingCount, 4);  // at 0, 0.5, 1.0 and 1.5 seconds; none starts at 2
}

TEST_F(DaemonUpdaterTest, AnAttemptStartedBeforeTheDeadlineIsAwaited) {
    pings = {ping(100), ping(300)};
    pingLatency = 14;  // the second ping starts at 14.5 s and answers at 28.5 s
    // The first answer, the old PID at 14 s, leads to a retry half a second later. 14.5 is below
    // the limit of 20, so that ping may start, and its answer counts although it comes after the
    // deadline. The 60 s run covers it.
    auto outcome = restart(100, 20);
    EXPECT_EQ(outcome, RestartOutcome::restarted(ping(300)));
}

TEST_F(DaemonUpdaterTest, ARefusedRestartPingsNothing) {
    pings = {ping(200)};
    restartFailure = "Le processus 100 ne s'est pas arrêté.";
    EXPECT_EQ(restart(100, 20), RestartOutcome::launchctlFailed("Le processus 100 ne s'est pas arrêté."));
    // The refusal ends the attempt, so a daemon that happens to answer is not mistaken for a
    // restarted one.
    EXPECT_EQ(pingCount, 0);
}

TEST_F(DaemonUpdaterTest, WaitWithoutPreviousPIDOrTime) {
    pings = {ping(100)};
    DaemonUpdater updater(environment());
    std::optional<std::optional<DaemonPing>> got;
    // With no previous PID to compare against, the first process that answers is accepted.
    updater.waitForNewProcess(std::nullopt, 20, [&](auto p) { got = p; });
    scheduler->advance(Seconds(1));
    EXPECT_EQ(got, std::optional<std::optional<DaemonPing>>(ping(100)));

    got.reset();
    // With no time left the answer comes within the call, without advancing the scheduler, and it
    // is empty even though a daemon would reply.
    updater.waitForNewProcess(std::nullopt, 0, [&](auto p) { got = p; });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_EQ(restart(100, -1), RestartOutcome::noAnswer());
}

TEST_F(DaemonUpdaterTest, Freshness) {
    test::TempDir dir;
    const std::string bundle = dir / "Quorrin.app";
    test::writeFile(bundle + "/Contents/MacOS/QuorrinDaemon", "");
    // A second path to the same executable, for the check that links are resolved before paths are
    // compared.
    std::filesystem::create_symlink(bundle + "/Contents/MacOS/QuorrinDaemon", dir / "link");
    auto env = environment();
    env.daemonPath = bundle + "/Contents/MacOS/QuorrinDaemon";
    DaemonUpdater updater(env);
    auto p = ping(1);
    EXPECT_EQ(updater.freshness(p), DaemonFreshness::current);
    p.executablePath = dir / "link";
    EXPECT_EQ(updater.freshness(p), DaemonFreshness::current);
    // An empty path gives no ground to call the daemon misplaced, so only the build decides: 6
    // against the app's 7 is outdated.
    p.executablePath = "";
    p.build = "6";
    EXPECT_EQ(updater.freshness(p), DaemonFreshness::outdated);
    // The build matches again, but the executable belongs to another bundle, and that alone makes
    // it elsewhere.
    p.executablePath = "/Other/Quorrin.app/Contents/MacOS/QuorrinDaemon";
    p.build = "7";
    EXPECT_EQ(updater.freshness(p), DaemonFreshness::elsewhere);

    // Without a build of its own the app has nothing to compare with, so the result is empty and
    // not a guess.
    env.appBuild.reset();
    EXPECT_EQ(DaemonUpdater(env).freshness(ping(1)), std::nullopt);
}

}  // namespace
}  // namespace quorrin

// Pings and the once-per-run repairs of the daemon: re-registration after an update, the
// new service definition, the automatic restart, and the user's restart.
#include "tests/app/AppState/AppStateHarness.hpp"

namespace quorrin {
namespace {

using Outcome = DaemonUpdater::Outcome;

// The repairs act only for a user who went through the first-run wizard.
class SelfRepairTest : public test::AppStateTest {
protected:
    SelfRepairTest() { defaults->set("Quorrin.hasOnboarded", PlistValue(true)); }
};

XPCDaemonClient::Result<DaemonPing> timeoutFailure() { return std::unexpected(XPCClientError::timeout()); }
XPCDaemonClient::Result<DaemonPing> noReply() { return std::unexpected(XPCClientError::noReply()); }

TEST_F(SelfRepairTest, AfterAnUpdateTheSecondFailedPingInARowReRegistersOnce) {
    script->buildChanged = true;
    auto state = make();
    auto ping = [&](XPCDaemonClient::Result<DaemonPing> result) {
        script->pings = {result};
        state->refreshFullDiskAccess();
        drain();
    };
    ping(noReply());
    EXPECT_EQ(script->reRegistrations, 0);
    ping(test::ping());  // an answer in between starts the count again
    ping(noReply());
    EXPECT_EQ(script->reRegistrations, 0);
    ping(noReply());
    EXPECT_EQ(script->reRegistrations, 1);
    ping(noReply());
    ping(noReply());
    EXPECT_EQ(script->reRegistrations, 1);
}

TEST_F(SelfRepairTest, NoReRegistrationWithoutAnUpdateOrForADemonstrationService) {
    for (bool changed : {false, true}) {
        script->buildChanged = changed;
        script->realDaemon = !changed;  // either no update, or no real daemon
        auto state = make();
        for (int i = 0; i < 3; ++i) {
            state->refreshFullDiskAccess();
            drain();
        }
        EXPECT_EQ(script->reRegistrations, 0);
    }
}

TEST_F(SelfRepairTest, OneTimeOutAfterAnAnswerIsForgivenTheNextIsNot) {
    script->buildChanged = true;
    auto state = make();
    script->pings = {test::ping(5), timeoutFailure()};
    state->refreshFullDiskAccess();
    state->refreshFullDiskAccess();
    drain();
    // Forgiven: the last ping stays and nothing is counted.
    ASSERT_TRUE(state->daemonPing());
    EXPECT_EQ(state->fdaStatus(), FullDiskAccessStatus::granted);

    script->pings = {timeoutFailure(), noReply()};
    state->refreshFullDiskAccess();
    EXPECT_FALSE(state->daemonPing());
    EXPECT_FALSE(state->daemonFreshness());
    EXPECT_EQ(state->fdaStatus(), FullDiskAccessStatus::undetermined);
    state->refreshFullDiskAccess();
    drain();
    EXPECT_EQ(script->reRegistrations, 1);  // the unforgiven time-out counted as the first failure

    // A time-out without an earlier answer is never forgiven.
    auto fresh = make();
    script->pings = {timeoutFailure()};
    fresh->refreshFullDiskAccess();
    EXPECT_FALSE(fresh->daemonPing());
}

TEST_F(SelfRepairTest, AnOldServiceDefinitionIsReplacedOnceAndConsumesTheAutomaticRestart) {
    script->definitionCurrent = false;
    script->freshness = DaemonFreshness::outdated;
    script->waitAnswer = std::nullopt;
    auto state = make();
    script->pings = {test::ping(41)};
    state->refreshFullDiskAccess();
    EXPECT_FALSE(state->isRestartingDaemon());  // the repair starts in a later turn
    drain();

    EXPECT_EQ(script->reRegistrations, 1);
    ASSERT_EQ(script->waits.size(), 1u);
    EXPECT_EQ(script->waits[0], 41);
    EXPECT_EQ(state->daemonRestartProblem(), "Le service en arrière-plan n'a pas répondu après le redémarrage.");
    EXPECT_FALSE(state->isRestartingDaemon());
    EXPECT_EQ(service->snapshotCalls, 1);  // its own refresh

    // Later outdated pings restart nothing and define nothing again.
    for (int i = 0; i < 2; ++i) {
        script->pings = {test::ping(42)};
        state->refreshFullDiskAccess();
        drain();
    }
    EXPECT_EQ(script->reRegistrations, 1);
    EXPECT_TRUE(script->restarts.empty());
    // A later successful ping does not clear the problem.
    EXPECT_TRUE(state->daemonRestartProblem());
}

TEST_F(SelfRepairTest, TheNewDefinitionAppliesTheNewDaemonsPing) {
    script->definitionCurrent = false;
    script->freshness = DaemonFreshness::elsewhere;
    script->waitAnswer = test::ping(99);
    auto state = make();
    script->pings = {test::ping(41), test::ping(99)};  // the second answers the repair's refresh
    state->refreshFullDiskAccess();
    drain();
    EXPECT_EQ(script->waits.size(), 1u);
    ASSERT_TRUE(state->daemonPing());
    EXPECT_EQ(state->daemonPing()->pid, 99);
    EXPECT_FALSE(state->daemonRestartProblem());
}

// A daemon of this very build that answers is kept: the new definition is handed over
// without stopping it, once, and nothing waits for another process.
TEST_F(SelfRepairTest, TheNewDefinitionKeepsAnAnsweringDaemonOfThisBuild) {
    script->definitionCurrent = false;
    script->freshness = DaemonFreshness::current;
    auto state = make();
    for (int i = 0; i < 3; ++i) {
        script->pings = {test::ping(41)};
        state->refreshFullDiskAccess();
        drain();
    }
    EXPECT_EQ(script->registrations, 1);
    EXPECT_EQ(script->reRegistrations, 0);
    EXPECT_TRUE(script->waits.empty());
    EXPECT_TRUE(script->restarts.empty());
    ASSERT_TRUE(state->daemonPing());
    EXPECT_EQ(state->daemonPing()->pid, 41);
    EXPECT_FALSE(state->isRestartingDaemon());
    EXPECT_FALSE(state->daemonRestartProblem());
}

TEST_F(SelfRepairTest, AnOutdatedDaemonIsRestartedOnceAndAStillOutdatedOneIsReported) {
    script->freshness = DaemonFreshness::outdated;
    script->restartOutcomes = {Outcome::restarted(test::ping(8))};
    auto state = make();
    script->pings = {test::ping(7), test::ping(8)};  // the second answers the restart's refresh
    state->refreshFullDiskAccess();
    drain();
    ASSERT_EQ(script->restarts.size(), 1u);
    EXPECT_EQ(script->restarts[0], 7);
    ASSERT_TRUE(state->daemonPing());
    EXPECT_EQ(state->daemonPing()->pid, 8);
    EXPECT_EQ(state->daemonRestartProblem(),
              "Le service en arrière-plan a redémarré, mais il exécute encore une version plus ancienne que l'app.");
    EXPECT_FALSE(state->isRestartingDaemon());

    script->pings = {test::ping(8), test::ping(8)};
    state->refreshFullDiskAccess();
    drain();
    EXPECT_EQ(script->restarts.size(), 1u);
}

TEST_F(SelfRepairTest, ADaemonElsewhereOrAStubIsNeverRestartedAutomatically) {
    script->freshness = DaemonFreshness::elsewhere;
    auto state = make();
    state->refreshFullDiskAccess();
    script->pings = {test::ping()};
    state->refreshFullDiskAccess();
    drain();
    EXPECT_TRUE(script->restarts.empty());

    script->freshness = DaemonFreshness::outdated;
    script->realDaemon = false;
    script->definitionCurrent = false;
    auto demo = make();
    script->pings = {test::ping()};
    demo->refreshFullDiskAccess();
    drain();
    EXPECT_TRUE(script->restarts.empty());
    EXPECT_EQ(script->reRegistrations, 0);
}

TEST_F(SelfRepairTest, TheUsersRestartReportsEachOutcome) {
    struct Case {
        Outcome outcome;
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases{
        {Outcome::restarted(test::ping(3)), std::nullopt},
        {Outcome::noAnswer(), "Le service en arrière-plan n'a pas répondu après le redémarrage."},
        {Outcome::launchctlFailed("Operation not permitted %@"),
         "Le système a refusé le redémarrage : Operation not permitted %@"},
    };
    for (const auto& c : cases) {
        auto state = make();
        script->restartOutcomes = {c.outcome};
        bool finished = false;
        state->restartDaemon([&] { finished = true; });
        drain();
        EXPECT_TRUE(finished);
        EXPECT_EQ(state->daemonRestartProblem(), c.problem);
        EXPECT_FALSE(state->isRestartingDaemon());
    }
}

TEST_F(SelfRepairTest, ASecondRestartWhileTheFirstWaitsReturnsAtOnce) {
    auto state = make();
    state->restartDaemon();
    EXPECT_TRUE(state->isRestartingDaemon());
    bool second = false;
    state->restartDaemon([&] { second = true; });
    EXPECT_TRUE(second);
    state->applyNewServiceDefinition();
    EXPECT_EQ(script->restarts.size(), 1u);
    EXPECT_EQ(script->reRegistrations, 0);

    // While loading, the restart skips its own refresh.
    script->holdPings = true;
    state->refresh();
    drain();
    const int snapshots = service->snapshotCalls;
    script->pendingRestarts[0](Outcome::noAnswer());
    drain();
    EXPECT_FALSE(state->isRestartingDaemon());
    EXPECT_EQ(service->snapshotCalls, snapshots);
}

}  // namespace
}  // namespace quorrin

namespace quorrin {
namespace {

using test::AppStateTest;

TEST_F(AppStateTest, BeforeTheWizardNothingIsStoppedRestartedOrRegistered) {
    script->buildChanged = true;
    script->definitionCurrent = false;
    script->freshness = DaemonFreshness::outdated;
    auto state = make();
    script->pings = {test::ping(41), std::unexpected(XPCClientError::noReply()), std::unexpected(XPCClientError::noReply()),
                     test::ping(41)};
    for (int i = 0; i < 4; ++i) {
        state->refreshFullDiskAccess();
        drain();
    }
    EXPECT_EQ(script->reRegistrations, 0);
    EXPECT_TRUE(script->restarts.empty());
    EXPECT_TRUE(script->waits.empty());

    // Once the user has been through it, the same run repairs as usual.
    state->completeOnboarding();
    script->pings = {test::ping(41)};
    state->refreshFullDiskAccess();
    drain();
    EXPECT_EQ(script->reRegistrations, 1);
}

}  // namespace
}  // namespace quorrin

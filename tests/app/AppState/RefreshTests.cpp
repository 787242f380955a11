// One refresh pass: status, snapshot with the history cut-off, alert merging, the busy
// daemon, failures, and the quiet pass that changes nothing.
#include "tests/app/AppState/AppStateHarness.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using test::AppStateTest;

// Gives the tests a snapshot in which only events and alerts vary. The app, date, partial scan and
// single rule are fixed, so a test can recognise where a value in the state came from.
DaemonSnapshot snapshotWith(std::vector<ActivityEvent> events, std::vector<SecurityAlert> alerts) {
    DaemonSnapshot s;
    AIApp app;
    app.name = "Claude";
    s.aiApps = {app};
    s.events = std::move(events);
    s.alerts = std::move(alerts);
    s.snapshotDate = 1'700'000'500;
    s.scanStates = {{ScanSource::mcp, ScanState::partial("lent")}};
    s.rules = {Rule{}};  // the stores' lists win over the snapshot's
    return s;
}

TEST_F(AppStateTest, ASuccessfulPassRebuildsTheListsAndPings) {
    script->pings = {test::ping(7)};
    // Two rules here against one in the snapshot, so the final list shows which source was used.
    script->rules = {Rule{}, Rule{}};
    const auto e = test::event(ActivityEvent::Kind::fileRead, "/a", DSStatusKind::info, 1'700'000'100);
    service->snapshot = snapshotWith({e}, {test::alert("A", 1'700'000'100)});
    auto state = make();

    std::vector<bool> loadingWhenAppsChanged;
    QObject::connect(state.get(), &AppState::changed, [&] {
        // Records only the first notification that carries apps, to learn whether the pass was
        // still loading at that moment.
        if (!state->aiApps().empty() && loadingWhenAppsChanged.empty())
            loadingWhenAppsChanged.push_back(state->isLoading());
    });
    refresh(*state);

    // The new lists are announced before the loading mark is lowered.
    EXPECT_EQ(loadingWhenAppsChanged, std::vector<bool>{true});
    EXPECT_FALSE(state->isLoading());
    EXPECT_EQ(service->statusCalls, 2);
    EXPECT_EQ(state->daemonStatus(), DaemonStatus::running);
    EXPECT_EQ(state->aiApps().size(), 1u);
    EXPECT_EQ(state->recentEvents(), std::vector<ActivityEvent>{e});
    ASSERT_EQ(script->merged.size(), 1u);  // the real service's alerts go through the history
    EXPECT_EQ(state->alerts().size(), 1u);
    EXPECT_EQ(state->lastSnapshotAt(), 1'700'000'500);
    EXPECT_EQ(state->scanState(ScanSource::mcp), ScanState::partial("lent"));
    EXPECT_EQ(state->rules(), script->rules);
    EXPECT_EQ(script->dispatched, 1);
    EXPECT_TRUE(state->hasLoadedOnce());
    // The pid is the one given to the scripted ping, so this reading comes from the pass itself.
    EXPECT_EQ(state->daemonPing()->pid, 7);
    EXPECT_EQ(state->fdaStatus(), FullDiskAccessStatus::granted);
}

TEST_F(AppStateTest, DemonstrationAlertsAreNeitherMergedNorFiltered) {
    script->demonstration = true;
    // An alert dated one second after the epoch is older than any reasonable history cut-off, so
    // its survival shows that no filter ran.
    service->snapshot = snapshotWith({}, {test::alert("A", 1)});
    auto state = make();
    refresh(*state);
    EXPECT_TRUE(script->merged.empty());
    EXPECT_EQ(state->alerts().size(), 1u);
}

TEST_F(AppStateTest, ABusyDaemonKeepsTheLastReadingWithoutError) {
    // Even with empty lists the snapshot holds one app, so the comparison after the busy pass is
    // not between two empty lists.
    service->snapshot = snapshotWith({}, {});
    auto state = make();
    refresh(*state);
    const auto apps = state->aiApps();

    service->snapshot = std::unexpected(DaemonServiceError::busy());
    service->statusValue = DaemonStatus::running;
    refresh(*state);
    EXPECT_EQ(state->aiApps(), apps);
    EXPECT_FALSE(state->lastError());
    // One ping for each pass: a busy snapshot does not cut the pass short.
    EXPECT_EQ(script->pingCount, 2);
}

TEST_F(AppStateTest, AFailedSnapshotIsReportedAndTheRestOfThePassStillRuns) {
    service->snapshot = std::unexpected(DaemonServiceError::notConnected());
    service->statusValue = DaemonStatus::error;
    auto state = make();
    refresh(*state);
    EXPECT_EQ(state->lastError(), DaemonServiceError::notConnected().description());
    EXPECT_TRUE(state->hasLoadedOnce());
    // As many status reads as in a successful pass, so the failure skips neither of them.
    EXPECT_EQ(service->statusCalls, 2);
    EXPECT_EQ(script->pingCount, 1);
    EXPECT_FALSE(state->daemonRunning());
    EXPECT_FALSE(state->isLoading());
    // No snapshot has succeeded yet, so there is no date to show.
    EXPECT_FALSE(state->lastSnapshotAt());

    // The next pass starts by clearing the error.
    service->snapshot = snapshotWith({}, {});
    refresh(*state);
    EXPECT_FALSE(state->lastError());
}

TEST_F(AppStateTest, APassAnnouncesItsChangesOnceAndNothingWhenTheDataIsTheSame) {
    // One identical ping for each of the three passes, so only the snapshot can make a difference
    // after the first.
    script->pings = {test::ping(), test::ping(), test::ping()};
    service->snapshot =
        snapshotWith({test::event(ActivityEvent::Kind::fileRead, "/a", DSStatusKind::info, 5)}, {test::alert("A", 5)});
    auto state = make();
    std::vector<bool> loading;
    QObject::connect(state.get(), &AppState::loadingChanged, [&] { loading.push_back(state->isLoading()); });

    // First pass: status, snapshot, ping all bring something new.
    refresh(*state);
    // The status, the lists and the ping all change, yet they are grouped into a single
    // notification.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));

    // Same snapshot, same ping: nothing to announce; the loading marks still come.
    changes = 0;
    refresh(*state);
    EXPECT_EQ(changes, 0);
    // Two marks for each pass, up then down, so two passes give four.
    EXPECT_EQ(loading.size(), 4u);

    // New events and alerts: one notification.
    service->snapshot = snapshotWith({test::event(ActivityEvent::Kind::fileWrite, "/b", DSStatusKind::info, 6)},
                                     {test::alert("B", 6), test::alert("C", 7)});
    refresh(*state);
    EXPECT_EQ(changes, 1);
    // The new alerts replace the list: B and C remain, and A from the earlier passes is gone.
    EXPECT_EQ(state->alerts().size(), 2u);
}

TEST_F(AppStateTest, ARescanAndAPingAnnounceOnceEach) {
    AIApp app;
    app.name = "Cursor";
    service->rescan = std::vector<AIApp>{app};
    auto state = make();
    int loadingMarks = 0;
    QObject::connect(state.get(), &AppState::loadingChanged, [&] { ++loadingMarks; });

    state->rescanAIApps();
    drain();
    EXPECT_EQ(changes, 1);  // the apps and the instant together
    EXPECT_EQ(loadingMarks, 2);

    // The two pings are equal: the first brings something new and raises the count to 1, the
    // second leaves it there.
    script->pings = {test::ping(), test::ping()};
    changes = 0;
    state->refreshFullDiskAccess();
    EXPECT_EQ(changes, 1);
    state->refreshFullDiskAccess();
    EXPECT_EQ(changes, 1);
}

TEST_F(AppStateTest, WritesOutsideAPassStillAnnounceAtOnce) {
    // Held pings keep the pass open, so the test can act in the middle of it.
    script->holdPings = true;
    auto state = make();
    bool finished = false;
    state->refresh([&] { finished = true; });
    drain();  // the pass waits for its ping
    ASSERT_FALSE(finished);
    // Drops whatever was counted so far, leaving only the section change and the end of the pass.
    changes = 0;
    state->setSelectedSection(SidebarSection::rules);
    EXPECT_EQ(changes, 1);
    // Must stop the test on failure, because front() on an empty list is undefined.
    ASSERT_EQ(script->pendingPings.size(), 1u);
    // Answering the held ping by hand completes the pass within this call, so no drain() is needed
    // before the checks.
    script->pendingPings.front()(test::ping());
    EXPECT_TRUE(finished);
    EXPECT_EQ(changes, 2);  // the pass's own changes, once
}

}  // namespace
}  // namespace quorrin

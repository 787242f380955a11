// The state's operations: deep link to an alert, rescan, alert statuses, rules and zones,
// the two alert lists and the clearing of the history.
#include "tests/app/AppState/AppStateHarness.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using test::AppStateTest;
using S = SecurityAlert::Status;

TEST_F(AppStateTest, OpeningAnAlertSelectsTheActivityWithARequest) {
    auto state = make();
    // The id is random and belongs to no alert in the state, so the request is recorded without
    // looking the alert up.
    const UUID id = UUID::random();
    state->openAlert(id);
    EXPECT_EQ(state->selectedSection(), SidebarSection::activity);
    EXPECT_EQ(state->activityRequest(), ActivityRequest::alert(id));
}

TEST_F(AppStateTest, RescanOutcomes) {
    AIApp app;
    app.name = "Cursor";
    auto state = make();

    service->rescan = std::vector<AIApp>{app};
    state->rescanAIApps();
    // Loading begins within the call, while the result arrives once drain has run the queued work.
    EXPECT_TRUE(state->isLoading());
    drain();
    EXPECT_EQ(state->aiApps(), std::vector<AIApp>{app});
    // A rescan moves the snapshot date even though, as checked below, it does not count as a first
    // snapshot.
    EXPECT_EQ(state->lastSnapshotAt(), main->wallNow());
    EXPECT_FALSE(state->isLoading());
    // A rescan brings no alerts: an alert asked for before the first snapshot still waits.
    EXPECT_FALSE(state->hasSnapshot());

    // A busy service is not shown as an error, and the apps from the earlier rescan stay in place.
    service->rescan = std::unexpected(DaemonServiceError::busy());
    state->rescanAIApps();
    drain();
    EXPECT_FALSE(state->lastError());
    EXPECT_EQ(state->aiApps().size(), 1u);

    // A timeout, unlike busy, does reach lastError, and loading must end after a failure too.
    service->rescan = std::unexpected(DaemonServiceError::timeout());
    state->rescanAIApps();
    drain();
    EXPECT_EQ(state->lastError(), DaemonServiceError::timeout().description());
    EXPECT_FALSE(state->isLoading());
    EXPECT_FALSE(state->hasSnapshot());
    // A full refresh is what sets hasSnapshot, the condition that the rescans above left unmet.
    refresh(*state);
    EXPECT_TRUE(state->hasSnapshot());
}

TEST_F(AppStateTest, AnAlertUnknownToTheRealServiceDoesNotStopTheUpdate) {
    auto a = test::alert("A", 3), b = test::alert("B", 2), c = test::alert("C", 1);
    const UUID missing = UUID::random();  // in no list
    auto state = make();
    state->setAlerts({a, b, c});
    // The service refuses b as unknown. The id "missing" is a different case: the service accepts
    // it, but the state holds no such alert.
    service->alertFailures[b.id] = DaemonServiceError::alertNotFound(b.id);

    state->updateAlertStatus({a.id, b.id, missing, c.id}, S::resolved);
    EXPECT_EQ(state->alerts()[0].status, S::new_);  // the work runs after the call returns
    drain();
    // The statuses are saved in a single call holding all four ids, including the one the service
    // refused and the one in no list.
    ASSERT_EQ(script->savedStatuses.size(), 1u);
    EXPECT_EQ(script->savedStatuses[0].first, S::resolved);
    EXPECT_EQ(script->savedStatuses[0].second, (std::vector<UUID>{a.id, b.id, missing, c.id}));
    for (const auto& alert : state->alerts()) EXPECT_EQ(alert.status, S::resolved);
    EXPECT_FALSE(state->lastError());

    // Back to new.
    state->updateAlertStatus(b.id, S::new_);
    drain();
    // The failure set for b still applies, so its status changes back despite the service not
    // knowing it.
    EXPECT_EQ(state->alerts()[1].status, S::new_);
    EXPECT_EQ(script->savedStatuses.back().first, S::new_);
}

TEST_F(AppStateTest, AnyOtherFailureStopsTheUpdateWithNothingSaved) {
    // The same alertNotFound that a real service may answer without harm stops the update in a
    // demonstration. The other round uses notConnected, which stops it for a real service.
    for (bool demonstration : {false, true}) {
        script->demonstration = demonstration;
        // script and service outlive a round, so what the previous one left must be cleared or
        // replaced.
        script->savedStatuses.clear();
        auto a = test::alert("A", 3), b = test::alert("B", 2);
        auto state = make();
        state->setAlerts({a, b});
        const auto error = demonstration ? DaemonServiceError::alertNotFound(a.id) : DaemonServiceError::notConnected();
        // The first of the two ids fails, so nothing has been updated yet when the work stops.
        service->alertFailures = {{a.id, error}};
        state->updateAlertStatus({a.id, b.id}, S::ignored);
        drain();
        EXPECT_EQ(state->lastError(), error.description());
        EXPECT_TRUE(script->savedStatuses.empty());
        // The whole alerts are compared: neither a nor b may have changed status.
        EXPECT_EQ(state->alerts(), (std::vector<SecurityAlert>{a, b}));
    }
}

TEST_F(AppStateTest, RulesAndZonesComeBackFromTheStores) {
    Rule rule;
    script->rules = {rule};
    auto state = make();

    state->toggleRule(rule.id);
    EXPECT_FALSE(state->rules()[0].enabled);  // at once
    // The switch shows in the state before the service hears of it; that call waits for drain.
    EXPECT_TRUE(service->toggledRules.empty());
    drain();
    EXPECT_EQ(service->toggledRules, std::vector<UUID>{rule.id});  // its failure is ignored
    EXPECT_FALSE(state->lastError());

    auto d = dependencies();
    // Plays the part of the zone store. The functions below capture it by reference, so it is
    // declared before the state that calls them and outlives it.
    std::vector<SensitiveZone> zones;
    SensitiveZone zone;
    zone.path = "~/Documents";
    // Each store function returns the complete list after its change, and the state displays that
    // answer.
    d.addZone = [&](const SensitiveZone& z) {
        zones.push_back(z);
        return zones;
    };
    d.updateZoneMonitoring = [&](const UUID&, SensitiveZone::Monitoring level) {
        zones[0].monitoring = level;
        return zones;
    };
    d.removeZone = [&](const UUID&) {
        zones.clear();
        return zones;
    };
    // These answers are fixed, so the two rules after adding and none after removing come from
    // what the store returned.
    d.addRule = [](const Rule& r) { return std::vector<Rule>{r, r}; };
    d.removeRule = [](const UUID&) { return std::vector<Rule>{}; };
    AppState other(service, d);
    other.addZone(zone);
    // No drain comes before these checks, because zone changes are visible as soon as the call
    // returns.
    EXPECT_EQ(other.sensitiveZones().size(), 1u);
    other.updateZoneMonitoring(zone.id, SensitiveZone::Monitoring::block);
    EXPECT_EQ(other.sensitiveZones()[0].monitoring, SensitiveZone::Monitoring::block);
    other.removeZone(zone.id);
    EXPECT_TRUE(other.sensitiveZones().empty());
    // The drain is needed for the message to the service, which is sent after the removal already
    // shows in the state.
    drain();
    EXPECT_EQ(service->removedZones, std::vector<UUID>{zone.id});
    other.addRule(rule);
    EXPECT_EQ(other.rules().size(), 2u);
    other.removeRule(rule.id);
    EXPECT_TRUE(other.rules().empty());
}

TEST_F(AppStateTest, CriticalAndUnresolvedAlertsKeepOnlyOpenOnes) {
    auto state = make();
    // One critical alert for each status, plus a new warning. New and reviewing count as open,
    // resolved and ignored do not.
    const auto c1 = test::alert("a", 1, DSStatusKind::critical, S::new_);
    const auto c2 = test::alert("b", 2, DSStatusKind::critical, S::reviewing);
    const auto c3 = test::alert("c", 3, DSStatusKind::critical, S::resolved);
    const auto c4 = test::alert("d", 4, DSStatusKind::critical, S::ignored);
    const auto w1 = test::alert("e", 5, DSStatusKind::warning, S::new_);
    state->setAlerts({c1, w1, c2, c3, c4});
    // Both lists keep the order given to setAlerts, so the warning stays between c1 and c2.
    EXPECT_EQ(state->criticalAlerts(), (std::vector<SecurityAlert>{c1, c2}));
    EXPECT_EQ(state->unresolvedAlerts(), (std::vector<SecurityAlert>{c1, w1, c2}));
    // The groups, in contrast, cover closed alerts as well, so all five are there.
    EXPECT_EQ(state->alertGroups().size(), 5u);

    // Kept between reads, and rebuilt after the alerts change.
    state->updateAlertStatus({c1.id, w1.id}, S::resolved);
    drain();
    EXPECT_EQ(state->criticalAlerts(), (std::vector<SecurityAlert>{c2}));
    EXPECT_EQ(state->unresolvedAlerts(), (std::vector<SecurityAlert>{c2}));
    // c2 leads the groups as the one alert still open, although c1 comes first in the list and w1
    // has the latest date.
    EXPECT_EQ(state->alertGroups().front().latest().id, c2.id);
}

class AppStateClearHistoryTest : public AppStateTest {
protected:
    // The answer has two levels: the outer optional is empty if the callback never ran, the inner
    // one is empty when the clearing succeeded and otherwise holds the problem. A test checks the
    // outer level before reading the inner.
    std::optional<std::optional<AppState::HistoryClearProblem>> clear(AppState& state) {
        std::optional<std::optional<AppState::HistoryClearProblem>> answer;
        // The callback writes to a local variable by reference, so the queued work must be drained
        // before this method returns.
        state.clearHistory([&](std::optional<AppState::HistoryClearProblem> p) { answer = std::move(p); });
        drain();
        return answer;
    }
    // A plain test ping lacks "clearHistory", as the test of a daemon without it relies on; this
    // one adds the capability.
    DaemonPing capable() {
        DaemonPing p = test::ping();
        p.capabilities = {"clearHistory"};
        return p;
    }
    // The ping tells the state what the daemon can do, so a test that needs the real clearing path
    // starts from here and not from make alone.
    std::unique_ptr<AppState> pingedState(DaemonPing p) {
        auto state = make();
        script->pings = {p};
        state->refreshFullDiskAccess();
        return state;
    }
};

TEST_F(AppStateClearHistoryTest, DemonstrationServicesJustEmptyTheListsAndRefresh) {
    // Set before make, since the state must start with the demonstration's alerts for the next
    // check to mean anything.
    script->demonstration = true;
    auto state = make();
    ASSERT_FALSE(state->alerts().empty());
    const auto answer = clear(*state);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(service->snapshotCalls, 1);
    // The daemon is not asked to clear anything; the one snapshot call above is the refresh that
    // follows the emptying.
    EXPECT_EQ(script->clearCalls, 0);
}

TEST_F(AppStateClearHistoryTest, ADaemonWithoutTheCapabilityChangesNothing) {
    auto state = pingedState(test::ping());
    state->setRecentEvents({test::event(ActivityEvent::Kind::fileRead)});
    const auto answer = clear(*state);
    // Requires both that the callback ran and that it brought a problem, which makes the double
    // dereference below valid.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->message,
              "Le service en arrière-plan n'est pas encore à jour : il ne sait pas effacer l'historique. Rien n'a été "
              "effacé. Relancez Quorrin, puis réessayez.");
    // Partial would mean that something was erased. Here the request is not even sent, and the
    // event stays listed.
    EXPECT_FALSE((*answer)->isPartial);
    EXPECT_EQ(script->clearCalls, 0);
    EXPECT_EQ(state->recentEvents().size(), 1u);
}

TEST_F(AppStateClearHistoryTest, ADaemonThatFailsChangesNothing) {
    // The daemon may answer false or the call itself may time out. Both give the same message and
    // leave the events as they were.
    for (auto reply : {XPCDaemonClient::Result<bool>(false),
                       XPCDaemonClient::Result<bool>(std::unexpected(XPCClientError::timeout()))}) {
        script->clearAnswer = reply;
        auto state = pingedState(capable());
        state->setRecentEvents({test::event(ActivityEvent::Kind::fileRead)});
        const auto answer = clear(*state);
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ((*answer)->message,
                  "Le service en arrière-plan n'a pas pu effacer l'historique. Rien n'a été effacé : vérifiez qu'il "
                  "est actif, puis réessayez.");
        EXPECT_EQ(state->recentEvents().size(), 1u);
        // No refresh follows a failed clearing. The service is shared by both rounds, so the count
        // must still be zero after the second.
        EXPECT_EQ(service->snapshotCalls, 0);
    }
}

TEST_F(AppStateClearHistoryTest, AfterAClearingOlderEventsAndAlertsNeverComeBack) {
    script->clearAnswer = true;
    auto state = pingedState(capable());
    const double clearedAt = main->wallNow();
    // Three dates around the clearing: 5 before, the same instant and 1 after. The limit is
    // strict, so the event dated exactly clearedAt goes with the older one.
    const auto before = test::event(ActivityEvent::Kind::fileRead, "/old", DSStatusKind::info, clearedAt - 5);
    const auto atDate = test::event(ActivityEvent::Kind::fileRead, "/same", DSStatusKind::info, clearedAt);
    const auto after = test::event(ActivityEvent::Kind::fileRead, "/new", DSStatusKind::info, clearedAt + 1);
    DaemonSnapshot s;
    s.events = {after, atDate, before};
    s.alerts = {test::alert("new", clearedAt + 1), test::alert("same", clearedAt), test::alert("old", 1)};
    // The daemon's next snapshot brings everything back, so it is the state that must filter out
    // the old items.
    service->snapshot = s;

    const auto answer = clear(*state);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(state->recentEvents(), std::vector<ActivityEvent>{after});
    // Alerts are filtered before they are handed over for merging, so the old ones do not enter
    // the stored history again.
    ASSERT_FALSE(script->merged.empty());
    ASSERT_EQ(script->merged.back().size(), 1u);
    EXPECT_EQ(script->merged.back()[0].title, "new");

    refresh(*state);  // and in every later pass of the run
    EXPECT_EQ(state->recentEvents(), std::vector<ActivityEvent>{after});
    EXPECT_EQ(script->merged.back().size(), 1u);
}

TEST_F(AppStateClearHistoryTest, StoresThatCannotBeWrittenGiveAPartialProblem) {
    script->clearAnswer = true;
    // The daemon succeeds and the alert stores do not, which is the half-done case this test is
    // about.
    script->storesCleared = false;
    script->answerHistory = true;
    script->history = {test::alert("stored", 1)};
    // The snapshot fails as busy, so no refreshed data can hide what the clearing itself left
    // behind.
    service->snapshot = std::unexpected(DaemonServiceError::busy());
    auto state = pingedState(capable());
    state->setAlerts(script->history);
    state->setRecentEvents({test::event(ActivityEvent::Kind::fileRead)});
    const auto answer = clear(*state);
    ASSERT_TRUE(answer && *answer);
    // Unlike the earlier problems this one is partial: the events are gone for good, but the
    // stored alert is still there and remains listed.
    EXPECT_TRUE((*answer)->isPartial);
    EXPECT_EQ((*answer)->message,
              "Les événements sont effacés, mais une partie des alertes enregistrées n'a pas pu l'être (fichier non "
              "modifiable). Réessayez.");
    EXPECT_TRUE(state->recentEvents().empty());
    EXPECT_EQ(state->alerts().size(), 1u);
}

}  // namespace
}  // namespace quorrin

// Alert groups and deep-link resolution, scan states and their texts, and the counters.
#include "tests/app/AppState/AppStateHarness.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "app/Services/EventAlertEngine.hpp"

namespace quorrin {
namespace {

using test::AppStateTest;
using S = SecurityAlert::Status;

// Reduces each group to "title@timestamp" strings, so one comparison checks the order of the
// groups and the order inside them. The int cast drops the decimals std::to_string prints for a
// double: 30.0 reads as "30".
std::vector<std::vector<std::string>> titles(const std::vector<AlertGroup>& groups) {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : groups) {
        out.emplace_back();
        for (const auto& a : g.alerts) out.back().push_back(a.title + "@" + std::to_string(int(a.timestamp)));
    }
    return out;
}

TEST_F(AppStateTest, GroupsComeOpenFirstInFirstSeenOrderNewestFirstInside) {
    auto state = make();
    EXPECT_TRUE(state->alertGroups().empty());

    // G1 resolved, G2 new, G3 ignored, in first-seen order; G2 holds two alerts.
    state->setAlerts({
        test::alert("G1", 50, DSStatusKind::warning, S::resolved),
        test::alert("G2", 10),
        test::alert("G3", 40, DSStatusKind::warning, S::ignored),
        test::alert("G2", 30),
    });
    const auto groups = state->alertGroups();
    // G2 comes first because it is the only open group, although G1 was seen before it; G1 and G3
    // are closed and keep their first-seen order. Inside G2 the alert at 30 precedes the one at
    // 10.
    EXPECT_EQ(titles(groups), (std::vector<std::vector<std::string>>{{"G2@30", "G2@10"}, {"G1@50"}, {"G3@40"}}));
    EXPECT_EQ(groups[0].count(), 2);
    // A group takes the id of its newest alert, so its id changes when a newer alert joins it.
    EXPECT_EQ(groups[0].id(), groups[0].alerts[0].id);
    EXPECT_EQ(groups[0].ids(), (std::vector<UUID>{groups[0].alerts[0].id, groups[0].alerts[1].id}));
}

// Five alerts give four groups: base and its English twin share one, and a different status, app
// or severity is enough to open another. The title is brought to a common source text for the key,
// so the language it is shown in does not split a group.
TEST_F(AppStateTest, TheKeyHoldsTitleBodyAppSeverityAndStatus) {
    auto state = make();
    auto base = test::alert("Accès à une zone sensible", 1);
    auto english = base;  // same source title, shown in English
    english.title = "Sensitive zone access";
    english.id = UUID::random();
    auto resolved = base;
    resolved.status = S::resolved;
    resolved.id = UUID::random();
    resolved.timestamp = 99;  // more recent, but its group is not open
    auto otherApp = base;
    otherApp.appName = "Cursor";
    otherApp.id = UUID::random();
    auto critical = base;
    critical.severity = DSStatusKind::critical;
    critical.id = UUID::random();
    state->setAlerts({base, english, resolved, otherApp, critical});
    const auto groups = state->alertGroups();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].count(), 2);
    // This alert has the largest timestamp, 99, and still comes last: being open weighs more than
    // being recent.
    EXPECT_EQ(groups.back().latest().status, S::resolved);
    // The title in the key is not the one given to base, so a key cannot be rebuilt by joining the
    // alert's raw fields.
    EXPECT_EQ(AlertGroup::groupingKey(base), "Changement dans une zone sensible|corps|Claude|warning|Nouveau");
}

// The newest-first order has to be stable: otherwise two alerts with equal timestamps could swap,
// and the group's id would change with them.
TEST_F(AppStateTest, EqualTimestampsKeepTheirOrder) {
    auto state = make();
    auto first = test::alert("A", 5);
    auto second = test::alert("A", 5);
    state->setAlerts({first, second});
    const auto groups = state->alertGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].latest().id, first.id);
    EXPECT_EQ(groups[0].alerts[1].id, second.id);
}

// A known id selects its group through the newest alert, whatever the flag: asking for older gives
// newer's id. The flag matters only for an id found in no group, where false keeps the request
// waiting and true drops it.
TEST(AppStateAlertRequestOutcomeTest, ResolveSelectsTheGroupWaitsOrDrops) {
    const auto older = test::alert("A", 1);
    const auto newer = test::alert("A", 2);
    const auto groups = AlertGroup::grouping({older, newer});
    EXPECT_EQ(AlertRequestOutcome::resolve(older.id, groups, true), AlertRequestOutcome::select(newer.id));
    EXPECT_EQ(AlertRequestOutcome::resolve(older.id, groups, false), AlertRequestOutcome::select(newer.id));
    const UUID unknown = UUID::random();
    EXPECT_EQ(AlertRequestOutcome::resolve(unknown, groups, false), AlertRequestOutcome::wait());
    EXPECT_EQ(AlertRequestOutcome::resolve(unknown, {}, true), AlertRequestOutcome::drop());
    EXPECT_NE(AlertRequestOutcome::select(older.id), AlertRequestOutcome::select(newer.id));
}

// Only tcc with the limit field set lands among the system limits here. The same limit on
// browserExtensions counts as an ordinary incomplete scan, and so does tcc with a plain reason.
TEST_F(AppStateTest, IncompleteScansAndTheSystemLimitAreToldApart) {
    const ScanState moved = ScanState::unavailable(ScanLimit::tccMovedByMacOS27);
    const std::string movedWords(ScanState::reasonOf(ScanLimit::tccMovedByMacOS27));
    struct Case {
        std::map<ScanSource, ScanState> states;
        std::vector<ScanSource> incomplete;
        std::vector<ScanSource> limits;
    };
    // In the last case the complete source appears in neither list, and tcc is listed before mcp
    // although the case names mcp first.
    const std::vector<Case> cases{
        {{}, {}, {}},
        {{{ScanSource::tcc, moved}}, {}, {ScanSource::tcc}},
        {{{ScanSource::tcc, ScanState::unavailable(ScanLimit::tccNotOffered)}}, {}, {ScanSource::tcc}},
        {{{ScanSource::tcc, ScanState::unavailable("autre")}}, {ScanSource::tcc}, {}},
        // The limit is the field: the same words without it are an ordinary reason.
        {{{ScanSource::tcc, ScanState::unavailable(movedWords)}}, {ScanSource::tcc}, {}},
        {{{ScanSource::tcc, ScanState::partial(movedWords)}}, {ScanSource::tcc}, {}},
        {{{ScanSource::browserExtensions, moved}}, {ScanSource::browserExtensions}, {}},
        {{{ScanSource::mcp, ScanState::partial("x")},
          {ScanSource::browserExtensions, ScanState::complete()},
          {ScanSource::tcc, ScanState::unavailable("y")}},
         {ScanSource::tcc, ScanSource::mcp},
         {}},
    };
    auto sources = [](const std::vector<IncompleteScan>& scans) {
        std::vector<ScanSource> out;
        for (const auto& s : scans) out.push_back(s.id());
        return out;
    };
    auto state = make();
    // One state serves all the cases because setScanStates replaces the whole map; an entry left
    // from an earlier case would show up in these lists.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        state->setScanStates(cases[i].states);
        EXPECT_EQ(sources(state->incompleteScans()), cases[i].incomplete) << "case " << i;
        EXPECT_EQ(sources(state->systemLimitScans()), cases[i].limits) << "case " << i;
    }
    state->setScanStates({});
    // A source with no entry reads as complete, so an empty map reports nothing.
    EXPECT_EQ(state->scanState(ScanSource::mcp), ScanState::complete());
}

TEST(AppStateScanStateDisplayTest, LabelsReasonsAndText) {
    // This test does not use the fixture, so no SetUp empties the static table; it has to clear
    // what an earlier test may have left.
    Localized::setTable({});
    // An empty reason gives the label alone, without empty brackets.
    EXPECT_EQ(displayText(ScanState::partial("")), "Partielle");
    EXPECT_EQ(displayText(ScanState::complete()), "Complète");
    EXPECT_EQ(displayReason(ScanState::complete()), "");
    EXPECT_EQ(displayText(ScanState::unavailable("a ; b")), "Indisponible (a ; b)");
    EXPECT_EQ(displayName(ScanSource::tcc), "Permissions système");
    EXPECT_EQ(displayName(ScanSource::browserExtensions), "Extensions navigateur");
    EXPECT_EQ(displayName(ScanSource::mcp), "Serveurs MCP");

    Localized::setTable({{"Indisponible", "Unavailable"}, {"a", "A"}});
    // The reason is translated piece by piece around " ; ": "a" becomes "A", while "b" has no
    // entry and stays as it is.
    EXPECT_EQ(displayText(ScanState::unavailable("a ; b")), "Unavailable (A ; b)");

    // Every reason the daemon writes reads in English, in brackets after its label.
    Localized::useEnglish();
    // The last two reasons contain a variable part, the name Cursor and the count 2, which has to
    // come through the translation unchanged.
    const std::pair<const char*, const char*> reasons[] = {
        {"Base TCC introuvable", "Unavailable (TCC database not found)"},
        {"Base TCC illisible", "Unavailable (Unreadable TCC database)"},
        {"Accès complet au disque requis", "Unavailable (Full Disk Access required)"},
        {"Analyse impossible", "Unavailable (Scan not possible)"},
        {"Base TCC déplacée par macOS 27", "Unavailable (TCC database moved by macOS 27)"},
        {"Configuration MCP de Cursor illisible", "Unavailable (Unreadable MCP configuration of Cursor)"},
        {"Extensions Claude illisibles : 2", "Unavailable (Unreadable Claude extensions: 2)"},
    };
    for (const auto& [reason, english] : reasons)
        EXPECT_EQ(displayText(ScanState::unavailable(reason)), english) << reason;
    // The browsers not read are said from their field, whatever the daemon's words; a
    // daemon that sends no such field has its reason shown as it is.
    EXPECT_EQ(displayText(ScanState::partial("(the daemon's words)",
                                             {{"Google Chrome", {"Travail", "Perso"}}, {"Opera", {}}})),
              "Partial (Unreadable extensions: Google Chrome — Travail, Perso · Opera)");
    EXPECT_EQ(displayText(ScanState::partial("Extensions illisibles : Opera")), "Partial (Extensions illisibles : Opera)");
    // So is the system's limit, whatever words came with it.
    const PlistValue limited(PlistValue::Dictionary{
        {"tcc", PlistValue(PlistValue::Dictionary{
                    {"state", "unavailable"}, {"reason", "(the daemon's words)"}, {"limit", "tccNotOffered"}})}});
    EXPECT_EQ(displayText(ScanState::decode(&limited).at(ScanSource::tcc)), "Unavailable (No TCC database on this system)");
    // Back to the French source texts, which also leaves no English table behind for the next
    // test.
    Localized::setTable({});
    // With no profiles listed, the browser's name stands alone, and the sentence built from the
    // field replaces an empty reason.
    EXPECT_EQ(displayText(ScanState::partial("Extensions illisibles : Opera", {{"Opera", {}}})),
              "Partielle (Extensions illisibles : Opera)");
}

// One severity per event on every screen: its alert's when it gave one (a rule of critical
// priority raises a warning, a known_hosts change lowers a critical one to info), else its
// own; the recorded events keep theirs.
TEST_F(AppStateTest, AnEventIsShownWithItsAlertsSeverity) {
    using K = ActivityEvent::Kind;
    auto state = make();
    const auto raised = test::event(K::sensitiveAccess, "~/.aws/credentials", DSStatusKind::warning, 10);
    const auto lowered = test::event(K::sensitiveAccess, "~/.ssh/known_hosts", DSStatusKind::critical, 20);
    const auto plain = test::event(K::fileWrite, "~/notes", DSStatusKind::warning, 30);
    state->setRecentEvents({raised, lowered, plain});
    auto alertOf = [](const ActivityEvent& e, DSStatusKind severity) {
        SecurityAlert a;
        // This id, derived from the event, is the link by which the state finds an event's alert;
        // an alert with another id would not affect the event.
        a.id = EventAlertEngine::alertID(e);
        a.severity = severity;
        a.timestamp = e.timestamp;
        return a;
    };
    // The alert's severity wins in both directions, not the higher of the two: raised goes from
    // warning to critical, lowered from critical to info. The third event has no alert and stays
    // at warning.
    state->setAlerts({alertOf(raised, DSStatusKind::critical), alertOf(lowered, DSStatusKind::info)});
    auto severities = [](const std::vector<ActivityEvent>& events) {
        std::vector<DSStatusKind> out;
        for (const auto& e : events) out.push_back(e.severity);
        return out;
    };
    EXPECT_EQ(severities(state->shownEvents()),
              (std::vector<DSStatusKind>{DSStatusKind::critical, DSStatusKind::info, DSStatusKind::warning}));
    // Working out the shown events leaves the stored ones alone: they still read warning,
    // critical, warning.
    EXPECT_EQ(severities(state->recentEvents()),
              (std::vector<DSStatusKind>{DSStatusKind::warning, DSStatusKind::critical, DSStatusKind::warning}));
    // No alert carries the id derived from plain, so there is no severity to borrow.
    EXPECT_EQ(state->alertSeverity(plain), std::nullopt);
    EXPECT_EQ(state->shownSeverity(raised), DSStatusKind::critical);
    // A new alert list is followed at once.
    state->setAlerts({});
    // A result kept from the earlier alerts would fail here: with none left, each event falls back
    // to its own severity.
    EXPECT_EQ(severities(state->shownEvents()), severities(state->recentEvents()));
}

TEST_F(AppStateTest, CountersCountWhatTheScreensShow) {
    auto state = make();
    AIApp running, idle;
    running.isRunning = true;
    running.mcpServers.resize(2);
    idle.mcpServers.resize(1);
    state->setAIApps({running, idle});
    EXPECT_EQ(state->activeAIApps(), std::vector<AIApp>{running});
    // Servers of apps that are not running count too: 2 from running plus 1 from idle.
    EXPECT_EQ(state->mcpServersCount(), 3);

    auto rule = [](RuleTrigger trigger, RuleScope scope, bool enabled) {
        Rule r;
        r.trigger = std::move(trigger);
        r.scope = std::move(scope);
        r.enabled = enabled;
        return r;
    };
    state->setRules({
        rule(RuleTrigger::pathAccess("~/.ssh"), RuleScope::allAIApps(), true),
        rule(RuleTrigger::sensitiveCategory(SensitiveZone::Category::credentials), RuleScope::allAIApps(), true),
        rule(RuleTrigger::pathAccess("~/.ssh"), RuleScope::allAIApps(), false),
        rule(RuleTrigger::networkConnection(), RuleScope::allAIApps(), true),
        rule(RuleTrigger::processExecution(), RuleScope::allAIApps(), true),
        rule(RuleTrigger::mcpCall(), RuleScope::allAIApps(), true),
        rule(RuleTrigger::promptInjection(), RuleScope::allAIApps(), true),
        rule(RuleTrigger::pathAccess("~/.ssh"), RuleScope::specificApps({"Claude"}), true),
    });
    // Of the eight rules only the first two count: enabled, for all apps, and triggered by a path
    // or a sensitive category. The third is disabled, the next four have other triggers, and the
    // last covers only Claude.
    EXPECT_EQ(state->activeRulesCount(), 2);

    SensitiveZone observed, blocked;
    blocked.monitoring = SensitiveZone::Monitoring::block;
    state->setSensitiveZones({observed, blocked});
    // Both zones count: the one left at its default monitoring and the one set to block.
    EXPECT_EQ(state->monitoredZonesCount(), 2);
}

}  // namespace
}  // namespace quorrin

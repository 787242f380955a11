/*
 * Checks the dashboard in two layers. The plain tests hand values to DashboardLogic and compare
 * the badges, tiles, runs of events and weekly series it returns, without a widget. The fixture
 * tests fill the fake service's snapshot, call shell.refresh() so that AppState takes it in, then
 * build a DashboardView and read its widgets. Some keep the view alive through a change to see it
 * redraw. One test brings its own daemon whose readings fail, and follows the error from the
 * service to the banner and back.
 */
#include <gtest/gtest.h>

#include <array>

#include <QAccessible>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <QPushButton>
#include <QToolButton>

#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/Features/Dashboard/DashboardLogic.hpp"
#include "app/Features/Dashboard/DashboardView.hpp"
#include "app/Features/Dashboard/ScreenParts.hpp"
#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Features/Reports/SeverityBarChart.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"
#include "platform/core/ManualScheduler.hpp"

namespace quorrin {
namespace {

using Kind = ActivityEvent::Kind;

// Alerts are new unless a test says otherwise, so by default they count among the unresolved ones.
SecurityAlert makeAlert(DSStatusKind severity, SecurityAlert::Status status = SecurityAlert::Status::new_) {
    return test::shellAlert(severity, status);
}

TEST(DashboardLogicTest, ServiceBadge) {
    struct Case {
        bool loaded;
        DaemonStatus status;
        DSStatusKind kind;
        const char* label;
        const char* symbol;
    };
    // The first two rows show that the loaded flag comes before the status: a running service
    // still reads "Connexion…" until a snapshot has arrived. Only the demonstration service is
    // announced without waiting for one.
    const Case cases[] = {
        {false, DaemonStatus::running, DSStatusKind::neutral, "Connexion…", "circle.dashed"},
        {false, DaemonStatus::mock, DSStatusKind::info, "Mode démonstration", "circle.dashed"},
        {true, DaemonStatus::running, DSStatusKind::success, "Observation active", "checkmark.circle"},
        {true, DaemonStatus::stopped, DSStatusKind::critical, "Service arrêté", "exclamationmark.octagon.fill"},
        {true, DaemonStatus::connecting, DSStatusKind::neutral, "Connexion…", "circle.dashed"},
        {true, DaemonStatus::error, DSStatusKind::critical, "Service en erreur", "exclamationmark.octagon.fill"},
    };
    for (const auto& c : cases) {
        const auto badge = DashboardLogic::serviceBadge(c.loaded, c.status);
        // The label is printed with a failure because each row runs through the same line, which
        // alone would not tell the rows apart.
        EXPECT_EQ(badge.kind, c.kind) << c.label;
        EXPECT_EQ(badge.label, c.label);
        EXPECT_EQ(badge.symbol, c.symbol);
    }
}

TEST(DashboardLogicTest, ProtectionBadge) {
    const auto observing = DashboardLogic::protectionBadge(ProtectionHealth(ProtectionHealth::Case::observing));
    // Compares the whole badge, so it also proves that mere observation carries no help text. The
    // two other cases put the caption of the health value there.
    EXPECT_EQ(observing, (DashboardBadge{DSStatusKind::neutral, "Aucun blocage", "eye", std::nullopt}));
    const ProtectionHealth protecting(ProtectionHealth::Case::protecting);
    const auto on = DashboardLogic::protectionBadge(protecting);
    EXPECT_EQ(on.kind, DSStatusKind::success);
    EXPECT_EQ(on.label, "Protection active");
    EXPECT_EQ(on.symbol, "shield.lefthalf.filled");
    EXPECT_EQ(on.help, protecting.caption());
    const ProtectionHealth silent(ProtectionHealth::Case::serviceSilent);
    const auto warning = DashboardLogic::protectionBadge(silent);
    EXPECT_EQ(warning.kind, DSStatusKind::warning);
    // The texts for a silent service are taken from the health value itself, so badge and caption
    // can't drift apart.
    EXPECT_EQ(warning.label, silent.labelKey());
    EXPECT_EQ(warning.help, silent.caption());
}

TEST(DashboardLogicTest, AlertTileKindAndNote) {
    // Counts start at zero, and there are still four tiles: active apps, alerts, file changes and
    // sensitive zones. The tests below and the view address them by these positions.
    DashboardCounts none;
    auto tiles = DashboardLogic::tiles(none);
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[0].kind, DSStatusKind::neutral);
    EXPECT_EQ(tiles[0].note, "sur 0 application détectée");  // French: 0 and 1 take the singular
    // No open alert is good news and turns the tile green, while no active app is merely neutral.
    EXPECT_EQ(tiles[1].kind, DSStatusKind::success);
    EXPECT_EQ(tiles[1].note, "Rien à traiter");
    // A tile can carry a request for the activity screen besides its section. The alerts tile asks
    // for the alerts; the changes tile has none, which clears a pending request when it is
    // clicked.
    EXPECT_EQ(tiles[1].request, ActivityRequest::alerts());
    EXPECT_EQ(tiles[2].request, std::nullopt);
    EXPECT_EQ(tiles[3].section, SidebarSection::sensitiveZones);

    // The note counts the alerts by the levels there are and adds up to the tile's number.
    struct Case {
        // The first number is the total and includes the two others. What remains is information:
        // 4 unresolved minus 1 critical and 2 warnings leaves 1.
        long long unresolved, critical, warnings;
        DSStatusKind kind;
        const char* note;
    };
    // The tile takes the worst level present, critical before warning before information. Levels
    // with a count of zero are left out of the note, and each word agrees with its own number.
    for (const Case& c : std::vector<Case>{{2, 0, 0, DSStatusKind::info, "2 informations"},
                                           {3, 3, 0, DSStatusKind::critical, "3 critiques"},
                                           {1, 0, 1, DSStatusKind::warning, "1 avertissement"},
                                           {4, 1, 2, DSStatusKind::critical, "1 critique · 2 avertissements · 1 information"}}) {
        DashboardCounts counts;
        counts.unresolved = c.unresolved;
        counts.critical = c.critical;
        counts.warnings = c.warnings;
        tiles = DashboardLogic::tiles(counts);
        EXPECT_EQ(tiles[1].kind, c.kind) << c.note;
        EXPECT_EQ(tiles[1].note, c.note);
    }

    // 3 unresolved minus 1 critical and 2 warnings leaves no information, so the note ends after
    // the warnings.
    DashboardCounts critical;
    critical.unresolved = 3;
    critical.critical = 1;
    critical.warnings = 2;
    critical.activeApps = 1;
    critical.detectedApps = 4;
    tiles = DashboardLogic::tiles(critical);
    // A single active app is enough to turn the first tile green; the note then counts the
    // detected ones.
    EXPECT_EQ(tiles[0].kind, DSStatusKind::success);
    EXPECT_EQ(tiles[0].note, "sur 4 applications détectées");
    EXPECT_EQ(tiles[1].kind, DSStatusKind::critical);
    EXPECT_EQ(tiles[1].note, "1 critique · 2 avertissements");

    DashboardCounts odd;
    odd.activeApps = 5;
    odd.detectedApps = 3;
    // 5 active of 3 detected would give -2. The two counts can disagree, and the result stops at 0
    // rather than going negative.
    EXPECT_EQ(odd.installedApps(), 0);

    // An app of which only a configuration was found is not an installed one.
    DashboardCounts configured;
    configured.detectedApps = 3;
    configured.activeApps = 1;
    configured.configurationOnlyApps = 2;
    // 3 detected minus 1 active and 2 known only by their configuration leaves 0.
    EXPECT_EQ(configured.installedApps(), 0);
}

TEST(DashboardLogicTest, IncompleteScansMessage) {
    // One source has a reason and the other an empty one. The reason goes in parentheses after the
    // state, and an empty reason leaves no empty parentheses behind.
    const auto message = DashboardLogic::incompleteScansMessage({
        {ScanSource::tcc, ScanState::partial("lecture")},
        {ScanSource::mcp, ScanState::unavailable("")},
    });
    EXPECT_EQ(message,
              "Certaines sources n'ont pas pu être lues entièrement : les résultats concernés peuvent être "
              "sous-estimés.\n• Permissions système — Partielle (lecture)\n• Serveurs MCP — Indisponible");
}

TEST(DashboardLogicTest, RunsFoldTheNewestEventsIntoAtMostFiveRows) {
    std::vector<ActivityEvent> same;
    // Events that follow each other with one kind and one folder fold into a single run. Of these
    // 61 only the newest 60 are looked at, so the run holds 60.
    for (int i = 0; i < 61; ++i) same.push_back(test::event(Kind::fileWrite, "/Users/u/p/src/f" + std::to_string(i)));
    auto runs = DashboardLogic::recentRuns(same);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].size(), 60u);
    // A run of several events is named by a folder they share. Here it is /Users/u/p, one level
    // above the src folder that holds the files.
    EXPECT_EQ(DashboardLogic::runPath(runs[0]), "/Users/u/p");

    std::vector<ActivityEvent> alternating;
    // Even positions are writes and odd ones reads, so no two neighbours fold. The seven runs are
    // cut to the first five, which begin with the write at position 0.
    for (int i = 0; i < 7; ++i) alternating.push_back(test::event(i % 2 ? Kind::fileRead : Kind::fileWrite, "/a/b/c/d"));
    runs = DashboardLogic::recentRuns(alternating);
    ASSERT_EQ(runs.size(), 5u);
    for (const auto& run : runs) EXPECT_EQ(run.size(), 1u);
    EXPECT_EQ(runs[0][0].kind, Kind::fileWrite);
    // A run of one event has nothing to sum up and keeps the full path.
    EXPECT_EQ(DashboardLogic::runPath(runs[0]), "/a/b/c/d");

    // Another kind between two events of one folder splits them.
    runs = DashboardLogic::recentRuns({test::event(Kind::fileWrite, "/Users/u/p/a"), test::event(Kind::fileRead, "/x"),
                                       test::event(Kind::fileWrite, "/Users/u/p/b")});
    // Only neighbours fold. Joining the two writes across the read would show the events out of
    // their order.
    EXPECT_EQ(runs.size(), 3u);
}

TEST(DashboardLogicTest, RunSpokenLabel) {
    // The zone is fixed for the length of the test, because the spoken label is built from events
    // that carry a time.
    test::ScopedTimeZone utc("UTC");
    auto first = test::event(Kind::fileWrite, "/Users/u/p/src/a.c", DSStatusKind::warning);
    auto second = test::event(Kind::fileWrite, "/Users/u/p/src/b.c", DSStatusKind::warning);
    const auto two = DashboardLogic::runSpokenLabel({first, second});
    // With two events the label gains a count and gives the shared folder. With one it drops the
    // count and gives the file's own path.
    EXPECT_NE(two.find("Avertissement, Écriture fichier, 2 occurrences, /Users/u/p, Outil"), std::string::npos) << two;
    const auto one = DashboardLogic::runSpokenLabel({first});
    // Only the end is compared, since the label has more text in front of the severity.
    EXPECT_TRUE(one.ends_with("Avertissement, Écriture fichier, /Users/u/p/src/a.c, Outil")) << one;
}

// A daemon whose readings fail until told otherwise.
class FlakyDaemon final : public DaemonServiceProtocol {
public:
    const std::string& identifier() const override { return id; }
    // The status stays "running" while the snapshot fails, so the error a test sees comes from the
    // reading and not from a stopped service.
    DaemonStatus status() override { return DaemonStatus::running; }
    DaemonServiceResult<DaemonSnapshot> loadSnapshot() override {
        // The flag is read at each call, so a test can let one reading fail and the next succeed
        // on the same daemon.
        if (failing) return std::unexpected(DaemonServiceError::timeout());
        return DaemonSnapshot{};
    }
    DaemonServiceResult<Rule> toggleRule(const UUID& ruleID) override {
        // This daemon holds no rules, so any identifier is unknown to it.
        return std::unexpected(DaemonServiceError::ruleNotFound(ruleID));
    }
    DaemonServiceResult<void> removeSensitiveZone(const UUID&) override { return {}; }
    DaemonServiceResult<std::vector<AIApp>> rescanAIApps() override { return std::vector<AIApp>{}; }
    DaemonServiceResult<void> updateAlertStatus(const UUID&, SecurityAlert::Status) override { return {}; }

    std::string id = "Flaky";
    // Public so that the test can switch it between two readings.
    bool failing = true;
};

// A week in Paris across the change to summer time (29 March 2026): today is 1 April.
constexpr double kParisNoon = 1775037600.0;        // 2026-04-01 12:00 CEST
// Local midnight, 43,200 seconds before the noon above. Buckets are identified by the midnight
// that starts their day.
constexpr double kParisToday = 1774994400.0;       // 2026-04-01 00:00 CEST
// Six calendar days before today, yet only 143 hours and not 144, because the clocks went forward
// in between. Stepping back by 86,400 seconds a day would miss this midnight by an hour.
constexpr double kParisFirstDay = 1774479600.0;    // 2026-03-26 00:00 CET
// 14 and a half hours before today's midnight, so it falls on the previous calendar day.
constexpr double kParisYesterday = 1774942200.0;   // 2026-03-31 09:30 CEST

// The path is the same for each event, so only kind, time and severity decide whether and where an
// event is counted.
ActivityEvent at(Kind kind, double timestamp, DSStatusKind severity = DSStatusKind::info) {
    return test::event(kind, "/home/u/.ssh/config", severity, timestamp);
}

TEST(DashboardLogicTest, ActivitySeriesCountsTheFileChangesOfTheLastSevenCalendarDays) {
    const ReportCalendar paris("Europe/Paris");
    // A sensitive access normally counts as a change, as the one on the first day does. The
    // blocked flag is what takes this one out.
    ActivityEvent refused = at(Kind::sensitiveAccess, kParisToday + 60, DSStatusKind::critical);
    refused.blocked = true;
    const std::vector<ActivityEvent> events = {
        at(Kind::fileWrite, kParisNoon + 1),                                   // after now
        at(Kind::fileWrite, kParisToday),                                      // today's midnight
        at(Kind::processExec, kParisToday + 5),                                // not a file change
        refused,                                                               // changed nothing
        at(Kind::fileWrite, kParisToday - 1, DSStatusKind::warning),           // yesterday's last second
        at(Kind::sensitiveAccess, kParisFirstDay, DSStatusKind::critical),     // the first day's midnight
        at(Kind::fileWrite, kParisFirstDay - 1),                               // eight days ago
    };
    // The window runs from the first day's midnight, included, up to now. Events one second
    // outside either end are dropped, and those exactly on a midnight belong to the day that
    // starts there.
    const auto series = DashboardLogic::activitySeries(events, kParisNoon, paris);
    ASSERT_EQ(series.buckets.size(), 7u);
    // Buckets go from the oldest day to today, which is the last one.
    EXPECT_EQ(series.buckets.front().day, kParisFirstDay);
    EXPECT_EQ(series.buckets.back().day, kParisToday);
    std::vector<std::array<std::int64_t, 3>> counts;
    // Each triple is information, warning, critical. Three events remain: the critical one in the
    // first bucket, yesterday's warning in the sixth and today's information in the seventh.
    for (const auto& b : series.buckets) counts.push_back({b.info, b.warning, b.critical});
    EXPECT_EQ(counts, (std::vector<std::array<std::int64_t, 3>>{
                          {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}}));
    EXPECT_EQ(series.total, 3);
    // The app holds an event older than the week: its days are known.
    EXPECT_EQ(series.heldSince, std::nullopt);

    // A launch is no file change, but the week keeps its seven buckets with zeros, so a chart has
    // its days in any case.
    const auto none = DashboardLogic::activitySeries({at(Kind::processExec, kParisToday)}, kParisNoon, paris);
    EXPECT_EQ(none.total, 0);
    EXPECT_EQ(none.buckets.size(), 7u);
}

TEST(DashboardLogicTest, ActivitySeriesSaysFromWhenTheHeldEventsReach) {
    const ReportCalendar paris("Europe/Paris");
    // The oldest held event, of any kind, starts what the app knows.
    const std::vector<ActivityEvent> events = {at(Kind::fileWrite, kParisToday + 60),
                                               at(Kind::processExec, kParisYesterday)};
    const auto series = DashboardLogic::activitySeries(events, kParisNoon, paris);
    // The launch is not counted in the total, yet as the oldest event it tells how far back the
    // app's knowledge goes. Days before it are unknown rather than quiet.
    EXPECT_EQ(series.heldSince, kParisYesterday);
    EXPECT_EQ(series.total, 1);
    const std::string caption = DashboardLogic::heldSinceText(kParisYesterday);
    EXPECT_TRUE(caption.starts_with("Événements conservés depuis le ")) << caption;
    // The caption must end with the time as well as the day, because knowledge can start in the
    // middle of a day.
    EXPECT_TRUE(caption.ends_with(" à " + DetailDateText::shortTime(kParisYesterday))) << caption;

    // Spoken: the total, one piece per day with changes, then how far the events reach.
    const std::string spoken = DashboardLogic::activitySpoken(series);
    // One change takes the singular in both nouns; the copy below with two takes the plural.
    EXPECT_TRUE(spoken.starts_with("1 changement de fichier sur 7 jours. ")) << spoken;
    // Of the seven days only today has a change, so only today has a piece. Empty days are not
    // read out.
    EXPECT_NE(spoken.find(" : 1 information. "), std::string::npos) << spoken;
    EXPECT_TRUE(spoken.ends_with(caption)) << spoken;
    // Works on a copy with the held date removed, so the plural can be checked without the closing
    // caption.
    ActivitySeries two = series;
    two.total = 2;
    two.heldSince.reset();
    EXPECT_TRUE(DashboardLogic::activitySpoken(two).starts_with("2 changements de fichiers sur 7 jours"));
}

// Each test gets its own Shell with a state and a fake service. Snapshot contents have to be set
// before shell.refresh(), because the state takes them in during that call.
class DashboardViewTest : public test::ShellTest {
protected:
    test::Shell shell;
    int settingsOpened = 0;
    AppState& state() { return *shell.state; }
    // The callback stands in for opening the settings and just counts. It captures the fixture, so
    // no view may outlive the test.
    DashboardView::Environment environment() {
        return {[this] { ++settingsOpened; }};
    }
    // Returns copies of the texts in display order. A redraw can replace the banners, and the
    // copies stay usable after it.
    static std::vector<QString> bannerTexts(const DashboardView& view) {
        std::vector<QString> out;
        for (auto* banner : view.banners()) out.push_back(banner->plainText());
        return out;
    }
};

TEST_F(DashboardViewTest, BeforeTheFirstReading) {
    // Built without a refresh, so the view shows the time before any snapshot: loading tiles and
    // placeholders instead of zeros that could pass for results.
    DashboardView view(state(), environment());
    EXPECT_EQ(view.serviceBadge()->text(), "Connexion…");
    ASSERT_EQ(view.tileLinks().size(), 4u);
    for (auto* link : view.tileLinks()) EXPECT_TRUE(link->tile()->isLoading());
    // Placeholder and donut exclude each other; a donut of zero apps would claim a reading that
    // has not taken place.
    ASSERT_NE(view.donutPlaceholder(), nullptr);
    EXPECT_EQ(view.donut(), nullptr);
    EXPECT_EQ(view.recentPlaceholders().size(), 2u);
    EXPECT_EQ(view.lastReadingLabel(), nullptr);
    EXPECT_EQ(view.protectionBadge()->text(), "Aucun blocage");
    EXPECT_EQ(view.windowTitle(), "Tableau de bord");

    test::Shell demo(true);  // the demonstration service: "mock" at once
    DashboardView shown(*demo.state, environment());
    EXPECT_EQ(shown.serviceBadge()->text(), "Mode démonstration");
}

TEST_F(DashboardViewTest, TilesPanelsAndRecentEventsAfterAReading) {
    AIApp running;
    running.name = "Claude";
    running.isRunning = true;
    MCPServer server;
    server.name = "fs";
    // The same server twice counts as two: the number is that of the entries, not of distinct
    // names.
    running.mcpServers = {server, server};
    AIApp idle;
    idle.name = "Cursor";
    shell.service->snapshot.aiApps = {running, idle};
    // The resolved alert has the higher severity on purpose. The tile must show 1 and the kind
    // "info", which proves that resolved alerts affect neither the count nor the colour.
    shell.service->snapshot.alerts = {makeAlert(DSStatusKind::info), makeAlert(DSStatusKind::critical, SecurityAlert::Status::resolved)};
    shell.service->snapshot.events = {test::event(Kind::fileWrite, "/Users/u/p/a"), test::event(Kind::fileWrite, "/Users/u/p/b")};
    shell.service->snapshot.snapshotDate = test::utcInstant(9, 5);
    shell.refresh();
    // Built after the refresh, so it draws the finished reading from the start.
    DashboardView view(state(), environment());
    std::vector<QString> values;
    for (auto* link : view.tileLinks()) {
        EXPECT_FALSE(link->tile()->isLoading());
        values.push_back(link->tile()->valueLabel()->text());
    }
    // In order: 1 running app, 1 unresolved alert, 2 file changes and no sensitive zone.
    EXPECT_EQ(values, (std::vector<QString>{"1", "1", "2", "0"}));
    EXPECT_EQ(view.tileLinks()[1]->tile()->kind(), DSStatusKind::info);
    EXPECT_EQ(view.tileLinks()[0]->toolTip(), "Inventaire IA");
    ASSERT_NE(view.donut(), nullptr);
    EXPECT_EQ(view.donut()->running(), 1);
    // 2 detected minus 1 running leaves 1 installed. The centre of the donut shows both together.
    EXPECT_EQ(view.donut()->installed(), 1);
    EXPECT_EQ(view.donut()->totalLabel()->text(), "2");
    EXPECT_EQ(view.donut()->accessibleName(), "1 applications actives, 1 installées");
    EXPECT_EQ(view.mcpCountLabel()->text(), "2");
    ASSERT_NE(view.lastReadingLabel(), nullptr);
    EXPECT_TRUE(view.lastReadingLabel()->text().startsWith("Dernière lecture du service "));
    // The two writes lie in one folder and fold into a single row, which shows the count and the
    // folder instead of a file.
    ASSERT_EQ(view.recentRows().size(), 1u);
    auto* row = view.recentRows()[0];
    ASSERT_NE(row->countBadge(), nullptr);
    EXPECT_EQ(row->countBadge()->text(), QStringLiteral("×2"));
    EXPECT_EQ(row->pathLabel()->text(), "/Users/u/p");
    EXPECT_EQ(row->levelBadge()->text(), "Information");
    EXPECT_NE(view.tableHeader(), nullptr);

    // The chevron opens the event in the activity screen.
    row->openButton()->click();
    // The row stands for two events, and its button asks for the first of them.
    EXPECT_EQ(state().activityRequest(), ActivityRequest::event(shell.service->snapshot.events[0].id()));
    EXPECT_EQ(state().selectedSection(), SidebarSection::activity);
}

// Each count is of what its name says: the changes tile counts file changes (not refused
// accesses, reads or launches; a change refused but not undone stands, and counts), the MCP
// line counts servers (not the files declaring them).
TEST_F(DashboardViewTest, CountsAreOfWhatTheyName) {
    auto refused = test::event(Kind::sensitiveAccess, "/home/u/.ssh/id_ed25519", DSStatusKind::critical);
    // Differs from the next event in how the attempt ended: this one was stopped before it changed
    // anything.
    refused.blocked = true;
    auto stands = test::event(Kind::sensitiveAccess, "/home/u/.ssh/old", DSStatusKind::critical);
    // The outcome says that the removal was refused but could not be reversed, so the change is
    // real and has to be counted.
    stands.facts = ActivityFacts{.action = ActivityFacts::Action::access, .operations = {ActivityFacts::Operation::remove},
                                 .outcome = ActivityFacts::Outcome::notUndone};
    shell.service->snapshot.events = {
        test::event(Kind::fileWrite, "/home/u/.ssh/config"),
        test::event(Kind::sensitiveAccess, "/home/u/.aws/credentials", DSStatusKind::critical),
        refused,
        stands,
        test::event(Kind::fileRead, "/home/u/.ssh/known_hosts"),
        test::event(Kind::processExec, "/usr/bin/claude"),
    };
    AIApp claude, cursor;
    claude.name = "Claude";
    cursor.name = "Cursor";
    MCPServer server;
    server.name = "fs";
    claude.mcpServers = {server, server};  // two servers declared in one file
    cursor.mcpServers = {server};
    shell.service->snapshot.aiApps = {claude, cursor};
    shell.refresh();
    // The three are the write, the access to the credentials file and the change that stands. The
    // blocked access, the read and the launch are left out.
    EXPECT_EQ(DashboardCounts::of(state()).observedChanges, 3);
    DashboardView view(state(), environment());
    EXPECT_EQ(view.tileLinks()[2]->tile()->valueLabel()->text(), "3");
    // Two servers from the first app and one from the second; counting by name would give 1.
    EXPECT_EQ(view.mcpCountLabel()->text(), "3");
    // The spoken name sits on the label's parent, so number and meaning are read out together.
    EXPECT_TRUE(view.mcpCountLabel()->parentWidget()->accessibleName().startsWith("Serveurs MCP repérés"));
}

// A count is a lower bound only where its own source was not read whole: an unread browser
// profile shortens the extensions, not the apps; the changes' tile says since when it counts.
TEST_F(DashboardViewTest, OnlyTheSourceNotReadWholeMakesItsCountALowerBound) {
    AIApp claude, sider;
    claude.name = "Claude";
    sider.name = "Sider";
    // Found through its browser extension, this entry is not counted among the detected apps,
    // which is why the note says 1 and not 2.
    sider.detectionMethod = AIApp::DetectionMethod::browserManifest;
    sider.browserExtensions = {BrowserExtension{UUID::random(), "Sider", "Google Chrome", true, {}, {}, {}, {}}};
    shell.service->snapshot.aiApps = {claude, sider};
    shell.service->snapshot.events = {test::event(Kind::fileWrite, "/home/u/.ssh/config")};
    struct Case {
        ScanSource unread;
        QString appsNote;
        bool donutLowerBound;
        std::string extensions;
    };
    // Each case marks one source as partly read and expects "au moins" only on the count that
    // source feeds; the other count must stay exact.
    for (const auto& c : std::vector<Case>{
             {ScanSource::browserExtensions, "sur 1 application détectée", false, "au moins 1"},
             {ScanSource::apps, "sur au moins 1 application détectée", true, "1"}}) {
        shell.service->snapshot.scanStates = {{c.unread, ScanState::partial("")}};
        shell.refresh();
        // A new view for each case, so nothing drawn for the previous one can pass the checks.
        DashboardView view(state(), environment());
        EXPECT_EQ(view.tileLinks()[0]->tile()->noteLabel()->text(), c.appsNote);
        ASSERT_NE(view.donut(), nullptr);
        // The view is never shown, so isVisible() would be false in both cases. isVisibleTo()
        // tells whether the label would appear if the donut did.
        EXPECT_EQ(view.donut()->lowerBoundLabel()->isVisibleTo(view.donut()), c.donutLowerBound);
        EXPECT_EQ(DashboardLogic::boundedCount(1, DashboardCounts::of(state()).extensionsIncomplete), c.extensions);
        // The note dates the count from the oldest event held. Only one event exists, so its time
        // is the expected one in both cases.
        EXPECT_EQ(view.tileLinks()[2]->tile()->noteLabel()->text().toStdString(),
                  DashboardLogic::sinceText(test::utcInstant(12)));
        EXPECT_TRUE(view.tileLinks()[2]->tile()->noteLabel()->text().startsWith("depuis le "));
    }
}

TEST_F(DashboardViewTest, ActivityPanelDrawsTheWeekOfFileChangesOrSaysThereIsNone) {
    test::ScopedTimeZone utc("UTC");
    // Sets the clock that the view reads to later on the day of the events, so they fall in the
    // last of the seven days.
    test::setDSClock(test::utcInstant(15));
    shell.service->snapshot.events = {
        test::event(Kind::fileWrite, "/home/u/a", DSStatusKind::info, test::utcInstant(10)),
        test::event(Kind::fileWrite, "/home/u/b", DSStatusKind::warning, test::utcInstant(9)),
        test::event(Kind::processExec, "/usr/bin/node", DSStatusKind::info, test::utcInstant(8)),
    };
    shell.refresh();
    DashboardView view(state(), environment());
    ASSERT_NE(view.activityChart(), nullptr);
    EXPECT_EQ(view.activityPlaceholder(), nullptr);
    // value(0) gives null for an empty list, and the cast gives null for another type of series,
    // so one assertion catches both.
    auto* bars = qobject_cast<QStackedBarSeries*>(view.activityChart()->chart()->series().value(0));
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->barSets().size(), 3);
    // Each of the three severities has a value for each of the seven days. Index 6 is today.
    EXPECT_EQ(bars->barSets()[0]->count(), 7);
    EXPECT_EQ(bars->barSets()[0]->at(6), 1.0);  // today's information
    EXPECT_EQ(bars->barSets()[1]->at(6), 1.0);  // today's warning
    auto* counts = qobject_cast<QValueAxis*>(view.activityChart()->chart()->axes(Qt::Vertical).value(0));
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts->labelFormat(), "%d");
    // Today's two changes are stacked, so the axis has to reach 2. Three ticks then fall on 0, 1
    // and 2, which the whole-number format shows without rounding.
    EXPECT_EQ(counts->max(), 2.0);
    EXPECT_EQ(counts->tickCount(), 3);
    auto* spoken = QAccessible::queryAccessibleInterface(view.activityChart());
    ASSERT_NE(spoken, nullptr);
    // The chart is a drawing, so a screen reader gets the spoken series as its value. The launch
    // is not part of the 2.
    EXPECT_TRUE(spoken->text(QAccessible::Value).startsWith("2 changements de fichiers sur 7 jours. "))
        << spoken->text(QAccessible::Value).toStdString();
    // Narrow, the time axis keeps today's mark and drops others rather than cut them.
    SeverityBarChart* chart = view.activityChart();
    EXPECT_EQ(chart->shownMarks().size(), 7);
    // Copied before the chart shrinks, because the marks are worked out again for the new width.
    const QString today = chart->shownMarks().back();
    chart->resize(200, chart->height());
    // The widget has never been shown, so its layout may not follow the resize by itself; the
    // inner chart is given the new size directly.
    chart->chart()->resize(chart->size());
    QCoreApplication::processEvents();
    EXPECT_LT(chart->shownMarks().size(), 7);
    EXPECT_EQ(chart->shownMarks().back(), today);
    // Everything the app holds is from today: the days before are unknown, and the caption says so.
    ASSERT_NE(view.heldSinceLabel(), nullptr);
    // The oldest event is the launch at 8, which is not in the bars but still sets the date.
    EXPECT_EQ(view.heldSinceLabel()->text(), QString::fromStdString(DashboardLogic::heldSinceText(test::utcInstant(8))));

    // Events, but no file change in the week: the placeholder's texts.
    shell.service->snapshot.events = {test::event(Kind::processExec, "/usr/bin/node", DSStatusKind::info,
                                                  test::utcInstant(8))};
    // The same view is kept, so this checks the redraw after a new reading. The chart pointer
    // taken above must not be used any more.
    shell.refresh();
    EXPECT_EQ(view.activityChart(), nullptr);
    EXPECT_EQ(view.heldSinceLabel(), nullptr);
    ASSERT_NE(view.activityPlaceholder(), nullptr);
    QStringList texts;
    // The texts are gathered because the placeholder has several labels, and only the presence of
    // one of them matters.
    for (auto* label : view.activityPlaceholder()->findChildren<DSLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Historique non disponible")) << texts.join(" | ").toStdString();
}

TEST_F(DashboardViewTest, NoAppsAndNoEvents) {
    // An empty snapshot counts as a reading, so the view states that there are no apps and no
    // events instead of showing its loading placeholders.
    shell.refresh();
    DashboardView view(state(), environment());
    ASSERT_NE(view.noAppsLabel(), nullptr);
    EXPECT_EQ(view.donut(), nullptr);
    EXPECT_EQ(view.mcpCountLabel()->text(), "0");
    ASSERT_NE(view.noEventsLabel(), nullptr);
    // Without rows the column titles would stand above nothing, so the header is left out as well.
    EXPECT_EQ(view.tableHeader(), nullptr);
    EXPECT_TRUE(view.recentRows().empty());
}

TEST_F(DashboardViewTest, TileLinksWriteTheRequestThenTheSection) {
    shell.refresh();
    DashboardView view(state(), environment());
    // Leaves a request pending, so the next click can show that a tile without a request clears
    // it. Otherwise the activity screen would open on an event the user did not ask for.
    state().setActivityRequest(ActivityRequest::event("pending"));
    view.tileLinks()[2]->click();  // "Changements observés": no request
    EXPECT_EQ(state().activityRequest(), std::nullopt);
    EXPECT_EQ(state().selectedSection(), SidebarSection::activity);

    int changes = 0;
    // Counts the state's notifications. Choosing the section that is already selected must not add
    // one, so the click below gives exactly 1.
    QObject::connect(&state(), &AppState::changed, [&] { ++changes; });
    view.tileLinks()[1]->click();  // same section: only the request changes
    EXPECT_EQ(state().activityRequest(), ActivityRequest::alerts());
    EXPECT_EQ(changes, 1);

    view.tileLinks()[3]->click();
    EXPECT_EQ(state().selectedSection(), SidebarSection::sensitiveZones);
    view.inventoryArrow()->click();
    EXPECT_EQ(state().selectedSection(), SidebarSection::inventory);
    // Unlike the changes tile, the button for all activity only switches the section and leaves a
    // pending request as it is.
    state().setActivityRequest(ActivityRequest::alerts());
    view.allActivityButton()->click();
    EXPECT_EQ(state().selectedSection(), SidebarSection::activity);
    EXPECT_EQ(state().activityRequest(), ActivityRequest::alerts());
}

TEST_F(DashboardViewTest, BannersInOrder) {
    DaemonPing ping = test::protectingPing();
    // Protection works but full disk access is missing, which gives a banner of its own next to
    // the one about the scans.
    ping.fdaStatus = FullDiskAccessStatus::notGranted;
    *shell.ping = ping;
    shell.service->snapshot.scanStates = {{ScanSource::tcc, ScanState::partial("")},
                                          {ScanSource::mcp, ScanState::unavailable("")}};
    shell.refresh();
    DashboardView view(state(), environment());
    auto texts = bannerTexts(view);
    // The missing access comes before the incomplete scans. Both unread sources share the second
    // banner, one line for each.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].startsWith("Accès complet au disque non accordé."));
    EXPECT_TRUE(texts[1].endsWith("• Permissions système — Partielle\n• Serveurs MCP — Indisponible")) << texts[1].toStdString();
    ASSERT_NE(view.openSettingsButton(), nullptr);
    view.openSettingsButton()->click();
    // The view does not open the settings itself; it calls the function from its environment,
    // exactly once per click.
    EXPECT_EQ(settingsOpened, 1);
    // These scan states carry no reason, so the note about the system's limit has no cause to
    // appear.
    EXPECT_EQ(view.limitNote(), nullptr);
}

TEST_F(DashboardViewTest, ServiceErrorComesFirstAndRetryClearsIt) {
    auto daemon = std::make_shared<FlakyDaemon>();
    // Work meant for the main thread waits here until the test runs it. This makes it possible to
    // look at the state between the click and the end of the new reading.
    auto main = std::make_shared<ManualScheduler>();
    AppStateDependencies deps = AppStateDependencies::inert();
    deps.mainThread = main;
    // With automatic refreshes on, a reading could start by itself and change the error under the
    // test.
    deps.startsAutoRefresh = false;
    deps.isDemonstrationService = [](const DaemonServiceProtocol&) { return false; };
    // Answers within the call, so the ping succeeds while the snapshot fails. The two sources of
    // banners can then be seen together.
    deps.ping = [](AppStateDependencies::Client, std::function<void(AppStateDependencies::PingResult)> done) {
        DaemonPing ping = test::protectingPing();
        ping.fdaStatus = FullDiskAccessStatus::notGranted;
        done(ping);
    };
    AppState flaky(daemon, deps);
    const auto settle = [&] {
        // Each round may queue more work, so it goes on until nothing is pending. The limit of 50
        // ends the loop if work keeps renewing itself.
        for (int i = 0; i < 50 && main->pendingCount() > 0; ++i) main->runPending();
    };
    flaky.refresh();
    settle();
    ASSERT_TRUE(flaky.lastError());
    DashboardView view(flaky, environment());
    auto texts = bannerTexts(view);
    // A failed reading makes everything below it doubtful, so its banner stands above the one
    // about disk access.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].startsWith("Problème de communication avec le service. ")) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].endsWith(QString::fromStdString(*flaky.lastError())));
    EXPECT_TRUE(texts[1].startsWith("Accès complet au disque non accordé."));

    // Has to be set before the click, since the retry starts a new reading on this same daemon.
    daemon->failing = false;
    ASSERT_NE(view.retryButton(), nullptr);
    view.retryButton()->click();
    EXPECT_EQ(flaky.lastError(), std::nullopt);  // cleared before the new reading
    settle();
    texts = bannerTexts(view);
    // The error is gone, but the banner about disk access stays because the ping still reports it
    // as missing.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].startsWith("Accès complet au disque non accordé."));
}

TEST_F(DashboardViewTest, UnknownCoverageAndTheMacOSLimitNote) {
    shell.service->snapshot.scanStates = {
        {ScanSource::tcc, ScanState::unavailable(ScanLimit::tccMovedByMacOS27)}};
    // The reason in the scan state selects the answer: this one gives a banner on unknown coverage
    // and a note, not the list of incomplete scans.
    shell.refresh();
    DashboardView view(state(), environment());
    const auto texts = bannerTexts(view);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].startsWith("Couverture inconnue."));
    ASSERT_NE(view.limitNote(), nullptr);
    EXPECT_EQ(view.limitButton()->text(), "Comprendre");
    // isHidden() reads the widget's own flag and so works on a view that was never shown, where
    // isVisible() would be false either way.
    EXPECT_TRUE(view.limitDetail()->isHidden());
    // The button opens the explanation and changes its own text, so the same button can close it
    // again.
    view.limitButton()->click();
    EXPECT_TRUE(view.showLimitDetail());
    EXPECT_EQ(view.limitButton()->text(), "Masquer");
    EXPECT_FALSE(view.limitDetail()->isHidden());
}

TEST_F(DashboardViewTest, ASystemWithoutAPermissionDatabaseSaysNothingOfIt) {
    shell.service->snapshot.scanStates = {
        {ScanSource::tcc, ScanState::unavailable(ScanLimit::tccNotOffered)}};
    // The state is "unavailable" as in the previous test and only the reason differs, so the
    // reason alone decides whether anything is said.
    shell.refresh();
    DashboardView view(state(), environment());
    // Neither "Analyse incomplète." nor "Couverture inconnue." nor a note: nothing here is
    // missing, and nothing can be completed.
    EXPECT_TRUE(bannerTexts(view).empty());
    EXPECT_EQ(view.limitNote(), nullptr);
}

TEST_F(DashboardViewTest, RefreshButtonFollowsLoading) {
    DashboardView view(state(), environment());
    EXPECT_TRUE(view.refreshButton()->isEnabled());
    // The reading begins with the click but stays pending until settle(), so the lines below see
    // the view in the middle of loading.
    view.refreshButton()->click();
    EXPECT_TRUE(state().isLoading());
    // Disabled for the length of the reading, so a second click can't start another one beside it.
    EXPECT_FALSE(view.refreshButton()->isEnabled());
    EXPECT_TRUE(view.refreshButton()->showsSpinner());
    // Completes the reading. The button must come back without a new view being built, which shows
    // that it follows the state.
    shell.settle();
    EXPECT_FALSE(state().isLoading());
    EXPECT_TRUE(view.refreshButton()->isEnabled());
    EXPECT_FALSE(view.refreshButton()->showsSpinner());
}

}  // namespace
}  // namespace quorrin

// The activity screen against an app state: scopes, search, filters, lists, detail panel,
// deep links and the confirmation that resolves every open alert.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QMouseEvent>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/Features/Activity/ActivityControls.hpp"
#include "app/Features/Activity/ActivityLists.hpp"
#include "app/Features/Activity/ActivityRows.hpp"
#include "app/Features/Activity/ActivityView.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using Scope = ActivityScope;

using test::kNow;

// A daemon service that serves one snapshot and records status updates.
class ScriptedService final : public DaemonServiceProtocol {
public:
    const std::string& identifier() const override { return id_; }
    DaemonStatus status() override { return DaemonStatus::running; }
    // Returns whatever `snapshot` holds at the time of the call, so a test fills it before it
    // refreshes the state.
    DaemonServiceResult<DaemonSnapshot> loadSnapshot() override { return snapshot; }
    DaemonServiceResult<Rule> toggleRule(const UUID& id) override {
        return std::unexpected(DaemonServiceError::ruleNotFound(id));
    }
    DaemonServiceResult<void> removeSensitiveZone(const UUID&) override { return {}; }
    DaemonServiceResult<std::vector<AIApp>> rescanAIApps() override { return std::vector<AIApp>{}; }
    // Reports success and notes the id, but leaves `snapshot` alone: a later load would still give
    // the alert its old status.
    DaemonServiceResult<void> updateAlertStatus(const UUID& id, SecurityAlert::Status) override {
        updated.push_back(id);
        return {};
    }

    // Shared with the state through the fixture's `service`, so a test can change it after the
    // state has been built.
    DaemonSnapshot snapshot;
    // Ids in the order of the calls, with repeats kept; it shows both which alerts were sent and
    // in what order.
    std::vector<UUID> updated;

private:
    std::string id_ = "Scripted";
};

// The age is subtracted from kNow, the same instant that makeView gives the screen as its clock,
// so period filters see exactly this age.
ActivityEvent ev(double secondsAgo, std::string app = "Claude", DSStatusKind severity = DSStatusKind::info,
                 std::string target = "/Users/ana/projets/app/a.txt", K kind = K::fileRead) {
    return test::event(kind, std::move(target), severity, kNow - secondsAgo, std::move(app));
}

// Same convention as ev: an age in seconds, so 1 is newer than 4. Alerts given different titles
// end up in different groups.
SecurityAlert alert(std::string title, double secondsAgo,
                    SecurityAlert::Status status = SecurityAlert::Status::new_) {
    SecurityAlert a;
    a.title = std::move(title);
    a.body = "corps";
    a.appName = "Claude";
    a.timestamp = kNow - secondsAgo;
    a.status = status;
    return a;
}

// A left click in the middle of `widget`, as the window system would deliver it.
void click(QWidget* widget) {
    // The event is sent straight to `widget`, with no hit testing, and sendEvent returns only
    // after it has been handled. Tests can therefore check the result on the next line.
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(centre);
    // The last two button arguments differ in meaning: the button that caused the event, then the
    // buttons held down. On release the left button is the cause but is no longer held, hence
    // NoButton.
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// Wall time stands still at `now`, so an event's age, and with it the period it falls in, can't
// change while a test runs.
Clock clockAt(double now) {
    Clock c;
    c.wallNow = [now] { return now; };
    c.monoNow = [] { return MonoTime{}; };
    return c;
}

// Holds the scripted service and the state that reads from it. Views are made inside the test
// bodies, so they are destroyed before `state` and before the fixture that their detail callback
// captures.
class ActivityViewTest : public test::DSTest {
protected:
    // The base class is set up first, and the service must exist before the state that is built on
    // it.
    void SetUp() override {
        DSTest::SetUp();
        service = std::make_shared<ScriptedService>();
        state = std::make_unique<AppState>(service, AppStateDependencies::inert());
    }

    // A screen whose detail views say what they show.
    std::unique_ptr<ActivityView> makeView() {
        // Both detail callbacks return a label that spells out the id they were given, under the
        // object name "detail". detailText relies on that name to tell them from other labels.
        ActivityComponents c;
        c.eventDetail = [this](AppState&, const ActivityEvent& e) {
            ++detailsBuilt;
            auto* label = new QLabel(QString::fromStdString("event:" + e.id()));
            label->setObjectName("detail");
            return label;
        };
        c.alertGroupDetail = [](AppState&, const AlertGroup& g) {
            auto* label = new QLabel(QString::fromStdString("group:" + g.id().string()));
            label->setObjectName("detail");
            return label;
        };
        // The view gets a fixed clock and a width above the narrow limit of 820 before it is
        // shown. A request already waiting in the state is applied by the time show() returns;
        // tests read the result without running the event loop.
        auto view = std::make_unique<ActivityView>(*state, c, clockAt(kNow));
        view->resize(1200, 800);
        view->show();
        return view;
    }

    // Runs one refresh of the state against the scripted service.
    void loadSnapshot() {
        // The refresh reports back through a callback, so events are processed until it has run,
        // for at most 100 rounds. A failed ASSERT_TRUE returns from this helper only; the test
        // body goes on.
        bool done = false;
        state->refresh([&] { done = true; });
        for (int i = 0; i < 100 && !done; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(done);
    }

    // Handling one queued event can post another, so a single pass may not be enough. The number
    // of rounds is fixed, as there is no single signal to wait for.
    void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }

    // Gives the text of the test's own detail label, or the title of the placeholder when nothing
    // can be detailed, or an empty string for any other content. An assertion on it therefore also
    // tells which of the two views is shown.
    QString detailText(const ActivityView& view) const {
        if (auto* label = qobject_cast<QLabel*>(view.detailContent()); label && label->objectName() == "detail")
            return label->text();
        if (auto* empty = qobject_cast<ActivityEmptyState*>(view.detailContent())) return empty->titleLabel()->text();
        return {};
    }

    std::shared_ptr<ScriptedService> service;
    std::unique_ptr<AppState> state;
    // Counts the event details only, not those of alert groups. An unchanged count shows that the
    // existing detail view was kept instead of being built again.
    int detailsBuilt = 0;
};

TEST_F(ActivityViewTest, ScopeTitlesAndAlertHeaderFollowTheOpenAlerts) {
    auto view = makeView();
    EXPECT_EQ(view->scopeButton(Scope::alerts)->text(), "Alertes");
    view->setScope(Scope::alerts);
    // With nothing open the caption still shows a count of zero, while the scope button drops its
    // count altogether and the resolve button is hidden.
    EXPECT_EQ(view->alertsCaption()->text(), "0 à traiter");
    EXPECT_TRUE(view->resolveAllButton()->isHidden());
    EXPECT_FALSE(view->alertsHeader()->isHidden());
    EXPECT_TRUE(view->eventControls()->isHidden());
    ASSERT_NE(view->alertList()->emptyView(), nullptr);
    EXPECT_EQ(view->alertList()->emptyView()->titleLabel()->text(), "Aucune alerte");
    EXPECT_EQ(detailText(*view), "Sélectionnez une alerte");

    // Open means new or reviewing: A, B and C count, D is resolved, which gives 3. D still has a
    // row, so the list shows four. The checks follow directly because the view updates within
    // setAlerts.
    state->setAlerts({alert("A", 1), alert("B", 2, SecurityAlert::Status::reviewing), alert("C", 3),
                      alert("D", 4, SecurityAlert::Status::resolved)});
    EXPECT_EQ(view->scopeButton(Scope::alerts)->text(), "Alertes (3)");
    EXPECT_EQ(view->alertsCaption()->text(), "3 à traiter");
    EXPECT_FALSE(view->resolveAllButton()->isHidden());
    EXPECT_TRUE(view->scopeButton(Scope::alerts)->isSelected());
    EXPECT_FALSE(view->scopeButton(Scope::all)->isSelected());
    // The keeper selects the first group; its detail is shown.
    EXPECT_EQ(view->alertList()->rows().size(), 4u);
    EXPECT_EQ(view->viewState().selectedAlertID, state->alertGroups().front().id());
    EXPECT_EQ(detailText(*view), QString::fromStdString("group:" + state->alertGroups().front().id().string()));
}

TEST_F(ActivityViewTest, ResolveAllConfirmsAndPassesTheOpenAlertsOfThatMoment) {
    const SecurityAlert a = alert("A", 1), b = alert("B", 2, SecurityAlert::Status::reviewing),
                        done = alert("C", 3, SecurityAlert::Status::resolved);
    // The resolved alert is included to check that it is neither counted as open nor sent to the
    // service again.
    service->snapshot.alerts = {a, b, done};
    service->snapshot.snapshotDate = kNow;
    loadSnapshot();
    auto view = makeView();
    view->setScope(Scope::alerts);

    // The call returns with the dialog open instead of waiting for an answer, which is why the
    // test can go on and press its buttons.
    view->requestResolveAll();
    ASSERT_NE(view->resolveAllDialog(), nullptr);
    EXPECT_TRUE(view->viewState().confirmResolveAll);
    view->resolveAllDialog()->findChild<QPushButton*>("cancel")->click();
    // The dialog pointer is cleared only after events have been processed, so the check for null
    // has to come after this.
    settle();
    EXPECT_EQ(view->resolveAllDialog(), nullptr);
    EXPECT_FALSE(view->viewState().confirmResolveAll);
    // Cancelling must reach neither the service nor the state: no id recorded, and both open
    // alerts still there.
    EXPECT_TRUE(service->updated.empty());
    EXPECT_EQ(state->unresolvedAlerts().size(), 2u);

    // The second round goes through the button itself, so both ways of opening the dialog are
    // covered.
    click(view->resolveAllButton());
    ASSERT_NE(view->resolveAllDialog(), nullptr);
    view->resolveAllDialog()->findChild<QPushButton*>("resolveAll")->click();
    settle();
    EXPECT_FALSE(view->viewState().confirmResolveAll);
    // Only the two open alerts are sent, newest first. The extra parentheses keep the macro from
    // splitting its arguments at the comma inside the braces.
    EXPECT_EQ(service->updated, (std::vector<UUID>{a.id, b.id}));
    // The scripted snapshot still lists both alerts as open, so this result comes from the state's
    // own copy of them.
    EXPECT_TRUE(state->unresolvedAlerts().empty());
    EXPECT_EQ(view->scopeButton(Scope::alerts)->text(), "Alertes");
}

TEST_F(ActivityViewTest, NarrowLayoutBelow820Points) {
    auto view = makeView();
    // One point under the limit. 819 gives the narrow values (spacing 14, detail 300) and 820
    // already the wide ones (spacing 20, detail 340), so the limit itself belongs to the wide
    // layout.
    view->resize(819, 800);
    settle();
    // Up to the cap of 1500 the content is as wide as the view; the layout is chosen from this
    // width.
    EXPECT_EQ(view->viewState().contentWidth, 819);
    EXPECT_EQ(view->contentPadding(), 28);  // the title stays where the other sections have it
    EXPECT_EQ(view->panelSpacing(), 14);
    EXPECT_EQ(view->detailPanel()->width(), 300);
    view->resize(820, 800);
    settle();
    EXPECT_EQ(view->contentPadding(), 28);
    EXPECT_EQ(view->panelSpacing(), 20);
    EXPECT_EQ(view->detailWidth(), 340);
    // The content never grows beyond 1500 points.
    view->resize(2000, 800);
    settle();
    EXPECT_EQ(view->viewState().contentWidth, 1500);
}

TEST_F(ActivityViewTest, SearchClearButtonAppearsWithOneCharacter) {
    auto view = makeView();
    EXPECT_TRUE(view->clearSearchButton()->isHidden());
    // A single space is enough: the text is stored as typed, without trimming, and the button
    // depends on the text being non-empty.
    view->searchField()->insert(" ");
    EXPECT_EQ(view->viewState().searchText, " ");
    EXPECT_FALSE(view->clearSearchButton()->isHidden());
    EXPECT_EQ(view->searchField()->accessibleName(), "Rechercher un événement");
    EXPECT_EQ(view->searchField()->placeholderText(), "Rechercher un événement…");
    click(view->clearSearchButton());
    // The state and the field are checked separately, since clearing one without the other would
    // leave the list filtered by text that can't be seen, or the reverse.
    EXPECT_EQ(view->viewState().searchText, "");
    EXPECT_EQ(view->searchField()->text(), "");
    EXPECT_TRUE(view->clearSearchButton()->isHidden());
}

TEST_F(ActivityViewTest, EventListFoldsRunsFromThreeEvents) {
    // Newest first: a run of 3 (folder /Users/ana/projets), then a run of 2 of another app.
    state->setRecentEvents({ev(1, "A", DSStatusKind::info, "/Users/ana/projets/x/1"),
                            ev(2, "A", DSStatusKind::info, "/Users/ana/projets/x/2"),
                            ev(3, "A", DSStatusKind::info, "/Users/ana/projets/x/3"),
                            ev(4, "B", DSStatusKind::warning, "/tmp/q"), ev(5, "B", DSStatusKind::warning, "/tmp/r")});
    auto view = makeView();
    // Runs of any length are listed here, so the two events of B count as a run as well. Folding
    // into a group starts at three.
    const auto runs = view->eventRuns();
    ASSERT_EQ(runs.size(), 2u);

    // Shown: the newest event is selected and its run opened, so it is visible.
    EXPECT_EQ(view->viewState().selectedEventID, state->recentEvents()[0].id());
    // Opening the run is part of the fallback to the newest event; without it the selected row
    // would be hidden inside a closed group.
    EXPECT_TRUE(view->isExpanded(runs[0].key));
    auto groups = view->eventList()->groups();
    // One group for two runs, because the run of two is shown as flat rows.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->eventRows().size(), 3u);
    // Group label + 3 inner rows + 2 flat rows.
    EXPECT_EQ(view->eventList()->rows().size(), 6u);
    EXPECT_EQ(view->eventList()->findChildren<ActivityRunRow*>().size(), 1u);
    EXPECT_EQ(detailText(*view), QString::fromStdString("event:" + state->recentEvents()[0].id()));

    // Closing the group leaves its label and the two flat rows.
    groups[0]->disclosure()->click();
    // The run held the selected event when it was closed, and it stays closed: the keeper opens a
    // run only when it picks a new event, not when it keeps a listed one.
    EXPECT_FALSE(view->isExpanded(runs[0].key));
    EXPECT_EQ(view->eventList()->rows().size(), 3u);

    // Choosing the run's own row selects its key: no event detail for it.
    click(view->eventList()->groups()[0]->label());
    // The run key takes the place of an event id in the same field. It matches no single event, so
    // the detail panel goes back to its placeholder.
    EXPECT_EQ(view->viewState().selectedEventID, runs[0].key);
    EXPECT_TRUE(view->eventList()->groups()[0]->label()->isSelected());
    EXPECT_EQ(detailText(*view), "Sélectionnez un événement");

    // A flat row carries the event's id as its tag.
    auto rows = view->eventList()->rows();
    // The rows are now the group label followed by B's two events, so the last one is the event at
    // index 4 of the state's list.
    click(rows.back());
    EXPECT_EQ(view->viewState().selectedEventID, state->recentEvents()[4].id());
    EXPECT_EQ(detailText(*view), QString::fromStdString("event:" + state->recentEvents()[4].id()));
}

TEST_F(ActivityViewTest, EmptyJournalAndExcludingFiltersShowTheSamePlaceholder) {
    auto view = makeView();
    ASSERT_NE(view->eventList()->emptyListView(), nullptr);
    EXPECT_EQ(view->eventList()->emptyListView()->titleLabel()->text(), "Aucun événement");
    EXPECT_EQ(view->eventList()->emptyListView()->textLabel()->text(),
              "Aucun événement ne correspond aux filtres en cours.");
    // With no event to fall back to, the selection is empty rather than a stale id.
    EXPECT_EQ(view->viewState().selectedEventID, std::nullopt);
    EXPECT_EQ(detailText(*view), "Sélectionnez un événement");

    state->setRecentEvents({ev(10)});
    // emptyListView() is null as soon as there is a row, so it must be tested before its labels
    // are read.
    EXPECT_EQ(view->eventList()->emptyListView(), nullptr);
    // The only event is a fileRead, so choosing another kind empties the list while the journal
    // still holds an event.
    view->toggleKind(K::promptInjection);  // a kind with no event
    ASSERT_NE(view->eventList()->emptyListView(), nullptr);
    EXPECT_EQ(view->eventList()->emptyListView()->titleLabel()->text(), "Aucun événement");
}

TEST_F(ActivityViewTest, FilterPanelChipsCountAndReset) {
    // The environment is shared by the whole process. It is set here so that the animation checked
    // below does not depend on what ran earlier.
    DSEnvironment::shared().setReduceMotion(false);
    // At 100000 seconds Zed's event is older than an hour, yet Zed must still get a chip: the
    // chips are built from the recent events, not from the filtered list.
    state->setRecentEvents({ev(10, "Système"), ev(100000, "Zed"), ev(20, "Claude")});
    auto view = makeView();
    EXPECT_EQ(view->filterChips(), nullptr);
    view->setTimeRange(ActivityTimeRange::last1h);  // Zed's only event is older
    click(view->filterButton());
    ASSERT_NE(view->filterChips(), nullptr);
    ASSERT_TRUE(view->lastFilterAnimation().has_value());
    EXPECT_DOUBLE_EQ(view->lastFilterAnimation()->duration, 0.2);

    // App chips come from every recent event; "Système" reads "Origine inconnue", and a
    // tool journaled under its former name ("Claude") its name now.
    std::vector<QString> appChips;
    // Only the app chips lack an icon, which sets them apart from the other chips in the panel.
    // The expected order is that of the names shown, not of the events (Système, Zed, Claude).
    for (auto* chip : view->filterChips()->findChildren<ActivityChip*>())
        if (!chip->icon()) appChips.push_back(chip->text());
    EXPECT_EQ(appChips, (std::vector<QString>{"Claude Desktop", "Origine inconnue", "Zed"}));
    for (auto* chip : view->filterChips()->findChildren<ActivityChip*>())
        if (chip->text() == "Origine inconnue") chip->click();
    // The chip reads "Origine inconnue", but the filter stores the name found in the events.
    // Storing the shown name would match none of them.
    EXPECT_EQ(view->viewState().selectedApps, std::set<std::string>{"Système"});

    view->toggleKind(K::fileRead);
    view->toggleKind(K::mcpCall);
    for (auto* chip : view->filterChips()->findChildren<ActivitySeverityChip*>())
        if (chip->kind() == DSStatusKind::warning) chip->click();
    EXPECT_EQ(view->viewState().selectedSeverities, std::set<DSStatusKind>{DSStatusKind::warning});
    // One app, two kinds and one severity make 4. The period was changed as well but is not
    // counted.
    EXPECT_EQ(view->filterButton()->badgeText(), "4");
    EXPECT_TRUE(view->filterButton()->symbolName().endsWith(".fill"));

    ActivityTextButton* reset = nullptr;
    for (auto* b : view->filterChips()->findChildren<ActivityTextButton*>())
        if (b->text() == "Réinitialiser tous les filtres") reset = b;
    // The reset button is looked for by its text and exists only while a filter is active; after
    // the reset the panel holds no text button.
    ASSERT_NE(reset, nullptr);
    reset->click();
    EXPECT_FALSE(view->hasAnyFilterActive());
    EXPECT_EQ(view->filterButton()->badgeText(), "");
    EXPECT_EQ(view->filterButton()->symbolName(), "line.3.horizontal.decrease.circle");
    // Resetting clears the apps, kinds and severities but leaves the panel open and the period at
    // one hour, since the period is not one of these filters.
    EXPECT_TRUE(view->viewState().showFilters);
    EXPECT_EQ(view->viewState().timeRange, ActivityTimeRange::last1h);
    EXPECT_TRUE(view->filterChips()->findChildren<ActivityTextButton*>().empty());

    // Under Reduce Motion the panel closes without animation.
    DSEnvironment::shared().setReduceMotion(true);
    // The panel is still open at this point, so the toggle closes it. The recorded animation must
    // be replaced by none, not left over from the opening.
    view->toggleFilters();
    EXPECT_FALSE(view->lastFilterAnimation().has_value());
    EXPECT_EQ(view->filterChips(), nullptr);
}

TEST_F(ActivityViewTest, PeriodPickerHasFiveSegmentsInOrder) {
    auto view = makeView();
    const std::vector<QString> titles{"1 heure", "24 heures", "7 jours", "30 jours", "Tout"};
    const auto segments = view->periodPicker()->findChildren<ActivitySegmentButton*>();
    ASSERT_EQ(segments.size(), 5);
    // Segments come back in the order they were added to the picker, so this checks the order on
    // screen as well as the titles.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(segments[i]->text(), titles[static_cast<std::size_t>(i)]);
    // The period selected by default is 24 hours, the second segment. Choosing the third must also
    // deselect it, as just one period applies at a time.
    EXPECT_TRUE(view->periodSegment(ActivityTimeRange::last24h)->isSelected());
    segments[2]->click();
    EXPECT_EQ(view->viewState().timeRange, ActivityTimeRange::last7d);
    EXPECT_TRUE(segments[2]->isSelected());
    EXPECT_FALSE(segments[1]->isSelected());
}

TEST_F(ActivityViewTest, EventDeepLinkWidensThePeriodAndScope) {
    // Three days old and of severity info, so both the one-hour period and the critical scope hide
    // it. The link has to widen the two together to show it.
    const ActivityEvent old = ev(86400 * 3, "Claude", DSStatusKind::info);
    state->setRecentEvents({ev(10, "Zed", DSStatusKind::critical), old});
    auto view = makeView();
    view->setTimeRange(ActivityTimeRange::last1h);
    view->setScope(Scope::critical);

    state->setActivityRequest(ActivityRequest::event(old.id()));
    // The request is applied within setActivityRequest and then cleared, so it can't be applied
    // again by a later change.
    EXPECT_EQ(state->activityRequest(), std::nullopt);
    EXPECT_EQ(view->viewState().scope, Scope::all);
    EXPECT_EQ(view->viewState().timeRange, ActivityTimeRange::all);
    EXPECT_EQ(view->viewState().selectedEventID, old.id());
    EXPECT_EQ(detailText(*view), QString::fromStdString("event:" + old.id()));

    // Hidden by the app filter: the newest listed event is selected instead.
    view->toggleApp("Zed");
    // The app filter now lets only Zed through, and the link leaves that filter as it is. The
    // Claude event stays hidden, and the keeper settles on Zed's event at index 0.
    state->setActivityRequest(ActivityRequest::event(old.id()));
    EXPECT_EQ(view->viewState().selectedEventID, state->recentEvents()[0].id());
}

TEST_F(ActivityViewTest, AlertDeepLinkWaitsForTheFirstSnapshot) {
    // `other` is newer than `target`, so the fallback to the first group would select `other`.
    // Ending on `target` shows that the waiting request was applied.
    const SecurityAlert target = alert("Cible", 5), other = alert("Autre", 1);
    auto view = makeView();
    state->openAlert(target.id);
    settle();
    // The screen moves to the alerts at once, even though the alert itself can't be found yet.
    EXPECT_EQ(view->viewState().scope, Scope::alerts);
    ASSERT_TRUE(state->activityRequest().has_value());  // pending: nothing loaded yet

    service->snapshot.alerts = {other, target};
    service->snapshot.snapshotDate = kNow;
    loadSnapshot();
    settle();
    EXPECT_EQ(state->activityRequest(), std::nullopt);
    const auto groups = state->alertGroups();
    // Different titles give two groups of one alert, so each group's id is simply that of its
    // alert.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(view->viewState().selectedAlertID, target.id);

    // Once loaded, an unknown alert is dropped and a valid selection stays.
    state->setActivityRequest(ActivityRequest::alert(UUID::random()));
    EXPECT_EQ(state->activityRequest(), std::nullopt);
    // Dropping the request must not clear or move what was selected before it.
    EXPECT_EQ(view->viewState().selectedAlertID, target.id);

    // Back to the journal and to the alerts: each list keeps its own selection.
    view->setScope(Scope::all);
    view->setScope(Scope::alerts);
    EXPECT_EQ(view->viewState().selectedAlertID, target.id);
}

TEST_F(ActivityViewTest, RequestSetBeforeTheScreenIsAppliedWhenShown) {
    state->setAlerts({alert("A", 1)});
    state->setActivityRequest(ActivityRequest::alerts());
    auto view = makeView();
    EXPECT_EQ(state->activityRequest(), std::nullopt);
    EXPECT_EQ(view->viewState().scope, Scope::alerts);
    // The request names no alert, so the keeper supplies the first group.
    EXPECT_EQ(view->viewState().selectedAlertID, state->alertGroups().front().id());
}

TEST_F(ActivityViewTest, SelectionSurvivesNewEventsAndMovesWhenItsEventLeaves) {
    const ActivityEvent a = ev(10, "A", DSStatusKind::info, "/a/1"), b = ev(20, "B", DSStatusKind::info, "/b/1");
    state->setRecentEvents({a, b});
    auto view = makeView();
    // b is the older event. Had the newest been selected, keeping it and falling back to it would
    // look the same.
    view->selectEvent(b.id());
    const int built = detailsBuilt;

    const ActivityEvent c = ev(1, "C", DSStatusKind::info, "/c/1");
    state->setRecentEvents({c, a, b});
    EXPECT_EQ(view->viewState().selectedEventID, b.id());
    EXPECT_EQ(detailsBuilt, built);  // same event: the detail view is kept

    // b is gone from the list, so the selection moves to the newest event, c, and not to a, which
    // was next to it.
    state->setRecentEvents({c, a});
    EXPECT_EQ(view->viewState().selectedEventID, c.id());
}

TEST_F(ActivityViewTest, AnAlertListUpdatedInPlaceShowsWhatAFreshListShows) {
    SecurityAlert a = alert("A", 30), b = alert("B", 20), c = alert("C", 10);
    // The targets are set before bRead is copied from b, so that the copy differs from it in
    // status alone.
    b.target = "/b";
    c.target = "/c";
    // The copy keeps b's id: to the list this is the same row with new content, not one row
    // leaving and another arriving.
    SecurityAlert bRead = b;
    bRead.status = SecurityAlert::Status::reviewing;
    // Puts everything the row depends on into its text: id, selection, number of alerts and latest
    // status. A row reused without being refreshed then shows up as a difference in the text.
    const auto makeRow = [](const AlertGroup& g, bool isSelected) {
        return new QLabel(QString::fromStdString(g.id().string() + (isSelected ? " selected " : " ") +
                                                 std::to_string(g.alerts.size()) + " " +
                                                 std::string(rawValue(g.latest().status))));
    };
    // Reads the selection twice, from the row and from its content, because an update could change
    // one and miss the other.
    const auto shownRows = [](const ActivityAlertList& list) {
        std::vector<std::string> out;
        for (auto* row : list.rows())
            out.push_back(row->tag() + (row->isSelected() ? " selected " : " ") +
                          qobject_cast<QLabel*>(row->content())->text().toStdString());
        return out;
    };
    struct Step {
        const char* name;
        std::vector<SecurityAlert> alerts;
        std::optional<UUID> selected;
    };
    // Each step starts from what the last one left in the list, so their order matters. Together
    // they cover a row inserted on top, changed content, a moved selection, an emptied list and a
    // refilled one.
    const std::vector<Step> steps{
        {"two alerts", {a, b}, b.id},
        {"a newer alert on top", {c, a, b}, b.id},
        {"an alert read", {c, a, bRead}, b.id},
        {"another selected", {c, a, bRead}, a.id},
        {"none left", {}, std::nullopt},
        {"back again", {a}, a.id},
    };
    ActivityAlertList list;
    list.resize(600, 800);
    list.show();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto groups = AlertGroup::grouping(step.alerts);
        list.display(groups, step.selected, makeRow);
        settle();
        // A list without any history, given the same arguments, serves as the expected result, so
        // no expected rows have to be written out for the steps.
        ActivityAlertList fresh;
        fresh.display(groups, step.selected, makeRow);
        EXPECT_EQ(shownRows(list), shownRows(fresh));
        EXPECT_EQ(list.rows().size(), groups.size());
        // Counts the row widgets that are still children of the list. A removed row left behind
        // would not appear in rows(), but it would be found here.
        EXPECT_EQ(list.findChildren<ActivityListRow*>().size(), list.rows().size());
    }
}

// What a list shows, row by row: the row's tag, whether it is selected, its kind and what it
// reads (an event row's details, a run row's count), and each group's opening.
std::vector<std::string> shown(const ActivityEventList& list) {
    std::vector<std::string> out;
    // Group lines come first, then one line for each row. A difference in which groups are open is
    // therefore seen even when the rows agree.
    for (auto* group : list.groups()) out.push_back("group " + group->key() + (group->isExpanded() ? " open" : ""));
    for (auto* row : list.rows()) {
        // Selection is noted for the row and again for its content ("badge-selected"), so a
        // mismatch between the two is visible.
        std::string line = row->tag() + (row->isSelected() ? " selected" : "");
        // A dash stands for a row with no details label, which keeps it distinct from a label with
        // empty text. A row is either an event or a run, so at most one of the two casts succeeds.
        if (auto* e = qobject_cast<ActivityEventRow*>(row->content()))
            line += " event " + (e->detailsLabel() ? e->detailsLabel()->text().toStdString() : std::string("-")) +
                    (e->isSelected() ? " badge-selected" : "");
        if (auto* r = qobject_cast<ActivityRunRow*>(row->content()))
            line += " run of " + std::to_string(r->events().size()) + (r->isSelected() ? " badge-selected" : "");
        out.push_back(line);
    }
    return out;
}

TEST_F(ActivityViewTest, AListUpdatedInPlaceShowsWhatAFreshListShows) {
    // Folder C holds a run; A and B single events. Each step is applied to the same list,
    // then compared with a list built afresh from the same runs, selection and openings.
    const auto at = [](double ago, const std::string& folder, int n, std::optional<std::string> details = {}) {
        // The folder decides which run an event belongs to, and the number keeps the targets apart
        // within it. App, severity and kind are the same throughout, so only the folder separates
        // the runs.
        ActivityEvent e = ev(ago, "A", DSStatusKind::info, "/Users/ana/" + folder + "/x/" + std::to_string(n));
        e.details = std::move(details);
        return e;
    };
    // By age the order is c0 (5), c1, c2, c3 (10 to 12), a1 (50), a2 (60). The C events are thus
    // next to each other and on top, and c0 extends their run from three to four at its newest
    // end.
    const ActivityEvent a1 = at(50, "a", 1), a2 = at(60, "b", 2, "d"), c1 = at(10, "c", 1), c2 = at(11, "c", 2),
                        c3 = at(12, "c", 3), c0 = at(5, "c", 0);
    ActivityEvent a2Changed = a2;
    a2Changed.details = "autre";
    struct Step {
        const char* name;
        std::vector<ActivityEvent> events;
        std::optional<std::string> selected;
        // False unless a step says otherwise, so a run left open by one step must be closed again
        // by the next.
        bool openFirstRun = false;
    };
    // The same list goes through all steps in turn, and each starts from the previous rows. One
    // step keeps a1 selected after it has left: the list has to cope with an id that none of its
    // rows carries.
    const std::vector<Step> steps{
        {"two events", {a1, a2}, a1.id()},
        {"a run of three arrives on top", {c1, c2, c3, a1, a2}, a1.id()},
        {"the run grows", {c0, c1, c2, c3, a1, a2}, a1.id()},
        {"an event of the run is selected and the run opened", {c0, c1, c2, c3, a1, a2}, c2.id(), true},
        {"the run closes on its own row", {c0, c1, c2, c3, a1, a2}, std::nullopt, false},
        {"the oldest event leaves", {c0, c1, c2, c3, a1}, a1.id()},
        {"the selected event leaves", {c0, c1, c2, c3}, a1.id()},
        {"an event comes back with other details", {c1, c2, c3, a1, a2Changed}, a2.id()},
        {"nothing left", {}, std::nullopt},
        {"events again", {a1, a2}, a2.id()},
    };
    ActivityEventList list;
    list.resize(600, 800);
    list.show();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto runs = eventRuns(step.events);
        std::set<std::string> expanded;
        // The newest run is the first, which is C's in the step that opens it. The check for an
        // empty list is needed because front() on an empty vector is undefined.
        if (step.openFirstRun && !runs.empty()) expanded.insert(runs.front().key);
        // Selection and open runs are passed in on every call; the list itself neither picks a
        // replacement nor opens a run, which is left to the selection keeper.
        list.display(runs, step.selected, expanded);
        settle();
        ActivityEventList fresh;
        fresh.resize(600, 800);
        fresh.show();
        fresh.display(runs, step.selected, expanded);
        // Compares tags, texts, selection and open groups in order, so a row in the wrong place
        // fails just like one with old text.
        EXPECT_EQ(shown(list), shown(fresh));
        // The placeholder must appear exactly when there are no events, and must go away again in
        // the last step, when events return.
        EXPECT_EQ(list.emptyListView() != nullptr, step.events.empty());
        // Only the rows of the list are left in it.
        EXPECT_EQ(list.findChildren<ActivityListRow*>().size(), list.rows().size());
    }
}

}  // namespace
}  // namespace quorrin

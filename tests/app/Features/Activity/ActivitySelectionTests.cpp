// Deep links into the activity screen, the selection keeper and the change handlers.
#include <gtest/gtest.h>

#include "app/Features/Activity/ActivitySelection.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;

using test::kNow;

// Takes an age in seconds and subtracts it from kNow, so a larger number makes an older event: 1
// is newer than 4. Lists built with rising numbers are therefore newest first.
ActivityEvent readEvent(double secondsAgo, std::string app, std::string target = "/Users/ana/p/x/f.txt",
                        DSStatusKind severity = DSStatusKind::info) {
    return test::event(K::fileRead, std::move(target), severity, kNow - secondsAgo, std::move(app));
}

// Unlike readEvent, this takes the timestamp itself, so a larger number is newer. The id is left
// to SecurityAlert, and the tests count on two alerts with the same title still having different
// ids.
SecurityAlert alertAt(std::string title, double timestamp, SecurityAlert::Status status = SecurityAlert::Status::new_) {
    SecurityAlert a;
    a.title = std::move(title);
    a.body = "corps";
    a.appName = "Claude";
    a.timestamp = timestamp;
    a.status = status;
    return a;
}

// Two groups from three alerts: a1 and a2 share the title T1, b stands alone under T2. A group
// goes by the id of its newest alert, so the T1 group has a1's id (10 against 5). The alerts must
// stay declared above `groups`, because members are initialised in declaration order.
struct Groups {
    SecurityAlert a1 = alertAt("T1", 10), a2 = alertAt("T1", 5), b = alertAt("T2", 8);
    std::vector<AlertGroup> groups = AlertGroup::grouping({a1, a2, b});
};

TEST(ActivityRequestApply, EventSwitchesToEverythingAndKeepsTheFilters) {
    ActivityViewState view;
    view.timeRange = ActivityTimeRange::last1h;
    view.scope = ActivityScope::critical;
    view.selectedApps = {"Zed"};
    view.searchText = "x";
    // True means the request is used up. An event request needs neither alert groups nor a loaded
    // snapshot, hence the empty list and false.
    EXPECT_TRUE(applyActivityRequest(view, ActivityRequest::event("id-1"), {}, false));
    EXPECT_EQ(view.scope, ActivityScope::all);
    EXPECT_EQ(view.timeRange, ActivityTimeRange::all);
    EXPECT_EQ(view.selectedEventID, "id-1");
    // Only scope and period are widened; the app filter and the search text stay, so the requested
    // event may still be missing from the list.
    EXPECT_EQ(view.selectedApps, std::set<std::string>{"Zed"});
    EXPECT_EQ(view.searchText, "x");

    // Hidden by the app filter: the keeper falls back to the newest listed event.
    const std::vector<ActivityEvent> listed{readEvent(5, "Zed")};
    ensureActivitySelection(view, listed, {});
    EXPECT_EQ(view.selectedEventID, listed[0].id());
}

TEST(ActivityRequestApply, AlertSelectsItsGroupWaitsOrDrops) {
    Groups g;
    ActivityViewState view;
    // The older alert of a group selects the group by the group's own id.
    EXPECT_TRUE(applyActivityRequest(view, ActivityRequest::alert(g.a2.id), g.groups, true));
    EXPECT_EQ(view.scope, ActivityScope::alerts);
    EXPECT_EQ(view.selectedAlertID, g.a1.id);

    // Unknown before the first snapshot: stays pending; after it: dropped, selection kept.
    ActivityViewState waiting;
    // False tells the caller to keep the request and try again later. The scope has already moved
    // to the alerts by then, while the selection is still empty.
    EXPECT_FALSE(applyActivityRequest(waiting, ActivityRequest::alert(UUID::random()), {}, false));
    EXPECT_EQ(waiting.scope, ActivityScope::alerts);
    EXPECT_EQ(waiting.selectedAlertID, std::nullopt);
    // True although no group holds this id: with the snapshot loaded, waiting longer would not
    // help.
    EXPECT_TRUE(applyActivityRequest(view, ActivityRequest::alert(UUID::random()), g.groups, true));
    EXPECT_EQ(view.selectedAlertID, g.a1.id);

    ActivityViewState list;
    EXPECT_TRUE(applyActivityRequest(list, ActivityRequest::alerts(), g.groups, true));
    EXPECT_EQ(list.scope, ActivityScope::alerts);
}

TEST(ActivitySelectionKeeper, AlertListKeepsAValidGroupElseTakesTheFirst) {
    Groups g;
    ActivityViewState view;
    view.scope = ActivityScope::alerts;
    ensureActivitySelection(view, {}, g.groups);
    EXPECT_EQ(view.selectedAlertID, g.groups.front().id());
    // A group other than the first, so that keeping it can't be mistaken for the fallback.
    view.selectedAlertID = g.b.id;
    ensureActivitySelection(view, {}, g.groups);
    EXPECT_EQ(view.selectedAlertID, g.b.id);
    view.selectedAlertID = g.a2.id;  // not a group id: the group holding it
    ensureActivitySelection(view, {}, g.groups);
    EXPECT_EQ(view.selectedAlertID, g.a1.id);
    view.selectedAlertID = UUID::random();  // in no group: the first group
    ensureActivitySelection(view, {}, g.groups);
    EXPECT_EQ(view.selectedAlertID, g.groups.front().id());
    ensureActivitySelection(view, {}, {});
    EXPECT_EQ(view.selectedAlertID, std::nullopt);
}

TEST(ActivitySelectionKeeper, TheSelectionFollowsItsGroupWhenANewerAlertJoinsIt) {
    Groups g;
    ActivityViewState view;
    view.scope = ActivityScope::alerts;
    view.selectedAlertID = g.b.id;  // the second group
    // At 12 this alert is newer than b at 8, so it gives the T2 group its id, and b's id stops
    // being a group id while b is still in the group.
    const auto newer = alertAt("T2", 12);
    const auto groups = AlertGroup::grouping({g.a1, g.a2, g.b, newer});
    // The result says whether the selection moved: true while it goes from b to the newer alert,
    // false on the second call with the same groups.
    EXPECT_TRUE(followSelectedAlertGroup(view, groups));
    EXPECT_EQ(view.selectedAlertID, newer.id);
    EXPECT_FALSE(followSelectedAlertGroup(view, groups));  // already the group's id
    ensureActivitySelection(view, {}, groups);
    EXPECT_EQ(view.selectedAlertID, newer.id);
}

TEST(ActivitySelectionKeeper, EventListKeepsListedEventsAndRunKeys) {
    // Three reads by A within neighbouring folders make one run; the fourth event comes from B and
    // ends it.
    const std::vector<ActivityEvent> events{readEvent(1, "A", "/Users/ana/p/a"), readEvent(2, "A", "/Users/ana/p/b"),
                                            readEvent(3, "A", "/Users/ana/p/c"), readEvent(4, "B")};
    const auto runs = eventRuns(events);
    ASSERT_EQ(runs.front().events.size(), 3u);

    ActivityViewState view;
    view.selectedAlertID = UUID::random();  // the other list's selection is left alone
    const auto kept = view.selectedAlertID;
    // The fourth event is outside the run and not the newest, so the fallback would give a
    // different id.
    view.selectedEventID = events[3].id();
    ensureActivitySelection(view, events, {});
    EXPECT_EQ(view.selectedEventID, events[3].id());
    EXPECT_EQ(view.selectedAlertID, kept);

    // selectedEventID holds either an event id or a run key, and the keeper has to accept both as
    // listed.
    view.selectedEventID = runs.front().key;  // a selected run row stays selected
    ensureActivitySelection(view, events, {});
    EXPECT_EQ(view.selectedEventID, runs.front().key);
    // Selecting the run's own row does not open the run; only falling back to an event inside it
    // does.
    EXPECT_TRUE(view.expandedRuns.empty());

    // A stale id goes to the newest event, whose run of three is opened.
    view.selectedEventID = "gone";
    ensureActivitySelection(view, events, {});
    EXPECT_EQ(view.selectedEventID, events[0].id());
    EXPECT_EQ(view.expandedRuns, std::set<std::string>{runs.front().key});

    // A run of two is not touched; an empty list clears the selection.
    ActivityViewState two;
    // Events 1 and 2 are both from A but make a run of only two, which has no fold to open.
    ensureActivitySelection(two, {events[1], events[2], events[3]}, {});
    EXPECT_EQ(two.selectedEventID, events[1].id());
    EXPECT_TRUE(two.expandedRuns.empty());
    ensureActivitySelection(two, {}, {});
    EXPECT_EQ(two.selectedEventID, std::nullopt);
}

TEST(ActivityHandlers, WhatEachChangeRuns) {
    ActivityObservation base;
    base.firstEventID = "e1";
    base.filteredEventCount = 3;
    // `base` is captured by reference and copied on each call. Setting its request further down
    // therefore puts that request on both sides of the later comparisons, so only the named change
    // differs.
    const auto with = [&](auto change) {
        ActivityObservation o = base;
        change(o);
        return activityHandlerWork(base, o);
    };
    using W = ActivityHandlerWork;
    EXPECT_EQ(activityHandlerWork(base, base), W::none);
    EXPECT_EQ(with([](auto& o) { o.activityRequest = ActivityRequest::alerts(); }), W::applyRequestThenEnsureSelection);
    // Snapshot and group count matter only while a request is pending.
    EXPECT_EQ(with([](auto& o) { o.lastSnapshotAt = 5.0; }), W::none);
    EXPECT_EQ(with([](auto& o) { o.alertGroupCount = 2; }), W::none);
    base.activityRequest = ActivityRequest::alert(UUID::random());
    EXPECT_EQ(with([](auto& o) { o.lastSnapshotAt = 5.0; }), W::applyRequestThenEnsureSelection);
    EXPECT_EQ(with([](auto& o) { o.alertGroupCount = 2; }), W::applyRequestThenEnsureSelection);
    // A pending request is not applied again for a change of scope, first event, event count or
    // first group; these only need the selection checked.
    EXPECT_EQ(with([](auto& o) { o.scope = ActivityScope::alerts; }), W::ensureSelection);
    EXPECT_EQ(with([](auto& o) { o.firstEventID.reset(); }), W::ensureSelection);
    // The first event is still e1 here, so the count alone (3 to 4) has to be enough to trigger
    // the check.
    EXPECT_EQ(with([](auto& o) { o.filteredEventCount = 4; }), W::ensureSelection);
    EXPECT_EQ(with([](auto& o) { o.firstAlertGroupID = UUID::random(); }), W::ensureSelection);
}

}  // namespace
}  // namespace quorrin

/*
 * Edits and compares the activity screen's state, which callers pass in; nothing is stored here
 * between calls. A request first sets the scope and, for an event or an alert, the selection;
 * ensureActivitySelection then checks that selection against the current lists and replaces one
 * that is gone. The order matters, because the repair reads the scope the request has just set.
 * activityHandlerWork compares two observations and tells the caller whether both steps, the
 * repair alone or neither is due.
 */
#include "app/Features/Activity/ActivitySelection.hpp"

#include <algorithm>

namespace quorrin {

bool applyActivityRequest(ActivityViewState& view, const ActivityRequest& request,
                          const std::vector<AlertGroup>& alertGroups, bool loaded) {
    switch (request.kind) {
        case ActivityRequest::Kind::event:
            // The app, kind and severity filters and the search stay as they are.
            view.scope = ActivityScope::all;
            view.timeRange = ActivityTimeRange::all;
            // Stored without checking that the event is listed. The filters left in place may hide
            // it, and the repair that follows then selects another.
            view.selectedEventID = request.eventID;
            break;
        case ActivityRequest::Kind::alert: {
            // The scope changes before the outcome is known, so the alert list is already showing
            // while the request waits.
            view.scope = ActivityScope::alerts;
            const auto outcome = AlertRequestOutcome::resolve(request.alertID, alertGroups, loaded);
            switch (outcome.kind()) {
                case AlertRequestOutcome::Kind::select: view.selectedAlertID = outcome.groupID(); break;
                case AlertRequestOutcome::Kind::wait: return false;
                // Leaves the selection as it was but still counts as consumed, so the request is
                // not tried again.
                case AlertRequestOutcome::Kind::drop: break;
            }
            break;
        }
        case ActivityRequest::Kind::alerts: view.scope = ActivityScope::alerts; break;
    }
    return true;
}

bool followSelectedAlertGroup(ActivityViewState& view, const std::vector<AlertGroup>& alertGroups) {
    if (!view.selectedAlertID) return false;
    const UUID selected = *view.selectedAlertID;
    // Group ids are checked before the alerts inside them: a selection that still names a group
    // must stay put.
    for (const auto& group : alertGroups)
        if (group.id() == selected) return false;
    for (const auto& group : alertGroups)
        for (const auto& alert : group.alerts)
            if (alert.id == selected) {
                // For example, a group was selected as A, then B joined and the group's id became
                // B. A is still among its alerts, so the selection turns from A into B.
                view.selectedAlertID = group.id();
                return true;
            }
    return false;
}

void ensureActivitySelection(ActivityViewState& view, const std::vector<ActivityEvent>& filteredEvents,
                             const std::vector<AlertGroup>& alertGroups) {
    if (view.scope == ActivityScope::alerts) {
        // Must come before the existence check, which would otherwise take the group for gone and
        // jump to the first one.
        followSelectedAlertGroup(view, alertGroups);
        if (view.selectedAlertID &&
            std::any_of(alertGroups.begin(), alertGroups.end(),
                        [&](const AlertGroup& g) { return g.id() == *view.selectedAlertID; }))
            return;
        view.selectedAlertID =
            alertGroups.empty() ? std::nullopt : std::optional<UUID>(alertGroups.front().id());
        return;
    }

    if (view.selectedEventID) {
        const std::string& selected = *view.selectedEventID;
        if (std::any_of(filteredEvents.begin(), filteredEvents.end(),
                        [&](const ActivityEvent& e) { return hasEventID(e, selected); }))
            return;
        // The selection may be a run's key instead of an event's id, so the runs of the filtered
        // list are searched as well.
        const auto runs = eventRunSpans(filteredEvents);
        if (std::any_of(runs.begin(), runs.end(), [&](const EventRunSpan& r) { return r.key == selected; })) return;
    }
    if (filteredEvents.empty()) {
        view.selectedEventID.reset();
        return;
    }
    // The newest event, its run opened when it is folded (the first run begins with it).
    view.selectedEventID = filteredEvents.front().id();
    // Only the first span matters here. Its end is exclusive, so end minus begin is its number of
    // events: 0 to 4 means four.
    const auto first = eventRunSpans(filteredEvents, 1);
    if (!first.empty() && first.front().end - first.front().begin >= ActivityViewState::kRunThreshold)
        view.expandedRuns.insert(first.front().key);
}

ActivityObservation ActivityObservation::of(const std::optional<ActivityRequest>& request,
                                            const std::vector<AlertGroup>& alertGroups,
                                            std::optional<double> lastSnapshotAt, const ActivityViewState& view,
                                            const std::vector<ActivityEvent>& filteredEvents) {
    ActivityObservation o;
    o.activityRequest = request;
    o.alertGroupCount = alertGroups.size();
    o.lastSnapshotAt = lastSnapshotAt;
    o.scope = view.scope;
    // The two first ids stay empty for empty lists, so a list that fills or empties shows up as a
    // change.
    if (!filteredEvents.empty()) o.firstEventID = filteredEvents.front().id();
    o.filteredEventCount = filteredEvents.size();
    if (!alertGroups.empty()) o.firstAlertGroupID = alertGroups.front().id();
    return o;
}

ActivityHandlerWork activityHandlerWork(const ActivityObservation& before, const ActivityObservation& after) {
    // Snapshots and group counts matter to a request only while one is pending, since an alert
    // request may be waiting for them. A request that was just cleared also counts as changed.
    const bool pending = after.activityRequest.has_value();
    if (before.activityRequest != after.activityRequest ||
        (pending && before.alertGroupCount != after.alertGroupCount) ||
        (pending && before.lastSnapshotAt != after.lastSnapshotAt))
        return ActivityHandlerWork::applyRequestThenEnsureSelection;
    if (before.scope != after.scope || before.firstEventID != after.firstEventID ||
        before.filteredEventCount != after.filteredEventCount || before.firstAlertGroupID != after.firstAlertGroupID)
        return ActivityHandlerWork::ensureSelection;
    return ActivityHandlerWork::none;
}

}  // namespace quorrin

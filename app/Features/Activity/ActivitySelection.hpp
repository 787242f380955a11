#pragma once
// Keeping the activity screen's two selections meaningful: applying a pending deep link
// (an event, an alert, the alert list) and repairing the selection of the current scope, and
// deciding which of the two to run when something the screen watches has changed.
// Pure logic over the screen's state; the screen reads and writes the app state around it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState/ActivityRequest.hpp"
#include "app/AppState/AlertGroup.hpp"
#include "app/Features/Activity/ActivityFiltering.hpp"

namespace quorrin {

// Applies `request` to `view`. Answers whether the request is consumed (the caller then
// clears it); an alert request that finds nothing before the first snapshot (`loaded`
// false) stays pending.
bool applyActivityRequest(ActivityViewState& view, const ActivityRequest& request,
                          const std::vector<AlertGroup>& alertGroups, bool loaded);

// Moves an alert-list selection that names an alert of a group, but no longer the group
// itself (a newer alert joined it), to that group. Answers whether it moved.
bool followSelectedAlertGroup(ActivityViewState& view, const std::vector<AlertGroup>& alertGroups);

// Under the alert list: keeps a selected group that still exists (following it when a
// newer alert joined it), else selects the first group (or none). Elsewhere: keeps a
// listed event or a run key, else selects the newest listed event (or none) and opens its
// run when that run is folded.
void ensureActivitySelection(ActivityViewState& view, const std::vector<ActivityEvent>& filteredEvents,
                             const std::vector<AlertGroup>& alertGroups);

// What the screen's change handlers watch.
struct ActivityObservation {
    std::optional<ActivityRequest> activityRequest;
    std::size_t alertGroupCount = 0;
    std::optional<double> lastSnapshotAt;
    ActivityScope scope = ActivityScope::all;
    std::optional<std::string> firstEventID;
    std::size_t filteredEventCount = 0;
    std::optional<UUID> firstAlertGroupID;

    static ActivityObservation of(const std::optional<ActivityRequest>& request,
                                  const std::vector<AlertGroup>& alertGroups, std::optional<double> lastSnapshotAt,
                                  const ActivityViewState& view, const std::vector<ActivityEvent>& filteredEvents);
    bool operator==(const ActivityObservation&) const = default;
};

enum class ActivityHandlerWork { none, ensureSelection, applyRequestThenEnsureSelection };

// The work the handlers do for a change from `before` to `after`: a new request, or a new
// snapshot or group count while a request is pending, applies the request; a change of the
// scope, of the first listed event or group, or of the number of listed events repairs the
// selection.
ActivityHandlerWork activityHandlerWork(const ActivityObservation& before, const ActivityObservation& after);

}  // namespace quorrin

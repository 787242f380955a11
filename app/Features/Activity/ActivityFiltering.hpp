#pragma once
// The activity screen's own state and the pure logic that turns the app's recent events into
// what the journal lists: the period and scope, the filtered list (newest first), its folding
// into runs of similar consecutive events, and the small values derived from the filters.
// No widget here: the screen owns one ActivityViewState and reads these functions.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/Models/ActivityEvent.hpp"
#include "app/Base/RawValue.hpp"
#include "app/Models/UUID.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

// Period of the event list. The raw value is also the title of its segment.
enum class ActivityTimeRange { last1h, last24h, last7d, last30d, all };

template <>
struct RawValues<ActivityTimeRange> {
    using R = ActivityTimeRange;
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<R, std::string_view>, 5> table{{
        {R::last1h, "1 heure"},
        {R::last24h, "24 heures"},
        {R::last7d, "7 jours"},
        {R::last30d, "30 jours"},
        {R::all, "Tout"},
    }};
};

// The span in seconds; nothing for `all`.
std::optional<double> span(ActivityTimeRange range);
// Whether `date` lies in the period at `now` (both seconds since 1970): at most one span old;
// an instant in the future always is.
bool contains(ActivityTimeRange range, double date, double now);

// What the list panel shows: every filtered event, the alert groups, or the events of one
// severity.
enum class ActivityScope { all, alerts, critical, warning, info };

// Consecutive similar events folded into one entry of the journal.
struct EventRun {
    // Grouping key of the first event, "|", whole seconds of the oldest; when an earlier
    // run already has that key, also "|" and the oldest event's id.
    std::string key;
    std::vector<ActivityEvent> events;  // at least one, newest first

    // `key` directly followed by the first event's id.
    std::string id() const;
    bool operator==(const EventRun&) const = default;
};

// The screen's own state. It starts afresh each time the screen is created.
struct ActivityViewState {
    static constexpr double kNarrowWidth = 820;
    static constexpr std::size_t kRunThreshold = 3;  // runs this long are shown folded

    std::optional<std::string> selectedEventID;  // an event id, or a run key
    std::string searchText;
    ActivityTimeRange timeRange = ActivityTimeRange::last24h;
    std::set<std::string> selectedApps;
    std::set<ActivityEvent::Kind> selectedKinds;
    std::set<DSStatusKind> selectedSeverities;
    bool showFilters = false;
    std::set<std::string> expandedRuns;
    ActivityScope scope = ActivityScope::all;
    std::optional<UUID> selectedAlertID;
    bool confirmResolveAll = false;
    double contentWidth = 1100;

    // The events the journal lists at `now`: period, chip filters, scope and search applied,
    // newest first (equal instants keep their order in `events`).
    // The screen gives the events with the severity it shows for each (their alert's when
    // they gave one), so that a severity filter keeps what its name says.
    std::vector<ActivityEvent> filteredEvents(const std::vector<ActivityEvent>& events, double now) const;

    bool isExpanded(const std::string& runKey) const { return expandedRuns.contains(runKey); }
    void setExpanded(const std::string& runKey, bool expanded);

    // Whether an app, kind or severity chip is on (not the search, period or scope).
    bool hasAnyFilterActive() const;
    // The number the filter button shows.
    std::size_t activeFilterCount() const;
    bool isNarrow() const { return contentWidth < kNarrowWidth; }

    bool operator==(const ActivityViewState&) const = default;
};

// The filtered events folded into runs, in list order.
std::vector<EventRun> eventRuns(const std::vector<ActivityEvent>& filteredEvents);
// Where those runs lie in the filtered events, with their keys, without copying the events;
// the first `limit` runs only (their keys are those of the whole list).
struct EventRunSpan {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the run's oldest event
    std::string key;
};
std::vector<EventRunSpan> eventRunSpans(const std::vector<ActivityEvent>& filteredEvents,
                                        std::size_t limit = static_cast<std::size_t>(-1));
// Whether `id` is the event's id(), found without building it.
bool hasEventID(const ActivityEvent& event, std::string_view id);
// The grouping key of one event within runs.
std::string runGroupingKey(const ActivityEvent& event);
// The distinct app names of all `events`, in code-point order.
std::vector<std::string> allAppNames(const std::vector<ActivityEvent>& events);

}  // namespace quorrin

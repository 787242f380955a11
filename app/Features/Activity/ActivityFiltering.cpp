/*
 * Narrows the recent events to those the journal lists and folds neighbours into runs.
 * filteredEvents applies the view state's period, chips, scope and search, and its newest-first
 * result is what eventRunSpans and eventRuns expect: they compare each event only with the one
 * before it and take a run's last event as its oldest. eventRunSpans finds the runs by index and
 * gives them their keys; eventRuns builds on it and copies the events out.
 */
#include "app/Features/Activity/ActivityFiltering.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "Shared/Core/TextServices.hpp"
#include "app/Base/EventIdentity.hpp"
#include "app/AppState/AlertGroup.hpp"
#include "app/Assessment/TextCase.hpp"
#include "app/Services/ActivityGrouping.hpp"

namespace quorrin {

std::optional<double> span(ActivityTimeRange range) {
    switch (range) {
        case ActivityTimeRange::last1h: return 3600.0;
        case ActivityTimeRange::last24h: return 86400.0;
        case ActivityTimeRange::last7d: return 604800.0;
        case ActivityTimeRange::last30d: return 2592000.0;
        case ActivityTimeRange::all: return std::nullopt;
    }
    return std::nullopt;
}

// The bound is inclusive: for last1h at now = 10000, an event at 6400 is kept (3600 <= 3600) and
// one at 6399 is dropped. A future instant gives a negative age, which passes.
bool contains(ActivityTimeRange range, double date, double now) {
    const auto seconds = span(range);
    if (!seconds) return true;
    return now - date <= *seconds;
}

std::string EventRun::id() const { return key + (events.empty() ? std::string() : events.front().id()); }

namespace {

bool inScope(ActivityScope scope, DSStatusKind severity) {
    switch (scope) {
        case ActivityScope::all:
        case ActivityScope::alerts: return true;
        case ActivityScope::critical: return severity == DSStatusKind::critical;
        case ActivityScope::warning: return severity == DSStatusKind::warning;
        case ActivityScope::info: return severity == DSStatusKind::info;
    }
    return true;
}

// Whole seconds since 1970, the fraction dropped towards zero; held within the 64-bit range.
std::int64_t wholeSeconds(double instant) {
    if (std::isnan(instant)) return 0;
    const double truncated = std::trunc(instant);
    // 2^63 is about 9.223e18, so both bounds stop just short of it: converting a double outside
    // the integer's range is undefined. In between, -1.5 becomes -1.
    if (truncated >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (truncated <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(truncated);
}

}  // namespace

std::vector<ActivityEvent> ActivityViewState::filteredEvents(const std::vector<ActivityEvent>& events,
                                                             double now) const {
    // The search text is used as typed: not trimmed, spaces searched for literally.
    const std::string needle = searchText.empty() ? std::string() : lowercasedForCurrentLocale(searchText);
    const auto matchesSearch = [&](const ActivityEvent& e) {
        if (needle.empty()) return true;
        const auto found = [&](std::string_view text) {
            return TextServices::contains(lowercasedForCurrentLocale(text), needle);
        };
        return found(e.target) || found(e.appName) || found(e.details.value_or(std::string()));
    };

    std::vector<ActivityEvent> out;
    for (const auto& e : events) {
        // An empty chip set restricts nothing; within a set one match is enough, and all the sets
        // must agree. The search comes last because it lowercases up to three texts per event.
        if (!contains(timeRange, e.timestamp, now)) continue;
        if (!selectedApps.empty() && !selectedApps.contains(e.appName)) continue;
        if (!selectedKinds.empty() && !selectedKinds.contains(e.kind)) continue;
        if (!selectedSeverities.empty() && !selectedSeverities.contains(e.severity)) continue;
        if (!inScope(scope, e.severity)) continue;
        if (!matchesSearch(e)) continue;
        out.push_back(e);
    }
    const auto newerFirst = [](const ActivityEvent& a, const ActivityEvent& b) { return a.timestamp > b.timestamp; };
    // The journal comes newest first: sorting it again would move every event for nothing.
    if (!std::is_sorted(out.begin(), out.end(), newerFirst)) std::stable_sort(out.begin(), out.end(), newerFirst);
    return out;
}

void ActivityViewState::setExpanded(const std::string& runKey, bool expanded) {
    if (expanded) expandedRuns.insert(runKey);
    else expandedRuns.erase(runKey);
}

bool ActivityViewState::hasAnyFilterActive() const {
    return !selectedApps.empty() || !selectedKinds.empty() || !selectedSeverities.empty();
}

// Counts chosen values, not categories: two apps and one severity give 3.
std::size_t ActivityViewState::activeFilterCount() const {
    return selectedApps.size() + selectedKinds.size() + selectedSeverities.size();
}

bool hasEventID(const ActivityEvent& event, std::string_view id) {
    // Strips its text from the front of id, so the calls below must follow the layout of id(), and
    // the first mismatch ends the chain. A field that itself contains "|" is no problem, as it is
    // compared whole.
    const auto piece = [&](std::string_view p) {
        if (!id.starts_with(p)) return false;
        id.remove_prefix(p.size());
        return true;
    };
    const auto number = [&](std::int64_t value) {
        // The longest 64-bit value takes 20 characters with its sign, so to_chars can't run out of
        // room.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return piece(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    };
    return number(EventIdentity::milliseconds(event.timestamp)) && piece("|") && piece(event.appName) && piece("|") &&
           piece(rawValue(event.kind)) && piece("|") && piece(event.target) && piece("|") && number(event.occurrence) &&
           id.empty();
}

std::string runGroupingKey(const ActivityEvent& event) {
    std::string key = event.titleKey();
    key += '|';
    key += event.appName;
    key += '|';
    key += severityStorageName(event.severity);
    key += '|';
    key += ActivityGrouping::folderKey(event.target, 3);
    return key;
}

// Only neighbours are compared: grouping keys A A B A give the spans [0,2), [2,3) and [3,4), not
// one run for all the A events.
std::vector<EventRunSpan> eventRunSpans(const std::vector<ActivityEvent>& filteredEvents, std::size_t limit) {
    std::vector<EventRunSpan> spans;
    std::string previousKey;
    for (std::size_t i = 0; i < filteredEvents.size(); ++i) {
        std::string key = runGroupingKey(filteredEvents[i]);
        if (spans.empty() || key != previousKey) {
            // Stops only when one run too many would begin, so the last run allowed still reaches
            // its real oldest event, which its key depends on. A limit of 0 gives no runs.
            if (spans.size() == limit) break;
            spans.push_back(EventRunSpan{i, i, key});  // the grouping key, until the run is complete
        }
        spans.back().end = i + 1;
        previousKey = std::move(key);
    }
    // Two runs of the same kind whose oldest events fall in the same second would share a
    // key (and a selection or an opened state): a later one also names its oldest event.
    std::unordered_set<std::string> used;
    // A second pass, since a run's oldest event is known only once it ends. With grouping key k,
    // oldest instants 1000.9 and 1000.2 both give k|1000; the first in the list keeps it and the
    // other gets its event id appended.
    for (auto& span : spans) {
        const ActivityEvent& oldest = filteredEvents[span.end - 1];
        std::string key = span.key + "|" + std::to_string(wholeSeconds(oldest.timestamp));
        if (used.contains(key)) key += "|" + oldest.id();
        used.insert(key);
        span.key = std::move(key);
    }
    return spans;
}

std::vector<EventRun> eventRuns(const std::vector<ActivityEvent>& filteredEvents) {
    std::vector<EventRun> runs;
    auto spans = eventRunSpans(filteredEvents);
    runs.reserve(spans.size());
    for (auto& span : spans) {
        const auto begin = filteredEvents.begin() + static_cast<std::ptrdiff_t>(span.begin);
        const auto end = filteredEvents.begin() + static_cast<std::ptrdiff_t>(span.end);
        runs.push_back(EventRun{std::move(span.key), std::vector<ActivityEvent>(begin, end)});
    }
    return runs;
}

std::vector<std::string> allAppNames(const std::vector<ActivityEvent>& events) {
    std::set<std::string> names;  // byte order of UTF-8 is code-point order
    for (const auto& e : events) names.insert(e.appName);
    return {names.begin(), names.end()};
}

}  // namespace quorrin

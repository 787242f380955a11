// The model side of building the activity list for the daemon's usual 400 events (accented
// 250–600-byte paths, runs of a few events on the same folder), no search text: the filter
// and sort, the runs, the selection check, and the app names of the filter menu, once each,
// as one rebuild of the list asks for them. The widgets are not part of it. The anchor is a
// plain copy of the 400 events, measured in the same run.
#include <cstdio>
#include <vector>

#include "bench/BenchScreens.hpp"
#include "bench/BenchSupport.hpp"
#include "app/Features/Activity/ActivityFiltering.hpp"
#include "app/Features/Activity/ActivitySelection.hpp"

using namespace quorrin;

using quorrin::bench::millisecondsPer;

int main() {
    const auto events = bench::journalEvents(1'800'000'000);
    ActivityViewState view;
    view.timeRange = ActivityTimeRange::all;
    std::size_t sink = 0;
    const auto anchor = [&] {
        std::vector<ActivityEvent> copy = events;
        sink += copy.size();
    };
    const auto build = [&] {
        const auto filtered = view.filteredEvents(events, 1'800'000'000);
        const auto runs = eventRuns(filtered);
        ensureActivitySelection(view, filtered, {});
        sink += filtered.size() + runs.size() + allAppNames(events).size();
    };
    anchor();
    build();
    const int rounds = 50;
    const double anchorMs = millisecondsPer(anchor, rounds);
    const double buildMs = millisecondsPer(build, rounds);
    std::printf("activity list model, 400 events:\n");
    std::printf("  copy of the events (anchor): %.3f ms\n  filter, runs, selection, app names: %.3f ms (%.1fx)\n",
                anchorMs, buildMs, buildMs / anchorMs);
    return sink == 0xFFFFFFFF ? 1 : 0;
}

// The model side of building the activity list for the daemon's usual 400 events (accented
// 250–600-byte paths, runs of a few events on the same folder), no search text: the filter
// and sort, the runs, the selection check, and the app names of the filter menu, once each,
// as one rebuild of the list asks for them. The widgets are not part of it. The anchor is a
// plain copy of the 400 events, measured in the same run.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "app/Features/Activity/ActivityFiltering.hpp"
#include "app/Features/Activity/ActivitySelection.hpp"

using namespace quorrin;

namespace {

std::vector<ActivityEvent> makeEvents() {
    std::vector<ActivityEvent> events;
    const std::string segment = "Dossiers client\xC3\xA9s/R\xC3\xA9sum\xC3\xA9s \xC3\xA0 revoir/";
    for (int i = 0; i < 400; ++i) {
        ActivityEvent e;
        e.timestamp = 1'800'000'000 - i;
        e.appName = i % 5 ? "Claude Code" : "Cursor";
        e.kind = i % 3 ? ActivityEvent::Kind::fileWrite : ActivityEvent::Kind::fileRead;
        e.severity = i % 7 ? DSStatusKind::info : DSStatusKind::warning;
        std::string path = "/home/alice/Documents/projet-" + std::to_string(i / 4) + "/";
        while (path.size() < 250 + static_cast<std::size_t>(i % 8) * 50) path += segment;
        e.target = path + "fichier-" + std::to_string(i) + ".txt";
        e.details = "Modification dans Documents";
        events.push_back(std::move(e));
    }
    return events;
}

using quorrin::bench::millisecondsPer;

}  // namespace

int main() {
    const auto events = makeEvents();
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

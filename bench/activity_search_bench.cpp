// One keystroke in the activity search: the daemon's 400 most recent events with accented
// 250–600-byte paths, plus one event with a 64 KB target, filtered for a word that occurs in
// none of them (every text is searched to its end). The anchor is the same filter with a plain
// byte search of the lowercased texts, measured in the same run; the figure that matters is the
// absolute time per keystroke (a frame is 16 ms).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "Shared/Core/TextServices.hpp"
#include "app/Assessment/TextCase.hpp"
#include "app/Features/Activity/ActivityFiltering.hpp"

using namespace quorrin;

namespace {

std::vector<ActivityEvent> makeEvents() {
    std::vector<ActivityEvent> events;
    const std::string segment = "Dossiers client\xC3\xA9s/R\xC3\xA9sum\xC3\xA9s \xC3\xA0 revoir/";  // "…clientés/Résumés à revoir/"
    for (int i = 0; i < 400; ++i) {
        ActivityEvent e;
        e.timestamp = 1'800'000'000 - i;
        e.appName = "Claude Code";
        e.kind = ActivityEvent::Kind::fileWrite;
        std::string path = "/home/alice/Documents/";
        const std::size_t length = 250 + static_cast<std::size_t>(i % 8) * 50;
        while (path.size() < length) path += segment;
        e.target = path + "fichier-" + std::to_string(i) + ".txt";
        e.details = "\xC3\x89" "criture d\xC3\xA9tect\xC3\xA9" "e";
        events.push_back(std::move(e));
    }
    ActivityEvent big = events.front();
    big.target.clear();
    while (big.target.size() < 64 * 1024) big.target += segment;
    events.push_back(std::move(big));
    return events;
}

using quorrin::bench::millisecondsPer;

}  // namespace

int main() {
    const auto events = makeEvents();
    ActivityViewState state;
    state.timeRange = ActivityTimeRange::all;
    state.searchText = "d\xC3\xA9p\xC3\xA9" "ches";  // "dépêches": found nowhere
    const std::string needle = lowercasedForCurrentLocale(state.searchText);
    std::size_t sink = 0;
    const auto anchor = [&] {
        for (const auto& e : events) {
            sink += lowercasedForCurrentLocale(e.target).find(needle) != std::string::npos;
            sink += lowercasedForCurrentLocale(e.appName).find(needle) != std::string::npos;
            sink += lowercasedForCurrentLocale(e.details.value_or("")).find(needle) != std::string::npos;
        }
    };
    const auto search = [&] { sink += state.filteredEvents(events, 1'800'000'000).size(); };
    anchor();
    search();
    const int rounds = 20;
    const double anchorMs = millisecondsPer(anchor, rounds);
    const double searchMs = millisecondsPer(search, rounds);
    std::printf("activity search, 401 events (one with a 64 KB target):\n");
    std::printf("  byte search anchor: %.3f ms\n  one keystroke:      %.3f ms (%.1fx the anchor; target <= 16 ms)\n",
                anchorMs, searchMs, searchMs / anchorMs);
    return sink == 0xFFFFFFFF ? 1 : 0;
}

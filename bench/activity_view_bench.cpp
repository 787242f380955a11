// The activity screen's journal with the daemon's usual 400 events (accented 250–600-byte
// paths, runs of a few events on the same folder), offscreen at 1200×800: building the screen
// and showing it, a change of the state that leaves the events as they are (what each daemon
// refresh brings), and a refresh that brings three new events (the three oldest leave the
// window). Each time includes the layout, the painting and the deletions the change leaves
// for the event loop; the first build and the refresh are measured again at 3,000 events, for
// scale: the first build and show within 50 ms and the refresh with three new events within
// 20 ms there too, only what the list shows being built and only what changed being redone.
// Anchors measured in the same run: the model side of one refresh (filter, runs) and one
// screenful of row widgets built and laid out.
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchScreens.hpp"
#include "bench/BenchSupport.hpp"
#include "app/AppState/AppState.hpp"
#include "app/Features/Activity/ActivityLists.hpp"
#include "app/Features/Activity/ActivityRows.hpp"
#include "app/Features/Activity/ActivityView.hpp"

using namespace quorrin;
using quorrin::bench::millisecondsPer;
using quorrin::bench::resultLine;
using quorrin::bench::settle;

namespace {

constexpr double kNewest = 1'800'000'000;
constexpr int kFirstIndex = 100'000;  // room for newer events before it

// The window at refresh `generation`: each brings three newer events.
std::vector<ActivityEvent> window(int generation, int count = 400) {
    return bench::journalEvents(kNewest + 3 * generation, count, kFirstIndex - 3 * generation);
}

Clock fixedClock() {
    Clock c;
    c.wallNow = [] { return kNewest + 3600; };
    c.monoNow = [] { return MonoTime{}; };
    return c;
}

std::unique_ptr<ActivityView> showView(AppState& state) {
    return bench::shown(std::make_unique<ActivityView>(state, ActivityComponents::placeholders(), fixedClock()));
}

}  // namespace

int main() {
    bench::offscreenApp();
    AppState state;
    state.setRecentEvents(window(0));

    // Anchor 1: the model side of one refresh.
    ActivityViewState model;
    model.timeRange = ActivityTimeRange::all;
    std::size_t sink = 0;
    const double modelMs = millisecondsPer(
        [&] {
            const auto filtered = model.filteredEvents(state.recentEvents(), kNewest);
            sink += eventRuns(filtered).size();
        },
        20);

    // Anchor 2: one screenful of rows (as many as the list shows at 1200×800).
    int screenful = 0;
    {
        auto view = showView(state);
        screenful = bench::rowsInView(view->eventList()->rows(), view->eventList()->viewport());
    }
    settle();
    const auto& events = state.recentEvents();
    const double rowsMs = bench::screenfulMs(screenful, 800, 600, [&](std::size_t i) {
        return new ActivityListRow(new ActivityEventRow(events[i], false), events[i].id(), false);
    });

    std::printf("activity screen, 400 events, 1200x800 offscreen:\n");
    bench::anchorLine("filter and runs of 400 events", modelMs);
    const std::string rowsAnchor = "one screenful (" + std::to_string(screenful) + " rows) of row widgets";
    bench::anchorLine(rowsAnchor.c_str(), rowsMs);

    resultLine("first build and show", bench::averageBuild([&] { return showView(state); }, 3), rowsMs);

    auto view = showView(state);
    int flip = 0;
    const double identical = millisecondsPer(
        [&] {
            state.setScanStates({{ScanSource::mcp, (++flip % 2) ? ScanState::partial("lent") : ScanState::complete()}});
            settle();
        },
        10);
    resultLine("refresh, same events", identical, rowsMs);

    int generation = 0;
    const double fresh = millisecondsPer(
        [&] {
            state.setRecentEvents(window(++generation));
            settle();
        },
        10);
    resultLine("refresh, three new events", fresh, rowsMs);
    view.reset();
    settle();

    // The same at 3,000 events, for scale.
    state.setRecentEvents(window(0, 3000));
    resultLine("first build and show, 3,000 events", bench::averageBuild([&] { return showView(state); }, 5), rowsMs);
    view = showView(state);
    const double bigFresh = millisecondsPer(
        [&] {
            state.setRecentEvents(window(++generation, 3000));
            settle();
        },
        10);
    resultLine("refresh, three new events, 3,000 events", bigFresh, rowsMs, 20);
    view.reset();
    settle();
    return sink == 0xFFFFFFFF ? 1 : 0;
}

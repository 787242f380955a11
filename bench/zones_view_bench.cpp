// The sensitive zones screen with 2,000 zones over the six categories, offscreen at
// 1200×800: building the screen and showing it, changing one zone's monitoring level, and
// choosing another row. Each time includes the layout, the painting and the deletions the
// change leaves for the event loop. Anchors measured in the same run: the model side of one
// redraw (grouping by category and counters) and one screenful of rows built and laid out.
#include <QListWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchScreens.hpp"
#include "bench/BenchSupport.hpp"
#include "app/AppState/AppState.hpp"
#include "app/Features/SensitiveZones/SensitiveZoneRow.hpp"
#include "app/Features/SensitiveZones/SensitiveZonesLogic.hpp"
#include "app/Features/SensitiveZones/SensitiveZonesView.hpp"

using namespace quorrin;
using quorrin::bench::millisecondsPer;
using quorrin::bench::resultLine;
using quorrin::bench::settle;

namespace {

constexpr int kZones = 2000;

// A state whose zone store is `zones`, kept in memory.
std::unique_ptr<AppState> stateWith(std::vector<SensitiveZone> zones) {
    auto stored = std::make_shared<std::vector<SensitiveZone>>(std::move(zones));
    AppStateDependencies deps = AppStateDependencies::inert();
    deps.zones = [stored] { return *stored; };
    deps.updateZoneMonitoring = [stored](const UUID& id, SensitiveZone::Monitoring level)
        -> AppStateDependencies::Changed<std::vector<SensitiveZone>> {
        for (auto& z : *stored)
            if (z.id == id) z.monitoring = level;
        return *stored;
    };
    auto state = std::make_unique<AppState>(nullptr, deps);
    state->setSensitiveZones(*stored);
    return state;
}

std::unique_ptr<SensitiveZonesView> showView(AppState& state) {
    return bench::shown(std::make_unique<SensitiveZonesView>(state));
}

}  // namespace

int main() {
    bench::offscreenApp();
    auto state = stateWith(bench::manyZones(kZones));

    std::size_t sink = 0;
    const double modelMs = millisecondsPer(
        [&] {
            sink += zonesByCategory(state->sensitiveZones()).size();
            sink += static_cast<std::size_t>(zonesCounters(state->sensitiveZones()).tracked);
        },
        20);

    int screenful = 0;
    {
        auto view = showView(*state);
        screenful = bench::rowsInView(view->rows(), view->list()->viewport());
    }
    settle();
    const auto ordered = zonesByCategory(state->sensitiveZones());
    const double rowsMs = bench::screenfulMs(screenful, 440, 800, [&](std::size_t i) {
        return new SensitiveZoneRow(ordered.front().second[i], false);
    });

    std::printf("zones screen, %d zones, 1200x800 offscreen (target: 50 ms each):\n", kZones);
    bench::anchorLine("grouping and counters over every zone", modelMs);
    const std::string rowsAnchor = "one screenful (" + std::to_string(screenful) + " rows) of rows";
    bench::anchorLine(rowsAnchor.c_str(), rowsMs);

    resultLine("first build and show", bench::averageBuild([&] { return showView(*state); }, 3), rowsMs);
    auto view = showView(*state);

    // The level of the first listed zone, as its detail's picker changes it.
    const UUID changed = ordered.front().second.front().id;
    view->select(changed);
    settle();
    int flip = 0;
    const double change = millisecondsPer(
        [&] {
            state->updateZoneMonitoring(changed, ++flip % 2 ? SensitiveZone::Monitoring::block
                                                            : SensitiveZone::Monitoring::alert);
            settle();
        },
        6);
    resultLine("change one zone's level", change, rowsMs);

    int pick = 0;
    const double select = millisecondsPer(
        [&] {
            view->select(ordered.front().second[static_cast<std::size_t>(++pick % 10)].id);
            settle();
        },
        6);
    resultLine("choose another row", select, rowsMs);
    view.reset();
    settle();
    return sink == 0xFFFFFFFF ? 1 : 0;
}

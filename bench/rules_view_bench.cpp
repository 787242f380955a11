// The rules screen with 2,000 rules (every trigger, a third disabled, most described),
// offscreen at 1200×800: building the screen and showing it, switching one rule off or on
// from its card, and choosing another card. Each time includes the layout, the painting and
// the deletions the change leaves for the event loop. Anchors measured in the same run: the
// model side of one redraw (filter and counters over every rule) and one screenful of cards
// built and laid out.
#include <QCheckBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchScreens.hpp"
#include "bench/BenchSupport.hpp"
#include "app/AppState/AppState.hpp"
#include "app/Features/Rules/RuleCard.hpp"
#include "app/Features/Rules/RulesView.hpp"

using namespace quorrin;
using quorrin::bench::millisecondsPer;
using quorrin::bench::resultLine;
using quorrin::bench::settle;

namespace {

constexpr int kRules = 2000;

// A state whose rule store is `rules`, kept in memory.
std::unique_ptr<AppState> stateWith(std::vector<Rule> rules) {
    auto stored = std::make_shared<std::vector<Rule>>(std::move(rules));
    AppStateDependencies deps = AppStateDependencies::inert();
    deps.rules = [stored] { return *stored; };
    deps.toggleRule = [stored](const UUID& id) {
        for (auto& r : *stored)
            if (r.id == id) r.enabled = !r.enabled;
        return *stored;
    };
    auto state = std::make_unique<AppState>(nullptr, deps);
    state->setRules(*stored);
    return state;
}

std::unique_ptr<RulesView> showView(AppState& state) { return bench::shown(std::make_unique<RulesView>(state)); }

}  // namespace

int main() {
    bench::offscreenApp();
    auto state = stateWith(bench::manyRules(kRules));

    std::size_t sink = 0;
    const double modelMs = millisecondsPer(
        [&] {
            sink += filteredRules(state->rules(), RuleFilter::all).size();
            sink += static_cast<std::size_t>(rulesCounters(state->rules(), state->activeRulesCount()).total);
        },
        20);

    int screenful = 0;
    {
        auto view = showView(*state);
        screenful = bench::rowsInView(view->cards(), view->findChild<QScrollArea*>()->viewport());
    }
    settle();
    const double cardsMs = bench::screenfulMs(screenful, 460, 800, [&](std::size_t i) {
        return new RuleCard(*state, state->rules()[i], false);
    });

    std::printf("rules screen, %d rules, 1200x800 offscreen (target: 50 ms each):\n", kRules);
    bench::anchorLine("filter and counters over every rule", modelMs);
    const std::string cardsAnchor = "one screenful (" + std::to_string(screenful) + " cards) of cards";
    bench::anchorLine(cardsAnchor.c_str(), cardsMs);

    resultLine("first build and show", bench::averageBuild([&] { return showView(*state); }, 3), cardsMs);
    auto view = showView(*state);

    // The switch of the third card, as the user clicks it.
    const UUID toggled = state->rules()[2].id;
    const double toggle = millisecondsPer(
        [&] {
            const auto cards = view->cards();
            auto it = std::find_if(cards.begin(), cards.end(), [&](RuleCard* c) { return c->rule().id == toggled; });
            (*it)->enableSwitch()->click();
            settle();
        },
        6);
    resultLine("toggle one rule", toggle, cardsMs);

    int pick = 0;
    const double select = millisecondsPer(
        [&] {
            view->select(state->rules()[static_cast<std::size_t>(++pick % 10)].id);
            settle();
        },
        6);
    resultLine("choose another card", select, cardsMs);

    int filter = 0;
    const double filterMs = millisecondsPer(
        [&] {
            view->setFilter(++filter % 2 ? RuleFilter::blocking : RuleFilter::all);
            settle();
        },
        4);
    resultLine("change the filter (blocking / all)", filterMs, cardsMs);
    view.reset();
    settle();
    return sink == 0xFFFFFFFF ? 1 : 0;
}

#pragma once
// What the screen benches share: an offscreen application with the design system's light
// appearance, a way to let the window system catch up (layout, painting, deferred deletes),
// the journal, rules and zones they load, one timed call, and one result line with its ratio
// to the anchor and whether it meets the 50 ms target.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QRect>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "app/Base/Localized.hpp"
#include "app/DesignSystem/DSAppearance.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SensitiveZone.hpp"

namespace quorrin::bench {

// One application for the program, offscreen unless the caller chose a platform.
inline QApplication& offscreenApp() {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "quorrin-bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        Localized::setTable({});
        DSEnvironment::shared().setAppearanceOverride(DSAppearance::light());
        DSEnvironment::shared().setReduceMotion(true);
        return a;
    }();
    return *app;
}

// Runs what a change left for the event loop: layout requests, painting, deferred deletes.
inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The daemon's usual journal window, newest first: 400 events from `newest` down, accented
// 250–600-byte paths, runs of a few events on the same folder.
inline std::vector<ActivityEvent> journalEvents(double newest, int count = 400, int firstIndex = 0) {
    std::vector<ActivityEvent> events;
    const std::string segment = "Dossiers client\xC3\xA9s/R\xC3\xA9sum\xC3\xA9s \xC3\xA0 revoir/";
    for (int k = 0; k < count; ++k) {
        const int i = firstIndex + k;
        ActivityEvent e;
        e.timestamp = newest - k;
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

// `count` rules of every trigger, action and priority, a third disabled, most described.
inline std::vector<Rule> manyRules(int count) {
    std::vector<Rule> rules;
    for (int i = 0; i < count; ++i) {
        Rule r;
        r.name = "R\xC3\xA8gle " + std::to_string(i) + " \xE2\x80\x94 cl\xC3\xA9s et secrets";
        if (i % 4) r.ruleDescription = "Signale les acc\xC3\xA8s des outils IA au dossier " + std::to_string(i);
        switch (i % 4) {
            case 0: r.trigger = RuleTrigger::pathAccess("~/Projets/" + std::to_string(i) + "/**"); break;
            case 1: r.trigger = RuleTrigger::sensitiveCategory(SensitiveZone::Category::credentials); break;
            case 2: r.trigger = RuleTrigger::mcpCall(); break;
            default: r.trigger = RuleTrigger::processExecution(); break;
        }
        r.action = i % 5 == 0 ? RuleAction::block : RuleAction::notify;
        r.enabled = i % 3 != 0;
        r.priority = i % 2 ? Rule::Priority::normal : Rule::Priority::high;
        r.createdAt = 1'736'899'200 + i;
        rules.push_back(std::move(r));
    }
    return rules;
}

// `count` zones spread over the six categories, with accented labels and long paths.
inline std::vector<SensitiveZone> manyZones(int count) {
    std::vector<SensitiveZone> zones;
    for (int i = 0; i < count; ++i) {
        SensitiveZone z;
        z.label = "Dossier \xC3\xA9t\xC3\xA9 " + std::to_string(i);
        z.path = "~/Documents/Archives/R\xC3\xA9sum\xC3\xA9s/" + std::to_string(i);
        z.category = static_cast<SensitiveZone::Category>(i % 6);
        z.monitoring = static_cast<SensitiveZone::Monitoring>(i % 2);
        zones.push_back(std::move(z));
    }
    return zones;
}

inline constexpr double kScreenTarget = 50;  // milliseconds a change of a screen may take

inline double timeOnce(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The average time of building and showing a screen with `show`, which answers it shown
// and settled; each screen is deleted after its round, outside the time.
template <class Show>
double averageBuild(Show&& show, int rounds) {
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        decltype(show()) screen;
        total += timeOnce([&] { screen = show(); });
        screen.reset();
        settle();
    }
    return total / rounds;
}

// How many of `rows` the viewport shows, at least in part.
template <class Row>
int rowsInView(const std::vector<Row*>& rows, const QWidget* viewport) {
    int shown = 0;
    for (const Row* row : rows) {
        const QRect frame(row->mapTo(viewport, QPoint()), row->size());
        if (row->isVisible() && frame.intersects(viewport->rect())) ++shown;
    }
    return shown;
}

// A screen at the benches' window size, shown and settled.
template <class View>
std::unique_ptr<View> shown(std::unique_ptr<View> view) {
    view->resize(1200, 800);
    view->show();
    settle();
    return view;
}

// The time of building `count` rows (made by `row(i)`) in a plain column `width` wide and
// laying them out: what one screenful costs without the list around it.
template <class MakeRow>
double screenfulMs(int count, int width, int height, MakeRow&& row) {
    return millisecondsPer(
        [&] {
            QWidget holder;
            auto* column = new QVBoxLayout(&holder);
            for (int i = 0; i < count; ++i) column->addWidget(row(static_cast<std::size_t>(i)));
            holder.resize(width, height);
            column->activate();
        },
        10);
}

inline void anchorLine(const char* what, double ms) { std::printf("  anchor: %-44s %8.2f ms\n", what, ms); }

// `target`: the milliseconds this change may take (the screens' 50 unless a tighter one applies).
inline void resultLine(const char* what, double ms, double anchor, double target = kScreenTarget) {
    std::printf("  %-52s %8.2f ms  (%6.1fx anchor)  %s %g ms\n", what, ms, ms / anchor,
                ms <= target ? "within" : "OVER", target);
}

}  // namespace quorrin::bench

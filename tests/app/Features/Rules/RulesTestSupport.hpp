#pragma once
// Helpers of the rules and zones screen tests: rule and zone builders, and widget look-ups.
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <string>

#include "app/AppState/AppState.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"

namespace quorrin::test {

inline Rule makeRule(std::string name, RuleTrigger trigger = RuleTrigger::pathAccess("~/.ssh/**"),
                     RuleAction action = RuleAction::notify, bool enabled = true,
                     RuleScope scope = RuleScope::allAIApps()) {
    Rule r;
    r.name = std::move(name);
    r.trigger = std::move(trigger);
    r.scope = std::move(scope);
    r.action = action;
    r.enabled = enabled;
    r.createdAt = 1'736'899'200;  // 2025-01-15 00:00 UTC
    return r;
}

inline SensitiveZone makeZone(std::string label, std::string path,
                              SensitiveZone::Category category = SensitiveZone::Category::personal,
                              SensitiveZone::Monitoring monitoring = SensitiveZone::Monitoring::alert) {
    SensitiveZone z;
    z.label = std::move(label);
    z.path = std::move(path);
    z.category = category;
    z.monitoring = monitoring;
    return z;
}

// Widgets replaced during a redraw are deleted in a later turn of the event loop.
inline void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A left click at `at` in `widget`: press, then release.
inline void leftClick(QWidget* widget, QPoint at) {
    const QPointF local(at);
    const QPointF global(widget->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// One key press and release sent to `widget`.
inline void pressKey(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

}  // namespace quorrin::test

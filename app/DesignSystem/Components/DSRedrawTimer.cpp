/*
 * Repaints its owner on a timer that refresh starts or stops, on the owner's show and hide events
 * and on a change of Reduce Motion.
 */
#include "app/DesignSystem/Components/DSRedrawTimer.hpp"

#include <QEvent>
#include <QWidget>

#include "app/DesignSystem/DSAppearance.hpp"

namespace quorrin {

DSRedrawTimer::DSRedrawTimer(QWidget* owner, int intervalMs, std::function<bool()> wanted)
    : QObject(owner), owner_(owner), wanted_(std::move(wanted)) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, owner_, qOverload<>(&QWidget::update));
    connect(&DSEnvironment::shared(), &DSEnvironment::reduceMotionChanged, this, [this] {
        refresh();
        // Repaints even if the timer has just stopped, so the still look replaces the last frame.
        owner_->update();
    });
    owner_->installEventFilter(this);
}

void DSRedrawTimer::refresh() {
    if (owner_->isVisible() && wanted_())
        timer_.start();
    else
        timer_.stop();
}

bool DSRedrawTimer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) refresh();
    // Only observes: true would withhold the event.
    return false;
}

}  // namespace quorrin

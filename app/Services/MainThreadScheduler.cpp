/*
 * Builds one-shot and repeating tasks on QTimer objects that belong to the application object.
 * Both kinds go through start(), which returns a handle used for cancelling; dropping the handle
 * leaves the timer running.
 */
#include "app/Services/MainThreadScheduler.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "app/Services/MainQueue.hpp"

namespace quorrin {

namespace {

// Rounds to the nearest millisecond: 0.0126 s gives 13. A negative duration counts as 0.
int milliseconds(Seconds s) { return s.count() <= 0 ? 0 : static_cast<int>(s.count() * 1000.0 + 0.5); }

class QtTimer final : public Timer {
public:
    explicit QtTimer(QTimer* timer) : timer_(timer) {}
    void cancel() override {
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
    }

private:
    // Becomes null when Qt deletes the timer, so cancelling after a one-shot has fired, or after
    // the application object is gone, does nothing.
    QPointer<QTimer> timer_;
};

// A timer owned by the application object (deleted with it, or when done).
std::shared_ptr<Timer> start(Seconds first, std::optional<Seconds> repeat, std::function<void()> task) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeat, task = std::move(task)] {
        if (repeat) {
            timer->setSingleShot(false);
            // The first time-out came from a single shot, which leaves the timer inactive, so it
            // is started here with the repeat interval; later time-outs find it active.
            if (!timer->isActive()) timer->start(milliseconds(*repeat));
        } else {
            timer->deleteLater();
        }
        // Runs last, once the timer is re-armed or due for deletion, so a task that cancels its
        // own timer has the final word.
        task();
    });
    timer->start(milliseconds(first));
    return std::make_shared<QtTimer>(timer);
}

}  // namespace

MainThreadScheduler& MainThreadScheduler::shared() {
    static MainThreadScheduler scheduler;
    return scheduler;
}

void MainThreadScheduler::async(std::function<void()> task) { MainQueue::async(std::move(task)); }

std::shared_ptr<Timer> MainThreadScheduler::after(Seconds delay, std::function<void()> task) {
    return start(delay, std::nullopt, std::move(task));
}

std::shared_ptr<Timer> MainThreadScheduler::every(Seconds interval, Seconds initialDelay, std::function<void()> task) {
    return start(initialDelay, interval, std::move(task));
}

}  // namespace quorrin

/*
 * Runs tasks on a virtual clock that moves only in advance(). async(), after() and every() just
 * add to a shared heap with a due time counted from the current virtual time; advance() takes due
 * tasks out one by one and runs them on the calling thread. One mutex guards the heap and the
 * clock, and it is released around each task so that a task can use the scheduler itself.
 */
#include "platform/core/ManualScheduler.hpp"

#include <mutex>
#include <stdexcept>

#include "platform/core/TaskHeap.hpp"

namespace quorrin {

struct ManualScheduler::State {
    mutable std::mutex lock;
    detail::TaskHeap tasks;
    MonoTime start;
    MonoTime current;
    double wallStart = 0;
    // Stays true for a whole advance(), including while the lock is released for a task; this is
    // how a nested call is noticed.
    bool advancing = false;
};

ManualScheduler::ManualScheduler(double wallStart) : state_(std::make_unique<State>()) {
    // Any fixed origin works; one hour past the clock's epoch keeps subtractions positive.
    state_->start = MonoTime{} + std::chrono::hours(1);
    state_->current = state_->start;
    state_->wallStart = wallStart;
}

ManualScheduler::~ManualScheduler() {
    std::vector<std::shared_ptr<detail::ScheduledTask>> dropped;
    {
        std::lock_guard g(state_->lock);
        dropped = state_->tasks.takeAll();
    }
    // Cancelled after the lock is released, so that nothing a cancel sets off meets a mutex this
    // thread already holds.
    for (auto& t : dropped) t->cancel();
}

void ManualScheduler::async(std::function<void()> task) {
    std::lock_guard g(state_->lock);
    // Due at once but not run here: it waits for the next advance(), or runs within the present
    // one when a task submits it.
    state_->tasks.add(state_->current, std::move(task));
}

std::shared_ptr<Timer> ManualScheduler::after(Seconds delay, std::function<void()> task) {
    std::lock_guard g(state_->lock);
    return state_->tasks.add(state_->current + detail::toDuration(delay), std::move(task));
}

std::shared_ptr<Timer> ManualScheduler::every(Seconds interval, Seconds initialDelay, std::function<void()> task) {
    std::lock_guard g(state_->lock);
    return state_->tasks.add(state_->current + detail::toDuration(initialDelay), std::move(task), interval);
}

MonoTime ManualScheduler::now() const {
    std::lock_guard g(state_->lock);
    return state_->current;
}

void ManualScheduler::advance(Seconds by) {
    std::unique_lock g(state_->lock);
    if (state_->advancing) throw std::logic_error("ManualScheduler::advance called from one of its tasks");
    state_->advancing = true;
    const MonoTime target = state_->current + detail::toDuration(by);
    // With a task due in 5 seconds, advance(8) runs it while now() reads 5 seconds on, then ends
    // at 8.
    while (auto due = state_->tasks.popDue(target)) {
        if (due->at > state_->current) state_->current = due->at;
        // The mutex is not recursive, so a task calling now() or after() would deadlock if it were
        // still held.
        g.unlock();
        try {
            if (auto fn = due->task->take()) (*fn)();
        } catch (...) {
            g.lock();
            // Without this reset every later advance() would throw. Time stays at the failed
            // task's due time, and that task is not rescheduled.
            state_->advancing = false;
            throw;
        }
        if (!due->task->interval()) due->task->cancel();
        g.lock();
        state_->tasks.reschedule(*due, state_->current);
    }
    state_->current = target;
    state_->advancing = false;
}

std::size_t ManualScheduler::pendingCount() const {
    std::lock_guard g(state_->lock);
    return state_->tasks.liveCount();
}

std::optional<MonoTime> ManualScheduler::nextDueTime() const {
    std::lock_guard g(state_->lock);
    return state_->tasks.nextDue();
}

double ManualScheduler::elapsed() const {
    std::lock_guard g(state_->lock);
    return std::chrono::duration<double>(state_->current - state_->start).count();
}

double ManualScheduler::wallNow() const {
    std::lock_guard g(state_->lock);
    // Worked out here because calling elapsed() would lock the same mutex twice.
    return state_->wallStart + std::chrono::duration<double>(state_->current - state_->start).count();
}

Clock ManualScheduler::clock() const {
    Clock c;
    c.wallNow = [this] { return wallNow(); };
    c.monoNow = [this] { return now(); };
    return c;
}

}  // namespace quorrin

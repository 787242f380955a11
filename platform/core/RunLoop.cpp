/*
 * Runs queued tasks, timers and descriptor callbacks on the thread that calls run(). Each turn
 * runs the tasks that are due, then sleeps in ppoll until the next due time, a ready descriptor or
 * a write to the eventfd. Other threads change the task heap and the watch list under one mutex
 * and then write to the eventfd, so that a sleeping loop works out its wait again. Callbacks run
 * with the mutex released, so they can schedule more work without deadlock.
 */
#include "platform/core/RunLoop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/TaskHeap.hpp"
#include "platform/core/TerminationSignals.hpp"

namespace quorrin {

static_assert(std::atomic<bool>::is_always_lock_free, "stop() must stay async-signal-safe");

struct RunLoop::State {
    // The task is shared with the handle given to the caller, so a cancel there is seen by the
    // loop, which drops the entry before its next wait.
    struct Watch {
        int fd;
        std::shared_ptr<detail::ScheduledTask> task;
    };
    std::mutex lock;
    detail::TaskHeap tasks;
    std::vector<Watch> watches;
    // Holds the default id, which equals no running thread, while nothing is inside run().
    std::atomic<std::thread::id> runner{};
};

RunLoop::RunLoop() : state_(std::make_unique<State>()) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("RunLoop: eventfd failed");
}

RunLoop::~RunLoop() {
    TerminationSignals::forget(this);
    // Collected under the lock but cancelled after it, so that closures and what they own are not
    // destroyed while the mutex is held.
    std::vector<std::shared_ptr<detail::ScheduledTask>> dropped;
    {
        std::lock_guard g(state_->lock);
        dropped = state_->tasks.takeAll();
        for (auto& w : state_->watches) dropped.push_back(w.task);
        state_->watches.clear();
    }
    for (auto& t : dropped) t->cancel();
    ::close(wakeFd_);
}

RunLoop& RunLoop::main() {
    static RunLoop loop;
    return loop;
}

void RunLoop::wake() noexcept {
    std::uint64_t one = 1;
    // Only fails when the counter is saturated, in which case the loop wakes anyway.
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void RunLoop::stop() noexcept {
    // The flag is set before the wake-up. In the reverse order the loop could drain the eventfd,
    // find the flag still false and go back to sleep.
    stopRequested_.store(true);
    wake();
}

bool RunLoop::isCurrent() const { return state_->runner.load() == std::this_thread::get_id(); }

void RunLoop::async(std::function<void()> task) {
    {
        std::lock_guard g(state_->lock);
        state_->tasks.add(std::chrono::steady_clock::now(), std::move(task));
    }
    wake();
}

std::shared_ptr<Timer> RunLoop::after(Seconds delay, std::function<void()> task) {
    std::shared_ptr<Timer> t;
    {
        std::lock_guard g(state_->lock);
        t = state_->tasks.add(std::chrono::steady_clock::now() + detail::toDuration(delay), std::move(task));
    }
    wake();
    return t;
}

std::shared_ptr<Timer> RunLoop::every(Seconds interval, Seconds initialDelay, std::function<void()> task) {
    std::shared_ptr<Timer> t;
    {
        std::lock_guard g(state_->lock);
        t = state_->tasks.add(std::chrono::steady_clock::now() + detail::toDuration(initialDelay), std::move(task),
                              interval);
    }
    wake();
    return t;
}

std::shared_ptr<Timer> RunLoop::watchReadable(int fd, std::function<void()> onReadable) {
    auto t = std::make_shared<detail::ScheduledTask>(std::move(onReadable), std::nullopt);
    {
        std::lock_guard g(state_->lock);
        state_->watches.push_back({fd, t});
    }
    // A ppoll already in progress does not know the new descriptor; waking it makes the loop build
    // its list again.
    wake();
    return t;
}

void RunLoop::run() {
    auto& s = *state_;
    s.runner.store(std::this_thread::get_id());
    std::unique_lock g(s.lock);
    for (;;) {
        // The exchange consumes the request, so a later run() does not stop at once because of it.
        if (stopRequested_.exchange(false)) break;

        // Every task due now, one at a time, unlocked while it runs.
        bool stopped = false;
        // The clock is read again for each task, so work posted by a running task can run in this
        // same pass, before any descriptor is polled.
        while (auto due = s.tasks.popDue(std::chrono::steady_clock::now())) {
            g.unlock();
            if (auto fn = due->task->take()) detail::runGuarded(*fn);
            if (!due->task->interval()) due->task->cancel();
            g.lock();
            s.tasks.reschedule(*due, std::chrono::steady_clock::now());
            // Only looked at here: the flag stays set for the exchange at the top of the loop,
            // which ends the run.
            if (stopRequested_.load()) {
                stopped = true;
                break;
            }
        }
        if (stopped) continue;

        // Wait for the next timer, a wake-up or a watched descriptor.
        std::erase_if(s.watches, [](const State::Watch& w) { return w.task->isCancelled(); });
        std::vector<pollfd> fds;
        fds.push_back({wakeFd_, POLLIN, 0});
        // A copy, because other threads may add watches once the lock is released. Its entry i - 1
        // matches fds[i], as slot 0 is the eventfd.
        std::vector<State::Watch> watches = s.watches;
        for (auto& w : watches) fds.push_back({w.fd, POLLIN, 0});
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (auto next = s.tasks.nextDue()) {
            auto left = *next - std::chrono::steady_clock::now();
            // ppoll rejects a negative timeout, so an overdue task gives a zero wait.
            if (left < MonoTime::duration::zero()) left = MonoTime::duration::zero();
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // For example, 1.5 s left gives 1 in tv_sec and 500,000,000 in tv_nsec.
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeoutPtr = &timeout;
        }
        g.unlock();
        int n = ::ppoll(fds.data(), fds.size(), timeoutPtr, nullptr);
        if (n > 0) {
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                // The first read resets the counter and the next fails because the descriptor is
                // non-blocking, which ends the loop. Left undrained, the eventfd would make each
                // ppoll return at once.
                while (::read(wakeFd_, &count, sizeof count) > 0) {
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                auto& w = watches[i - 1];
                if (fds[i].revents & POLLNVAL) {
                    w.task->cancel();  // closed behind our back: stop watching it
                } else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    if (auto fn = w.task->take()) detail::runGuarded(*fn);
                    // Ready descriptors not reached here are not lost: ppoll reports them again in
                    // a later run().
                    if (stopRequested_.load()) break;
                }
            }
        }
        watches.clear();
        g.lock();
    }
    g.unlock();
    s.runner.store(std::thread::id{});
}

}  // namespace quorrin

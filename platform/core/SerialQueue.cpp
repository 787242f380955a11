#include "platform/core/SerialQueue.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/TaskHeap.hpp"

namespace quorrin {

struct SerialQueue::State {
    std::mutex lock;
    std::condition_variable wake;
    detail::TaskHeap tasks;
    bool stopping = false;
    std::thread worker;
    std::thread::id workerId;

    // Worker body. Holds the state alive through its own shared_ptr, so a queue destroyed
    // from one of its tasks can leave the thread detached safely.
    static void run(std::shared_ptr<State> self) {
        std::unique_lock g(self->lock);
        while (!self->stopping) {
            auto now = std::chrono::steady_clock::now();
            if (auto due = self->tasks.popDue(now)) {
                g.unlock();
                if (auto fn = due->task->take()) detail::runGuarded(*fn);
                if (!due->task->interval()) due->task->cancel();  // one-shot: release its closure
                g.lock();
                self->tasks.reschedule(*due, std::chrono::steady_clock::now());
                continue;
            }
            if (auto next = self->tasks.nextDue())
                self->wake.wait_until(g, *next);
            else
                self->wake.wait(g);
        }
        auto dropped = self->tasks.takeAll();
        g.unlock();
        dropped.clear();  // pending closures die outside the lock
    }

    std::shared_ptr<Timer> schedule(MonoTime at, std::function<void()> fn, std::optional<Seconds> interval) {
        std::shared_ptr<detail::ScheduledTask> t;
        {
            std::lock_guard g(lock);
            if (stopping) return std::make_shared<detail::ScheduledTask>(nullptr, std::nullopt);
            t = tasks.add(at, std::move(fn), interval);
        }
        wake.notify_one();
        return t;
    }
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    state_->worker = std::thread(&State::run, state_);
    state_->workerId = state_->worker.get_id();
    // Thread names are limited to 15 characters; a failure to name it is harmless.
    std::string name = label_.substr(0, 15);
    ::pthread_setname_np(state_->worker.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard g(state_->lock);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (std::this_thread::get_id() == state_->workerId)
        state_->worker.detach();
    else
        state_->worker.join();
}

void SerialQueue::async(std::function<void()> task) {
    state_->schedule(std::chrono::steady_clock::now(), std::move(task), std::nullopt);
}

std::shared_ptr<Timer> SerialQueue::after(Seconds delay, std::function<void()> task) {
    return state_->schedule(std::chrono::steady_clock::now() + detail::toDuration(delay), std::move(task), std::nullopt);
}

std::shared_ptr<Timer> SerialQueue::every(Seconds interval, Seconds initialDelay, std::function<void()> task) {
    return state_->schedule(std::chrono::steady_clock::now() + detail::toDuration(initialDelay), std::move(task),
                            interval);
}

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        task();
        // Notify under the lock: the waiter owns m and cv and may return as soon as
        // it sees done, so they must not be touched after the lock is released.
        std::lock_guard g(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock g(m);
    cv.wait(g, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->workerId; }

}  // namespace quorrin

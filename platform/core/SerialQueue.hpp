#pragma once
// A serial dispatch queue: one worker thread runs the queue's tasks one at a time, async()
// tasks in submission order, timers at their due time on the monotonic clock.
//
// Destroying the queue stops it: a task already running finishes, pending tasks and timers
// are dropped without running, and the worker thread is joined (or, when the queue is
// destroyed from one of its own tasks, left to end by itself).
#include <memory>
#include <string>

#include "platform/core/Clock.hpp"

namespace quorrin {

class SerialQueue final : public Scheduler {
public:
    explicit SerialQueue(std::string label = "quorrin.queue");
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task) override;
    std::shared_ptr<Timer> after(Seconds delay, std::function<void()> task) override;
    std::shared_ptr<Timer> every(Seconds interval, Seconds initialDelay, std::function<void()> task) override;
    MonoTime now() const override { return std::chrono::steady_clock::now(); }

    // Runs `task` on the queue and waits for it; runs it inline when called from the queue.
    void sync(const std::function<void()>& task);
    // True on the queue's worker thread.
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    struct State;
    std::string label_;
    std::shared_ptr<State> state_;
};

}  // namespace quorrin

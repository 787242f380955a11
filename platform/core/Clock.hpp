#pragma once
// Time and scheduling. Every component that waits or times out takes a Clock and a
// Scheduler, so timing rules are tested on a ManualScheduler without sleeping.
#include <chrono>
#include <functional>
#include <memory>

namespace quorrin {

using MonoTime = std::chrono::steady_clock::time_point;
using Seconds = std::chrono::duration<double>;

struct Clock {
    std::function<double()> wallNow;      // seconds since 1970
    std::function<MonoTime()> monoNow;    // monotonic clock
    static Clock live();
};

// A cancellable pending task (one-shot or repeating timer).
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
};

// A serial executor: tasks run one at a time, in submission order for async().
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual void async(std::function<void()> task) = 0;
    virtual std::shared_ptr<Timer> after(Seconds delay, std::function<void()> task) = 0;
    // First run after `initialDelay`, then every `interval`.
    virtual std::shared_ptr<Timer> every(Seconds interval, Seconds initialDelay, std::function<void()> task) = 0;
    virtual MonoTime now() const = 0;
};

}  // namespace quorrin

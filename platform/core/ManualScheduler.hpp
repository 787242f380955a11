#pragma once
// A scheduler for tests with its own virtual monotonic time. Nothing runs until advance():
// it moves time forward, running every task that falls due on the way in due-time order
// (submission order for equal times), with time set to each task's due time while it runs.
// Repeating timers fire once per interval crossed; tasks scheduled by running tasks run in
// the same advance when they fall due within it.
//
// Tasks may be submitted from any thread; they run on the thread that calls advance().
#include <memory>
#include <optional>

#include "platform/core/Clock.hpp"

namespace quorrin {

class ManualScheduler final : public Scheduler {
public:
    // `wallStart`: the wall-clock time (seconds since 1970) that matches the start.
    explicit ManualScheduler(double wallStart = 1'700'000'000.0);
    ~ManualScheduler() override;

    void async(std::function<void()> task) override;
    std::shared_ptr<Timer> after(Seconds delay, std::function<void()> task) override;
    std::shared_ptr<Timer> every(Seconds interval, Seconds initialDelay, std::function<void()> task) override;
    MonoTime now() const override;

    // Moves virtual time forward by `by` (negative counts as zero), running what falls due.
    // Calling it from one of its own tasks is a logic error (throws std::logic_error).
    void advance(Seconds by);
    // Runs what is due now without moving time: advance(0).
    void runPending() { advance(Seconds(0)); }

    // Pending, not cancelled tasks and timers; the earliest due time among them.
    std::size_t pendingCount() const;
    std::optional<MonoTime> nextDueTime() const;
    // Seconds of virtual time since construction.
    double elapsed() const;
    // Wall-clock time that follows virtual time.
    double wallNow() const;
    // A Clock whose wallNow and monoNow follow this scheduler (valid while it lives).
    Clock clock() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorrin

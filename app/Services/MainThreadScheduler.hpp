#pragma once
// A Scheduler on the app's main thread (Qt event loop): tasks and timers run in later
// turns of the loop. Timers are created and cancelled on the main thread.
#include "platform/core/Clock.hpp"

namespace quorrin {

class MainThreadScheduler final : public Scheduler {
public:
    static MainThreadScheduler& shared();

    void async(std::function<void()> task) override;
    std::shared_ptr<Timer> after(Seconds delay, std::function<void()> task) override;
    std::shared_ptr<Timer> every(Seconds interval, Seconds initialDelay, std::function<void()> task) override;
    MonoTime now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace quorrin

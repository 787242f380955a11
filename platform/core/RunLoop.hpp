#pragma once
// A run loop for one thread (the program's main thread): run() turns on the calling thread,
// running async() tasks, timers and file-descriptor readers until stop() is called.
//
// stop() is async-signal-safe (an atomic flag and a write to an eventfd), so a SIGTERM or
// SIGINT handler may call it (see TerminationSignals). A stop request is kept until a run()
// consumes it: stop() before run() makes the next run() return at once, which closes the
// race of a signal that arrives during start-up. Tasks left pending when run() returns stay
// queued for a later run().
#include <atomic>
#include <memory>

#include "platform/core/Clock.hpp"

namespace quorrin {

class RunLoop final : public Scheduler {
public:
    RunLoop();
    ~RunLoop() override;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The process's main run loop.
    static RunLoop& main();

    // Runs until stop(); tasks may be added from any thread while it runs.
    void run();
    void stop() noexcept;
    // True on the thread inside run().
    bool isCurrent() const;

    void async(std::function<void()> task) override;
    std::shared_ptr<Timer> after(Seconds delay, std::function<void()> task) override;
    std::shared_ptr<Timer> every(Seconds interval, Seconds initialDelay, std::function<void()> task) override;
    MonoTime now() const override { return std::chrono::steady_clock::now(); }

    // Calls `onReadable` on the loop's thread whenever `fd` has data to read (level
    // triggered: the callback should read what is there). The returned handle's cancel()
    // stops the watching; the descriptor stays the caller's to close, after cancel().
    std::shared_ptr<Timer> watchReadable(int fd, std::function<void()> onReadable);

private:
    struct State;
    std::unique_ptr<State> state_;
    int wakeFd_ = -1;
    std::atomic<bool> stopRequested_{false};
    void wake() noexcept;
};

}  // namespace quorrin

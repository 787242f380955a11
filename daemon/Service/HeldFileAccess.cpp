/*
 * Runs a file access on a detached thread and waits for it no longer than the limit. Callers meet
 * in the shared State: current is the one access that may be running, and abandoned makes later
 * callers return at once until it ends. Each caller takes its result from its own Slot.
 */
#include "daemon/Service/HeldFileAccess.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorrin {

namespace {

// One access and its outcome.
struct Slot {
    bool done = false;
    std::optional<std::string> result;
};

}  // namespace

struct HeldFileAccess::State {
    std::mutex lock;
    std::condition_variable ended;
    std::shared_ptr<Slot> current;  // the last access started
    bool abandoned = false;         // a caller stopped waiting for it
};

HeldFileAccess::HeldFileAccess(Access access, Seconds limit)
    : access_(std::move(access)), limit_(limit), state_(std::make_shared<State>()) {}

HeldFileAccess::Outcome HeldFileAccess::operator()(const std::string& path) {
    // One deadline covers both waits: with a limit of 2 s, 1.5 s spent on another caller's access
    // leaves 0.5 s for this one.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit_);
    const Outcome held{.held = true, .result = std::nullopt};
    State& s = *state_;
    std::unique_lock g(s.lock);
    const auto running = [&] { return s.current && !s.current->done; };
    if (running()) {
        if (s.abandoned) return held;
        // running() looks at current afresh, so if another waiter starts its access first, this
        // one goes on waiting for that.
        if (!s.ended.wait_until(g, deadline, [&] { return !running(); })) {
            s.abandoned = true;
            return held;
        }
    }
    auto slot = std::make_shared<Slot>();
    s.current = slot;
    s.abandoned = false;
    // The thread owns what it uses: it may outlive this object.
    std::thread([state = state_, slot, access = access_, path] {
        // Runs without the lock, so a held file does not block waiting() or other callers.
        std::optional<std::string> result = access(path);
        std::lock_guard done(state->lock);
        slot->result = std::move(result);
        slot->done = true;
        state->ended.notify_all();
    }).detach();
    if (!s.ended.wait_until(g, deadline, [&] { return slot->done; })) {
        s.abandoned = true;
        return held;
    }
    return Outcome{.held = false, .result = std::move(slot->result)};
}

bool HeldFileAccess::waiting() const {
    std::lock_guard g(state_->lock);
    return state_->current && !state_->current->done;
}

}  // namespace quorrin

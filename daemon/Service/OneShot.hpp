#pragma once
// A one-shot signal between a reply handler and the thread that waits for it a limited time.
#include <condition_variable>
#include <mutex>

#include "platform/core/Clock.hpp"

namespace quorrin {

class OneShot {
public:
    void set() {
        std::lock_guard g(m_);
        done_ = true;
        cv_.notify_all();
    }
    // False when `limit` passed first.
    bool waitFor(Seconds limit) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, limit, [&] { return done_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

}  // namespace quorrin

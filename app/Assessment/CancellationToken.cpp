/*
 * A one-way switch: the first `cancel` sets the flag and takes the handlers under the lock, then
 * runs them.
 */
#include "app/Assessment/CancellationToken.hpp"

namespace quorrin {

void CancellationToken::cancel() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard guard(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        handlers.swap(handlers_);
    }
    for (auto& h : handlers) h();
}

bool CancellationToken::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void CancellationToken::onCancel(std::function<void()> handler) {
    {
        // Test and insertion share one lock, so a concurrent `cancel` cannot slip between them and
        // miss the handler.
        std::lock_guard guard(lock_);
        if (!cancelled_) {
            handlers_.push_back(std::move(handler));
            return;
        }
    }
    handler();
}

}  // namespace quorrin

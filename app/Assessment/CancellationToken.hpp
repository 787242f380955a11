#pragma once
// Cancellation of an asynchronous engine run. Whoever starts the run keeps the token and may
// cancel it from any thread; the run registers what to do when that happens.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorrin {

class CancellationToken {
public:
    static std::shared_ptr<CancellationToken> make() { return std::make_shared<CancellationToken>(); }

    // Marks the token cancelled and runs the registered handlers once, outside the lock.
    void cancel();
    bool isCancelled() const;
    // Runs `handler` when the token is cancelled; at once when it already is.
    void onCancel(std::function<void()> handler);

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::vector<std::function<void()>> handlers_;
};

}  // namespace quorrin

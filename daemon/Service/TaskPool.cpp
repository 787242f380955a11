/*
 * Starts queued closures in order of arrival on threads that share one deque, one lock and one
 * condition variable.
 */
#include "daemon/Service/TaskPool.hpp"

namespace quorrin {

TaskPool& TaskPool::shared() {
    // Never deleted, so process exit does not wait in the destructor for running tasks.
    static auto* pool = new TaskPool();
    return *pool;
}

TaskPool::~TaskPool() {
    {
        std::lock_guard g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void TaskPool::run(std::function<void()> task) {
    std::lock_guard g(lock_);
    if (workers_.empty())
        for (int i = 0; i < workerCount; ++i) workers_.emplace_back([this] { work(); });
    tasks_.push_back(std::move(task));
    wake_.notify_one();
}

void TaskPool::work() {
    std::unique_lock g(lock_);
    for (;;) {
        wake_.wait(g, [&] { return !tasks_.empty() || stopping_; });
        if (tasks_.empty()) return;  // stopping, nothing left
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        g.unlock();
        task();
        // Captures are destroyed while unlocked: one whose destructor calls run() would otherwise
        // deadlock on lock_.
        task = nullptr;
        g.lock();
    }
}

}  // namespace quorrin

#pragma once
// Concurrent tasks of the daemon (snapshot and rescan replies, scans): a few worker threads,
// started on first use. Tasks never wait for one another (a reply that needs a scan is
// called back when the scan ends), so a small fixed pool always makes progress.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorrin {

class TaskPool {
public:
    static constexpr int workerCount = 4;

    // The daemon's pool; lives until the process ends.
    static TaskPool& shared();

    void run(std::function<void()> task);

    TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    // Finishes the queued tasks, then joins the workers.
    ~TaskPool();

private:
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

}  // namespace quorrin

#pragma once
// Shared bookkeeping of the schedulers (SerialQueue, RunLoop, ManualScheduler): pending
// tasks ordered by due time, then by submission, with cancellable one-shot and repeating
// timers. Not thread-safe by itself: each owner guards it with its own lock and runs the
// tasks it takes out without holding that lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "platform/core/Clock.hpp"

namespace quorrin::detail {

// Runs one task of a queue or run loop: a task that throws is logged and ends alone, and
// the queue goes on with the next.
void runGuarded(const std::function<void()>& task);

// One scheduled task; also the Timer handle handed to callers. Cancelling releases the
// task's closure at once and keeps it from running again; a run already under way finishes.
class ScheduledTask final : public Timer {
public:
    ScheduledTask(std::function<void()> task, std::optional<Seconds> interval)
        : task_(std::make_shared<std::function<void()>>(std::move(task))), interval_(interval) {}

    void cancel() override {
        std::shared_ptr<std::function<void()>> released;
        {
            std::lock_guard g(lock_);
            cancelled_ = true;
            released = std::move(task_);
        }
        // `released` dies here, outside the lock (its closure may own anything).
    }
    bool isCancelled() const {
        std::lock_guard g(lock_);
        return cancelled_;
    }
    // The closure to run now, or nothing when cancelled. The caller keeps it alive while it runs.
    std::shared_ptr<std::function<void()>> take() const {
        std::lock_guard g(lock_);
        return cancelled_ ? nullptr : task_;
    }
    const std::optional<Seconds>& interval() const { return interval_; }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::shared_ptr<std::function<void()>> task_;
    std::optional<Seconds> interval_;  // set for repeating timers
};

// A delay as a clock duration: negative or NaN delays count as zero and absurdly long ones
// are capped (about 31 years) so the conversion cannot overflow.
inline MonoTime::duration toDuration(Seconds s) {
    constexpr double kMax = 1e9;
    double v = s.count();
    if (!(v > 0)) return MonoTime::duration::zero();
    if (v > kMax) v = kMax;
    return std::chrono::duration_cast<MonoTime::duration>(Seconds(v));
}

class TaskHeap {
public:
    struct Due {
        MonoTime at;
        std::shared_ptr<ScheduledTask> task;
    };

    // Repeating intervals shorter than this are raised to it, so a zero interval cannot
    // spin a scheduler forever.
    static constexpr Seconds kMinimumInterval{0.001};

    std::shared_ptr<ScheduledTask> add(MonoTime at, std::function<void()> fn, std::optional<Seconds> interval = {}) {
        if (interval && !(*interval >= kMinimumInterval)) interval = kMinimumInterval;
        auto t = std::make_shared<ScheduledTask>(std::move(fn), interval);
        push(at, t);
        return t;
    }
    void push(MonoTime at, std::shared_ptr<ScheduledTask> t) { heap_.push(Entry{at, next_++, std::move(t)}); }

    // The earliest live entry's due time (cancelled entries are dropped on the way).
    std::optional<MonoTime> nextDue() {
        dropCancelled();
        if (heap_.empty()) return std::nullopt;
        return heap_.top().at;
    }
    // Takes out the earliest live entry when it is due at or before `now`.
    std::optional<Due> popDue(MonoTime now) {
        dropCancelled();
        if (heap_.empty() || heap_.top().at > now) return std::nullopt;
        Entry e = heap_.top();
        heap_.pop();
        return Due{e.at, std::move(e.task)};
    }
    // After a repeating task ran at `ranAt` (its due time): the next due time, one interval
    // later; firings missed while the owner was busy collapse into one at `now`.
    void reschedule(const Due& d, MonoTime now) {
        if (!d.task->interval() || d.task->isCancelled()) return;
        auto step = toDuration(*d.task->interval());
        if (step <= MonoTime::duration::zero()) step = MonoTime::duration(1);
        MonoTime next = d.at + step;
        if (next < now) next = now;
        push(next, d.task);
    }
    std::size_t liveCount() const {
        // Counting walks a copy; used by tests only.
        auto copy = heap_;
        std::size_t n = 0;
        while (!copy.empty()) {
            if (!copy.top().task->isCancelled()) ++n;
            copy.pop();
        }
        return n;
    }
    // Empties the heap, handing the entries back so the caller can destroy them unlocked.
    std::vector<std::shared_ptr<ScheduledTask>> takeAll() {
        std::vector<std::shared_ptr<ScheduledTask>> out;
        while (!heap_.empty()) {
            out.push_back(heap_.top().task);
            heap_.pop();
        }
        return out;
    }

private:
    struct Entry {
        MonoTime at;
        std::uint64_t seq;
        std::shared_ptr<ScheduledTask> task;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.at != b.at ? a.at > b.at : a.seq > b.seq;
        }
    };
    void dropCancelled() {
        while (!heap_.empty() && heap_.top().task->isCancelled()) heap_.pop();
    }
    std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
    std::uint64_t next_ = 0;
};


}  // namespace quorrin::detail

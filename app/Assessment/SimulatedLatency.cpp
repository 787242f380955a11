/*
 * Runs a piece of work once a delay has passed on the task's scheduler and hands over either its
 * result or a cancellation. The timer and the cancel handler share one Run, and whichever reaches
 * finish first takes the completion; the later one does nothing. Without a scheduler the
 * completion is called before the function returns.
 */
#include "app/Assessment/SimulatedLatency.hpp"

#include <algorithm>
#include <mutex>

namespace quorrin {

namespace {

struct Run {
    std::mutex lock;
    bool done = false;
    std::weak_ptr<Timer> timer;  // weak: the timer's closure holds the run
    AssessmentCompletion completion;
};

void finish(const std::shared_ptr<Run>& run, AssessmentResult result) {
    AssessmentCompletion completion;
    {
        std::lock_guard guard(run->lock);
        if (run->done) return;
        run->done = true;
        // Taken under the lock but called after its release, so a completion that cancels the task
        // can enter the cancel handler without deadlocking on this mutex.
        completion = std::move(run->completion);
    }
    completion(std::move(result));
}

bool isDone(const std::shared_ptr<Run>& run) {
    std::lock_guard guard(run->lock);
    return run->done;
}

AssessmentResult cancelled() { return std::unexpected(AssessmentFailure(CancellationError{})); }

}  // namespace

void runAfterSimulatedLatency(const AssessmentTask& task, std::int64_t latencyMs,
                              std::function<AssessmentResult()> work, AssessmentCompletion completion) {
    auto run = std::make_shared<Run>();
    run->completion = std::move(completion);
    const auto token = task.cancellation;
    Scheduler* scheduler = task.scheduler;

    if (!scheduler) {  // no scheduler: no wait, on the caller's thread
        finish(run, token && token->isCancelled() ? cancelled() : work());
        return;
    }
    if (token && token->isCancelled()) {
        scheduler->async([run] { finish(run, cancelled()); });
        return;
    }

    // A negative latency counts as 0; 1500 gives 1.5 seconds.
    const Seconds delay(static_cast<double>(std::max<std::int64_t>(latencyMs, 0)) / 1000.0);
    auto timer = scheduler->after(delay, [run, token, work = std::move(work)] {
        if (token && token->isCancelled()) return finish(run, cancelled());
        if (isDone(run)) return;
        // A cancellation that arrives while work() runs can still win: finish then drops the
        // result.
        finish(run, work());
    });
    {
        std::lock_guard guard(run->lock);
        run->timer = timer;
    }
    if (token) {
        token->onCancel([run, scheduler] {
            std::shared_ptr<Timer> pending;
            {
                std::lock_guard guard(run->lock);
                if (run->done) return;
                pending = run->timer.lock();
            }
            if (pending) pending->cancel();
            scheduler->async([run] { finish(run, cancelled()); });
        });
    }
}

}  // namespace quorrin

/*
 * Checks when scheduled work runs and in what order, for a scheduler driven by hand, a serial
 * queue, a run loop and the termination signals that stop that loop. The first group moves virtual
 * time with advance(), so its expected times are exact. Where queue tasks report through a Latch,
 * the test waits on it, and an empty sync() then lets the last task finish before shared locals
 * are read or destroyed. In the loop tests run() blocks the test's own thread until a task, a
 * descriptor handler, a signal or an earlier stop() ends it.
 */
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/core/ManualScheduler.hpp"
#include "platform/core/RunLoop.hpp"
#include "platform/core/SerialQueue.hpp"
#include "platform/core/TerminationSignals.hpp"

namespace quorrin {
namespace {

using namespace std::chrono_literals;

// ---- ManualScheduler ----------------------------------------------------------------

TEST(ManualScheduler, RunsInTimeOrderWithTimeSetToEachDueTime) {
    ManualScheduler s;
    std::vector<std::string> log;
    auto note = [&](std::string what) { return [&, what] { log.push_back(what + "@" + std::to_string(s.elapsed())); }; };
    s.after(Seconds(3), note("c"));
    s.after(Seconds(1), note("a"));
    s.after(Seconds(1), note("b"));  // same time: submission order
    s.async(note("now"));
    EXPECT_TRUE(log.empty());  // nothing runs before advance()

    s.advance(Seconds(2));
    EXPECT_EQ(log, (std::vector<std::string>{"now@0.000000", "a@1.000000", "b@1.000000"}));
    EXPECT_DOUBLE_EQ(s.elapsed(), 2.0);
    s.advance(Seconds(1));
    EXPECT_EQ(log.back(), "c@3.000000");
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(ManualScheduler, RepeatingTimersAndTasksScheduledByTasks) {
    ManualScheduler s;
    std::vector<double> ticks, chained;
    // The interval comes first and the first delay second: ticks fall at 2, 2+30=32, 62 and 92,
    // and the next, 122, lies past the 100 advanced.
    auto timer = s.every(Seconds(30), Seconds(2), [&] { ticks.push_back(s.elapsed()); });
    // A task that schedules another falls due within the same advance.
    s.after(Seconds(10), [&] {
        chained.push_back(s.elapsed());
        s.after(Seconds(5), [&] { chained.push_back(s.elapsed()); });
        // The minus sign marks the async task: it runs at 10, the time of the task that queued it,
        // so -10 lands before the 15 of the delayed one.
        s.async([&] { chained.push_back(-s.elapsed()); });
    });
    s.advance(Seconds(100));
    EXPECT_EQ(ticks, (std::vector<double>{2, 32, 62, 92}));
    EXPECT_EQ(chained, (std::vector<double>{10, -10, 15}));

    timer->cancel();
    s.advance(Seconds(100));
    EXPECT_EQ(ticks.size(), 4u);
}

TEST(ManualScheduler, CancelBeforeAndFromInside) {
    ManualScheduler s;
    int oneShot = 0, repeats = 0;
    auto t = s.after(Seconds(1), [&] { ++oneShot; });
    t->cancel();
    std::shared_ptr<Timer> self;
    self = s.every(Seconds(1), Seconds(1), [&] {
        // self is captured by reference, as it gets its value only after every() returns, and the
        // closure then holds no owning pointer to its own timer.
        if (++repeats == 3) self->cancel();
    });
    EXPECT_EQ(s.pendingCount(), 1u);
    s.advance(Seconds(10));
    EXPECT_EQ(oneShot, 0);
    EXPECT_EQ(repeats, 3);
    EXPECT_EQ(s.pendingCount(), 0u);
    EXPECT_EQ(s.nextDueTime(), std::nullopt);
    self.reset();
}

TEST(ManualScheduler, ClockFollowsVirtualTime) {
    ManualScheduler s(1000.0);
    Clock c = s.clock();
    auto start = c.monoNow();
    EXPECT_DOUBLE_EQ(c.wallNow(), 1000.0);
    s.advance(Seconds(2.5));
    EXPECT_DOUBLE_EQ(c.wallNow(), 1002.5);
    EXPECT_EQ(c.monoNow() - start, std::chrono::duration_cast<MonoTime::duration>(Seconds(2.5)));
    EXPECT_EQ(c.monoNow(), s.now());
    // A zero interval cannot spin the scheduler forever.
    int n = 0;
    s.every(Seconds(0), Seconds(0), [&] { ++n; });
    s.advance(Seconds(0.01));
    // Ten milliseconds give 10 or 11 runs, so a zero interval has to be stretched to about one
    // millisecond; the range leaves room for rounding at the last step.
    EXPECT_GE(n, 10);
    EXPECT_LE(n, 11);
    // advance() may not be called from a task it is running: the inner call throws, and the
    // exception comes out of the outer advance(0).
    EXPECT_THROW(
        {
            s.async([&] { s.advance(Seconds(1)); });
            s.advance(Seconds(0));
        },
        std::logic_error);
}

// ---- SerialQueue (real time; waits are on condition variables, never on sleeps) -------

// Waits up to a generous limit for `done()`; the waiting itself does not decide ordering.
class Latch {
public:
    void add(const std::string& s) {
        {
            std::lock_guard g(m_);
            items_.push_back(s);
        }
        cv_.notify_all();
    }
    // Returns false if fewer than n items came within ten seconds. The predicate is checked before
    // waiting, so items added earlier count too.
    bool waitFor(std::size_t n) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, 10s, [&] { return items_.size() >= n; });
    }
    std::vector<std::string> items() {
        std::lock_guard g(m_);
        return items_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> items_;
};

TEST(SerialQueue, RunsAsyncTasksInOrderOneAtATime) {
    SerialQueue q("test.order");
    Latch latch;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    constexpr int kTasks = 200;
    std::vector<std::thread> producers;
    // One producer keeps its own order; several producers never overlap on the queue.
    for (int i = 0; i < kTasks; ++i)
        q.async([&, i] {
            // fetch_add returns the count before the increment, so anything but 0 means another
            // task is between its own add and subtract.
            if (running.fetch_add(1) != 0) overlapped = true;
            latch.add(std::to_string(i));
            running.fetch_sub(1);
        });
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                q.async([&] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    latch.add("p");
                    running.fetch_sub(1);
                });
        });
    for (auto& t : producers) t.join();
    // The result is kept and asserted only after the sync: ASSERT_TRUE returns from the test at
    // once, and a task still short of its fetch_sub would touch destroyed counters. The 200 extra
    // are 4 producers times 50.
    const bool all = latch.waitFor(kTasks + 200);
    q.sync([] {});  // the last task is done with the counters, which go before the queue
    ASSERT_TRUE(all);
    auto items = latch.items();
    std::vector<std::string> ordered;
    for (auto& s : items)
        if (s != "p") ordered.push_back(s);
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(ordered[i], std::to_string(i));
    EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, TimersFireAndCancelledOnesDoNot) {
    SerialQueue q("test.timers");
    Latch latch;
    // Due at 0.02, between early and late, so it would show up in the list before late if the
    // cancel had no effect.
    auto cancelled = q.after(Seconds(0.02), [&] { latch.add("cancelled"); });
    cancelled->cancel();
    q.after(Seconds(0.05), [&] { latch.add("late"); });
    q.after(Seconds(0.01), [&] { latch.add("early"); });
    int count = 0;
    std::shared_ptr<Timer> repeating;
    // Creating the timer on the queue keeps its closure from running until `repeating` is
    // assigned; otherwise the cancel could go through a null pointer.
    q.sync([&] {
        repeating = q.every(Seconds(0.005), Seconds(0), [&] {
            if (++count == 3) {
                repeating->cancel();
                latch.add("third");
            }
        });
    });
    ASSERT_TRUE(latch.waitFor(3));
    // The one-shot timers come in due order; the repeating one stops at three.
    q.sync([] {});
    auto items = latch.items();
    std::vector<std::string> oneShots;
    for (auto& s : items)
        if (s != "third") oneShots.push_back(s);
    EXPECT_EQ(oneShots, (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(count, 3);
}

TEST(SerialQueue, SyncFromInsideRunsInlineAndDestructionDropsPending) {
    auto q = std::make_unique<SerialQueue>("test.sync");
    bool inner = false;
    q->sync([&] {
        EXPECT_TRUE(q->isCurrent());
        q->sync([&] { inner = true; });  // would deadlock if it queued
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(q->isCurrent());

    // Pending timers are dropped, their closures released, when the queue goes.
    auto token = std::make_shared<int>(1);
    q->after(Seconds(3600), [token] {});
    EXPECT_EQ(token.use_count(), 2);
    q.reset();
    EXPECT_EQ(token.use_count(), 1);
}

TEST(SerialQueue, CanBeDestroyedFromItsOwnTask) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    auto* q = new SerialQueue("test.self");
    q->async([&, q] {
        // The closure goes on using its captures after this line, so the queue has to keep the
        // running closure alive until it returns.
        delete q;
        std::lock_guard g(m);
        done = true;
        // Notified with m held, so the waiting test cannot return and destroy cv before this call
        // is over.
        cv.notify_one();
    });
    std::unique_lock g(m);
    EXPECT_TRUE(cv.wait_for(g, 10s, [&] { return done; }));
}

// ---- RunLoop and signals ----------------------------------------------------------------

TEST(RunLoop, RunsTasksAndTimersUntilStopped) {
    RunLoop loop;
    std::vector<std::string> log;
    loop.async([&] {
        log.push_back("first");
        EXPECT_TRUE(loop.isCurrent());
    });
    std::thread other([&] { loop.async([&] { log.push_back("from thread"); }); });
    other.join();
    loop.after(Seconds(0.02), [&] {
        log.push_back("timer");
        loop.stop();
    });
    loop.run();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "from thread", "timer"}));
    EXPECT_FALSE(loop.isCurrent());
}

TEST(RunLoop, StopBeforeRunIsKeptAndRepeatsCount) {
    RunLoop loop;
    loop.stop();
    loop.run();  // returns at once
    int ticks = 0;
    auto t = loop.every(Seconds(0.001), Seconds(0), [&] {
        if (++ticks == 5) loop.stop();
    });
    // The early stop ends one run only: if it stayed set, this run would return with ticks at 0.
    loop.run();
    EXPECT_EQ(ticks, 5);
    t->cancel();
}

TEST(RunLoop, WatchesReadableDescriptors) {
    RunLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    std::shared_ptr<Timer> watch;
    watch = loop.watchReadable(fds[0], [&] {
        char c;
        // One byte per call leaves the k in the pipe, so the handler has to be called again for
        // data that was already there.
        if (::read(fds[0], &c, 1) == 1) got += c;
        if (got == "ok") {
            watch->cancel();
            loop.stop();
        }
    });
    std::thread writer([&] { ASSERT_EQ(::write(fds[1], "ok", 2), 2); });
    loop.run();
    writer.join();
    EXPECT_EQ(got, "ok");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(TerminationSignals, RecordTheFirstSignalAndStopTheLoop) {
    RunLoop loop;
    TerminationSignals::install(loop);
    EXPECT_EQ(TerminationSignals::received(), 0);
    loop.async([] {
        ::raise(SIGTERM);
        ::raise(SIGINT);
    });
    loop.run();
    EXPECT_EQ(TerminationSignals::received(), SIGTERM);

    // From another thread, while the loop waits.
    TerminationSignals::install(loop);
    std::thread sender([] { ::kill(::getpid(), SIGINT); });
    loop.run();
    sender.join();
    // SIGINT shows here only if the second install cleared the recorded SIGTERM, since the first
    // signal wins.
    EXPECT_EQ(TerminationSignals::received(), SIGINT);
    TerminationSignals::uninstall();
}

}  // namespace
}  // namespace quorrin

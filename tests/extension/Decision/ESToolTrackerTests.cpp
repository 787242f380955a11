#include <gtest/gtest.h>

#include "Shared/EndpointSecurity/ESToolSessions.hpp"
#include "extension/Decision/ESToolTracker.hpp"
#include "tests/Shared/EndpointSecurity/ESTestSupport.hpp"

namespace quorrin {
namespace {

using test::claude;
using test::codex;

ESProcessKey proc(std::int32_t pid, std::uint64_t version = 1) { return {pid, version}; }

// What a process whose program was not read forks is not known to be outside every run,
// even once it ended (its changes may be judged after its exit), nor is what that forks; the
// process itself keeps what was known of it; a run's process stays the run's.
TEST(ESToolTracker, WhatAProcessOfUnknownProgramForksIsUnknownUntilItEnds) {
    ESToolTracker tracker;
    tracker.markUnknown(proc(10));
    tracker.fork(proc(10), proc(11));
    tracker.fork(proc(11), proc(12));
    EXPECT_FALSE(tracker.unknown(proc(10))) << "a user's command executed in place";
    EXPECT_TRUE(tracker.unknown(proc(11)));
    EXPECT_TRUE(tracker.unknown(proc(12)));
    EXPECT_FALSE(tracker.unknown(proc(12, 2))) << "another process on that id";
    EXPECT_FALSE(tracker.unknown(proc(13)));
    tracker.exit(proc(11), 5.0);
    EXPECT_TRUE(tracker.unknown(proc(11))) << "judged after its exit";
    EXPECT_TRUE(tracker.unknown(proc(12)));

    EXPECT_EQ(tracker.exec(proc(20), proc(1), codex), codex);
    tracker.markUnknown(proc(20));  // a run's process that executed something unread
    tracker.fork(proc(20), proc(21));
    EXPECT_FALSE(tracker.unknown(proc(20)));
    EXPECT_EQ(tracker.tool(proc(21)), codex);
    EXPECT_FALSE(tracker.unknown(proc(21)));
}

TEST(ESToolTracker, RunsStartAtRootsAndPassToChildren) {
    ESToolTracker tracker;
    EXPECT_EQ(tracker.exec(proc(10), proc(1), codex), codex);  // a new run
    EXPECT_EQ(tracker.exec(proc(10), proc(1), std::nullopt), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(10)), codex);  // own tool kept across an exec of an unknown program

    tracker.fork(proc(10), proc(11));
    EXPECT_EQ(tracker.exec(proc(11), proc(10), std::nullopt), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(11)), codex);
    EXPECT_EQ(tracker.exec(proc(11), proc(10), codex), std::nullopt);  // same tool: no new run
    // Another tool's name inside the run (a copy, say): still the run's, with its exceptions only.
    EXPECT_EQ(tracker.exec(proc(12), proc(10), claude), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(12)), codex);
    EXPECT_EQ(tracker.exec(proc(11), proc(10), claude), std::nullopt);  // the same for a process forked before
    EXPECT_EQ(tracker.tool(proc(11)), codex);
    EXPECT_EQ(tracker.exit(proc(11)), std::nullopt);
    EXPECT_EQ(tracker.exit(proc(12)), std::nullopt);
    EXPECT_EQ(tracker.exit(proc(10)), codex);
    EXPECT_EQ(tracker.exec(proc(13), proc(1), claude), claude);  // outside every run: a run of its own
    EXPECT_EQ(tracker.exit(proc(13)), claude);
    EXPECT_EQ(tracker.exit(proc(99)), std::nullopt);
    EXPECT_EQ(tracker.trackedCount(), 0u);
    EXPECT_EQ(tracker.rootCount(), 0u);

    tracker.seed(proc(20), claude, true);
    tracker.seed(proc(21), claude, false);
    EXPECT_EQ(tracker.exit(proc(21)), std::nullopt);
    EXPECT_EQ(tracker.exit(proc(20)), claude);
}

// The run started last among those still running: its root may have ended, its processes not.
TEST(ESToolTracker, TheNewestRunIsTheOneStartedLastThatStillRuns) {
    ESToolTracker tracker;
    EXPECT_FALSE(tracker.newestRun());
    tracker.exec(ESProcessKey{10, 100}, proc(1), codex);
    tracker.exec(ESProcessKey{20, 200}, proc(1), claude);
    tracker.fork(ESProcessKey{20, 200}, ESProcessKey{21, 210});
    tracker.exit(ESProcessKey{20, 200});
    EXPECT_EQ(tracker.newestRun()->tool, claude);
    EXPECT_EQ(tracker.newestRun()->session, (ESProcessKey{20, 200}));
    tracker.exit(ESProcessKey{21, 210});
    EXPECT_EQ(tracker.newestRun()->tool, codex);
}

TEST(ESToolTracker, AReusedPidDoesNotInheritTheToolOfTheEarlierProcess) {
    ESToolTracker tracker;
    EXPECT_EQ(tracker.exec(proc(10, 100), proc(1), codex), codex);
    tracker.fork(proc(10, 100), proc(30, 200));
    // The exits of 10 and 30 were never seen; their ids now belong to unrelated processes.
    EXPECT_EQ(tracker.tool(proc(30, 201)), std::nullopt);
    EXPECT_EQ(tracker.exec(proc(30, 201), proc(1), std::nullopt), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(30, 201)), std::nullopt);
    // A fork from a reused parent id inherits nothing either.
    tracker.fork(proc(10, 101), proc(31, 300));
    EXPECT_EQ(tracker.tool(proc(31, 300)), std::nullopt);
    // A new process on the reused id can start its own run; the exit of the stale root
    // under another version reports nothing.
    EXPECT_EQ(tracker.exec(proc(10, 102), proc(1), codex), codex);
    EXPECT_EQ(tracker.exit(proc(10, 101)), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(10, 102)), std::nullopt);
}

// A child that ended before its fork was read has version 0: its own children, forked
// before it ended, still inherit the tool; its exit forgets it, and a later process on its
// id is not taken for it.
TEST(ESToolTracker, AChildGoneBeforeItsForkWasReadStillPassesTheToolOn) {
    ESToolTracker tracker;
    tracker.exec(proc(10), proc(1), claude);
    tracker.fork(proc(10), proc(11, 0));
    tracker.fork(proc(11, 0), proc(12, 7));
    EXPECT_EQ(tracker.tool(proc(12, 7)), claude);
    EXPECT_EQ(tracker.session(proc(12, 7)), proc(10));
    EXPECT_EQ(tracker.exit(proc(11, 0)), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(11, 0)), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(12, 7)), claude);  // re-parented: still the tool's
    tracker.fork(proc(1), proc(11, 9));
    EXPECT_EQ(tracker.tool(proc(11, 9)), std::nullopt);
}

// An exit that names its process under another version than its fork did (one of the two
// read wrong): the process tracked under that pid has ended all the same, and keeps its tool
// a short while under the version it was tracked with.
TEST(ESToolTracker, AnExitUnderAnotherVersionKeepsTheToolOfTheTrackedProcess) {
    ESToolTracker tracker;
    tracker.exec(proc(10, 5), proc(1), codex);
    tracker.fork(proc(10, 5), proc(11, 7));
    EXPECT_EQ(tracker.exit(proc(11, 0), 100.0), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(11, 7)), std::nullopt);
    EXPECT_EQ(tracker.toolAt(proc(11, 7), 100), codex);
    EXPECT_EQ(tracker.toolOfId(11, 100), codex);
}

// After lost events every running process is reported again as a fork of its parent:
// what was unknown joins a tracked parent, what was known keeps its tool and its run.
TEST(ESToolTracker, AForkReportedAgainKeepsWhatTheChildHad) {
    ESToolTracker tracker;
    tracker.exec(proc(10), proc(1), codex);
    EXPECT_EQ(tracker.exec(proc(11), proc(1), claude), claude);  // another tool's run
    tracker.fork(proc(10), proc(11));
    EXPECT_EQ(tracker.tool(proc(11)), claude);
    EXPECT_EQ(tracker.session(proc(11)), proc(11));
    tracker.fork(proc(10), proc(12));  // missed before
    EXPECT_EQ(tracker.tool(proc(12)), codex);
    EXPECT_EQ(tracker.exit(proc(11)), claude);
}

TEST(ESToolTracker, AProcessTracedByAToolsProcessIsThatToolsUntilItEnds) {
    ESToolTracker tracker;
    tracker.exec(proc(10), proc(1), claude);
    tracker.fork(proc(10), proc(11));
    // Traced by an ordinary process: nothing changes.
    EXPECT_EQ(tracker.trace(proc(30), proc(20)), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(20)), std::nullopt);
    // Traced by the tool's child: the tool's, in the tool's run, across its execs and forks.
    EXPECT_EQ(tracker.trace(proc(11), proc(20)), claude);
    EXPECT_EQ(tracker.session(proc(20)), proc(10));
    EXPECT_EQ(tracker.exec(proc(20), proc(2), std::nullopt), std::nullopt);
    tracker.fork(proc(20), proc(21));
    EXPECT_EQ(tracker.tool(proc(21)), claude);
    EXPECT_EQ(tracker.exit(proc(11)), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(20)), claude);  // the tracer's end changes nothing
    // A process that already has a tool keeps it; a tracer's stale id gives nothing.
    tracker.exec(proc(40), proc(1), codex);
    EXPECT_EQ(tracker.trace(proc(20), proc(40)), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(40)), codex);
    EXPECT_EQ(tracker.trace(proc(10, 2), proc(50)), std::nullopt);
    EXPECT_EQ(tracker.exit(proc(20)), std::nullopt);
    EXPECT_EQ(tracker.tool(proc(20)), std::nullopt);
}

TEST(ESToolTracker, ProcessesKnowTheRootOfTheirRun) {
    ESToolTracker tracker;
    tracker.exec(proc(10), proc(1), codex);
    tracker.fork(proc(10), proc(11));
    tracker.exec(proc(11), proc(10), codex);         // relaunched: same run
    tracker.fork(proc(11), proc(12));
    tracker.exec(proc(12), proc(11), std::nullopt);  // a program it starts
    tracker.exec(proc(13), proc(12), claude);        // another tool's name: still this run
    EXPECT_EQ(tracker.session(proc(10)), proc(10));
    EXPECT_EQ(tracker.session(proc(11)), proc(10));
    EXPECT_EQ(tracker.session(proc(12)), proc(10));
    EXPECT_EQ(tracker.session(proc(13)), proc(10));
    EXPECT_EQ(tracker.session(proc(14)), std::nullopt);
    // Seeds: a given run, a root, or the run the process already had for that tool.
    tracker.seed(proc(20), codex, false, proc(10));
    tracker.seed(proc(21), codex, true);
    tracker.seed(proc(12), codex, false);
    EXPECT_EQ(tracker.session(proc(20)), proc(10));
    EXPECT_EQ(tracker.session(proc(21)), proc(21));
    EXPECT_EQ(tracker.session(proc(12)), proc(10));
}

TEST(ESToolTracker, AnEndedProcessKeepsItsToolForAShortWhile) {
    ESToolTracker tracker;
    tracker.exec(proc(10, 5), proc(1), codex);
    tracker.exec(proc(11, 5), proc(1), claude);
    EXPECT_EQ(tracker.exit(proc(10, 5), 100.0), codex);
    tracker.exit(proc(11, 5));  // no time given: not kept
    EXPECT_EQ(tracker.tool(proc(10, 5)), std::nullopt);
    EXPECT_EQ(tracker.toolAt(proc(10, 5), 100 + ESToolTracker::keptAfterExit), codex);
    EXPECT_EQ(tracker.toolAt(proc(10, 5), 100.1 + ESToolTracker::keptAfterExit), std::nullopt);
    EXPECT_EQ(tracker.toolAt(proc(10, 6), 101), std::nullopt);  // another process with that id
    EXPECT_EQ(tracker.toolAt(proc(11, 5), 100), std::nullopt);
    // Remembered for a judgement that comes long after the event (asked with the event's
    // time), while nothing was forgotten.
    EXPECT_EQ(tracker.toolAt(proc(10, 5), 99), codex);
    EXPECT_FALSE(tracker.mayHaveForgotten(0));
    // A file event of that id, read long after: its maker when it ended after the event could
    // be made, not when it ended before; with no such bound, only a short while.
    const auto toolOf = [&](double since, double now) -> std::optional<std::string> {
        auto run = tracker.runOfIdSince(10, since, now);
        if (run) {
            EXPECT_EQ(run->session, proc(10, 5));  // the root of its run: itself
        }
        return run ? std::optional(run->tool) : std::nullopt;
    };
    EXPECT_EQ(toolOf(99, 100 + 60), codex);
    EXPECT_EQ(toolOf(100.5, 100 + 60), std::nullopt);
    EXPECT_EQ(toolOf(0, 100 + 60), std::nullopt);
    EXPECT_EQ(toolOf(0, 100 + 5), codex);
    // At most endedLimit ended processes are kept: the oldest exits go first, and a process
    // of a tool that ended since may then be among them.
    for (std::int32_t pid = 1000; pid < 1000 + static_cast<std::int32_t>(ESToolTracker::endedLimit); ++pid) {
        tracker.exec(proc(pid), proc(1), codex);
        tracker.exit(proc(pid), 101.0);
    }
    EXPECT_EQ(tracker.toolAt(proc(10, 5), 101), std::nullopt);
    EXPECT_EQ(tracker.toolAt(proc(1000), 101), codex);
    EXPECT_EQ(tracker.trackedCount(), 0u);
    EXPECT_TRUE(tracker.mayHaveForgotten(99));
    EXPECT_FALSE(tracker.mayHaveForgotten(100.1 + ESToolTracker::keptAfterExit));

    // Forgotten by age too: an exit long after the others.
    ESToolTracker aged;
    aged.exec(proc(10, 5), proc(1), codex);
    aged.exit(proc(10, 5), 100.0);
    aged.exec(proc(11, 5), proc(1), codex);
    aged.exit(proc(11, 5), 100.0 + ESToolTracker::rememberedAfterExit);
    EXPECT_FALSE(aged.mayHaveForgotten(95));
    aged.exec(proc(12, 5), proc(1), codex);
    aged.exit(proc(12, 5), 100.1 + ESToolTracker::rememberedAfterExit);
    EXPECT_EQ(aged.toolAt(proc(10, 5), 99), std::nullopt);
    EXPECT_TRUE(aged.mayHaveForgotten(95));
}

ESFileEvent toolEvent(ESFileEvent::Kind kind, std::int32_t pid, double time) {
    ESFileEvent e;
    e.kind = kind;
    e.pid = pid;
    e.time = time;
    e.tool = codex;
    return e;
}

TEST(ESToolSessions, ShowsRunsThatLastedAndHidesShortOnes) {
    using Kind = ESFileEvent::Kind;
    const double t = 5000;
    ESToolSessions sessions;
    EXPECT_TRUE(sessions.receive({toolEvent(Kind::launch, 10, t)}, t + 29).empty());
    EXPECT_TRUE(sessions.isPending(10));
    auto shown = sessions.receive({}, t + 30);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, Kind::launch);
    EXPECT_TRUE(sessions.isShown(10));
    auto ended = sessions.receive({toolEvent(Kind::exit, 10, t + 100)}, t + 101);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].kind, Kind::exit);
    EXPECT_FALSE(sessions.isShown(10));

    // A run that ends before its launch is shown leaves no trace, even if old enough now;
    // events arrive out of order and are sorted by time first.
    EXPECT_TRUE(sessions.receive({toolEvent(Kind::exit, 20, t + 40), toolEvent(Kind::launch, 20, t)}, t + 45).empty());
    EXPECT_EQ(sessions.pendingCount(), 0u);
    EXPECT_EQ(sessions.shownCount(), 0u);

    EXPECT_TRUE(sessions.receive({toolEvent(Kind::exit, 11, t)}, t + 1).empty());
    EXPECT_TRUE(sessions.receive({toolEvent(Kind::write, 12, t)}, t + 100).empty());
    EXPECT_EQ(sessions.pendingCount() + sessions.shownCount(), 0u);
}

TEST(ESToolSessions, ReleasedExitsComeBeforeLaunchesOfTheSameInstantAndMapsStayBounded) {
    using Kind = ESFileEvent::Kind;
    ESToolSessions sessions;
    sessions.receive({toolEvent(Kind::launch, 1, 0)}, 30);  // shown
    sessions.receive({toolEvent(Kind::launch, 2, 40)}, 41);
    auto out = sessions.receive({toolEvent(Kind::exit, 1, 40)}, 70);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, Kind::exit);
    EXPECT_EQ(out[1].pid, 2);

    ESToolSessions crowded;
    std::vector<ESFileEvent> launches;
    for (int i = 0; i < 501; ++i) launches.push_back(toolEvent(Kind::launch, 1000 + i, 100 + i));
    EXPECT_TRUE(crowded.receive(launches, 120).empty());
    EXPECT_EQ(crowded.pendingCount(), 500u);
    EXPECT_FALSE(crowded.isPending(1000));  // the oldest launch was dropped
    EXPECT_TRUE(crowded.isPending(1001));
}

}  // namespace
}  // namespace quorrin

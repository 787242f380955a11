#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extension/Decision/ESAskQueue.hpp"
#include "tests/Shared/EndpointSecurity/ESTestSupport.hpp"

namespace quorrin {
namespace {

using Queue = ESAskQueue<int>;
using ArrivalKind = Queue::Arrival::Kind;
using Refusal = Queue::Refusal;

using test::claude;
using test::codex;
const std::string zone = "/Users/a/Secret";
const double wall = 1'800'000'000;

// The handles that ended allowed, and those that ended refused, in order.
template <typename Ends>
std::vector<int> endedAs(const Ends& result, bool allow) {
    std::vector<int> out;
    for (const auto& e : result.ended)
        if (es::Answer::of(e.reason).allows() == allow) out.push_back(e.handle);
    return out;
}
template <typename Ends>
std::vector<int> allowedIn(const Ends& result) { return endedAs(result, true); }
template <typename Ends>
std::vector<int> refusedIn(const Ends& result) { return endedAs(result, false); }

Queue makeQueue() {
    return Queue(1.5, 4, 256, 30, [] { return std::int64_t{100}; });
}

// One access of `tool` in `zone` by process (pid, version 1) at monotonic time `now`.
Queue::Arrival arrive(Queue& q, int handle, std::int32_t pid, double now, double deadline, bool canAsk = true,
                      const std::string& tool = codex, const std::string& z = zone) {
    return q.arrive(handle, tool, z, z + "/file", ESOperation::read, "/usr/local/bin/agent", ESProcessKey{pid, 1},
                    deadline, now, wall, canAsk);
}

TEST(ESAskQueue, OpensAQuestionOnlyWithSomeoneToAskAndEnoughTime) {
    auto q = makeQueue();
    EXPECT_EQ(arrive(q, 1, 10, 10, 60, false), Queue::Arrival::refused(Refusal::nobody));
    EXPECT_EQ(arrive(q, 2, 10, 10, 15.49), Queue::Arrival::refused(Refusal::tooShort));
    auto asked = arrive(q, 3, 10, 10, 15.5);  // exactly 4.0 s left after the margin
    ASSERT_EQ(asked.kind, ArrivalKind::asked);
    EXPECT_EQ(asked.question->id, 100);
    EXPECT_EQ(asked.question->zone, zone);
    EXPECT_EQ(asked.question->path, zone + "/file");
    EXPECT_EQ(asked.question->pid, 10);
    EXPECT_DOUBLE_EQ(asked.question->closesAt, wall + 4.0);
    EXPECT_EQ(q.heldCount(), 1u);
    EXPECT_EQ(q.nextID(), 101);

    // Joining needs neither someone to ask nor the minimum time, only the access's own time.
    EXPECT_EQ(arrive(q, 4, 11, 12, 14, false), Queue::Arrival::joined());
    EXPECT_EQ(arrive(q, 5, 12, 13, 14.5, false), Queue::Arrival::refused(Refusal::tooShort));
    EXPECT_EQ(q.heldCount(), 2u);
    EXPECT_EQ(q.openQuestions().size(), 1u);

    // Another tool, or the same tool in another zone, is another question.
    EXPECT_EQ(arrive(q, 6, 13, 10, 60, true, claude).kind, ArrivalKind::asked);
    EXPECT_EQ(arrive(q, 7, 14, 10, 60, true, codex, "/Users/a/Other").question->id, 102);
    auto open = q.openQuestions();
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0].id, 100);
    EXPECT_EQ(open[2].id, 102);
}

TEST(ESAskQueue, CapacityRefusesTheNextAccessWithItsText) {
    auto q = makeQueue();
    ASSERT_EQ(arrive(q, 0, 1, 0, 100).kind, ArrivalKind::asked);
    for (int i = 1; i < 256; ++i) ASSERT_EQ(arrive(q, i, 1000 + i, 0, 100), Queue::Arrival::joined()) << i;
    EXPECT_EQ(q.heldCount(), 256u);
    auto refused = arrive(q, 256, 9999, 0, 100);
    ASSERT_EQ(refused, Queue::Arrival::refused(Refusal::full));
    EXPECT_STREQ(es::textOf(Queue::reasonOf(*refused.refusal)), "trop d'accès en attente");
}

TEST(ESAskQueue, AnswerAllowsThoseStillInTimeAndGrantsByAnswer) {
    auto q = makeQueue();
    arrive(q, 1, 10, 0, 20);
    arrive(q, 2, 11, 1, 5);  // its own time is up at 3.5
    auto answered = q.answer(100, ESAnswer::hour, es::AnswerReason::userRefused, 4);
    EXPECT_EQ(allowedIn(answered), std::vector<int>{1});
    EXPECT_EQ(refusedIn(answered), std::vector<int>{2});
    EXPECT_TRUE(q.openQuestions().empty());
    EXPECT_TRUE(allowedIn(q.answer(100, ESAnswer::hour, es::AnswerReason::userRefused, 4)).empty());  // no longer open

    // "hour": the same tool in the same zone passes until the grace ends, then is asked again.
    EXPECT_EQ(arrive(q, 3, 10, 5, 100, true, claude).kind, ArrivalKind::asked);  // another tool is still asked
    EXPECT_EQ(arrive(q, 4, 10, 5, 100, true, codex, "/Users/a/Other").kind, ArrivalKind::asked);
    EXPECT_EQ(arrive(q, 5, 99, 33.9, 100), Queue::Arrival::allowed());
    EXPECT_EQ(arrive(q, 6, 99, 34, 100).kind, ArrivalKind::asked);  // exactly at its end the grant no longer applies
}

TEST(ESAskQueue, OnceGrantsTheAskingProcessesForTenSeconds) {
    auto q = makeQueue();
    arrive(q, 1, 10, 0, 60);
    arrive(q, 2, 11, 0, 60, false);  // joined from another process
    auto answered = q.answer(100, ESAnswer::once, es::AnswerReason::userRefused, 5);
    EXPECT_EQ(allowedIn(answered), (std::vector<int>{1, 2}));
    EXPECT_EQ(arrive(q, 3, 10, 14.9, 60), Queue::Arrival::allowed());
    EXPECT_EQ(arrive(q, 4, 11, 14.9, 60, false), Queue::Arrival::allowed());
    // Another process of the same tool, the same process in another zone, or the same
    // id under a new pid version, is asked.
    EXPECT_EQ(arrive(q, 5, 12, 6, 60).kind, ArrivalKind::asked);
    EXPECT_EQ(arrive(q, 6, 10, 6, 60, true, codex, "/Users/a/Other").kind, ArrivalKind::asked);
    EXPECT_EQ(q.arrive(7, claude, zone, zone, ESOperation::read, "/p", ESProcessKey{10, 2}, 60, 6, wall, true).kind, ArrivalKind::asked);
    EXPECT_EQ(q.arrive(8, claude, zone, zone, ESOperation::read, "/p", ESProcessKey{11, 1}, 60, 6, wall, true), Queue::Arrival::allowed());
    q.resetGrants();
    EXPECT_EQ(arrive(q, 9, 11, 7, 60, false), Queue::Arrival::joined());  // joins question 101
    EXPECT_EQ(q.grantCount(), 0u);
}

// Each access ends with its own reason: the refusal given, the answer that let it through, or
// too late for an allowing answer that came after the question or the access's own time.
TEST(ESAskQueue, RefusalsAndLateAnswersEachEndWithTheirOwnReason) {
    using R = es::AnswerReason;
    auto reasons = [](const Queue::Answered& a) {
        std::vector<std::pair<int, R>> out;
        for (const auto& e : a.ended) out.emplace_back(e.handle, e.reason);
        return out;
    };
    auto q = makeQueue();
    arrive(q, 1, 10, 0, 20);
    auto refused = q.answer(100, ESAnswer::refuse, R::appClosed, 1);
    EXPECT_TRUE(refused.open);
    EXPECT_EQ(reasons(refused), (std::vector<std::pair<int, R>>{{1, R::appClosed}})) << "said why, not relabelled";
    EXPECT_EQ(arrive(q, 2, 10, 2, 20).kind, ArrivalKind::asked);  // a refusal grants nothing

    // An access whose own time ran out before an answer in time: too late, the others allowed.
    arrive(q, 3, 12, 2, 60, false);
    arrive(q, 4, 13, 2, 6, false);  // its own time is up at 4.5
    auto inTime = q.answer(101, ESAnswer::hour, R::userRefused, 5);
    EXPECT_TRUE(inTime.open);
    EXPECT_EQ(reasons(inTime),
              (std::vector<std::pair<int, R>>{{2, R::answeredHour}, {3, R::answeredHour}, {4, R::answeredTooLate}}));

    // After the question closed: every access too late, never the user's refusal...
    arrive(q, 5, 20, 40, 60, true, claude);  // question 102 closes at 58.5
    arrive(q, 6, 21, 40, 80, false, claude);
    auto late = q.answer(102, ESAnswer::always, R::userRefused, 58.5);
    EXPECT_FALSE(late.open);
    EXPECT_TRUE(late.late);
    EXPECT_EQ(reasons(late), (std::vector<std::pair<int, R>>{{5, R::answeredTooLate}, {6, R::answeredTooLate}}));
    // ...and the lasting answer still holds from then on: what the user decided is not lost.
    EXPECT_EQ(arrive(q, 7, 22, 59, 100, false, claude), Queue::Arrival::allowed());
    // A "once" that came too late opens nothing.
    arrive(q, 8, 30, 60, 80);  // question 103 closes at 78.5
    auto lateOnce = q.answer(103, ESAnswer::once, R::userRefused, 79);
    EXPECT_EQ(reasons(lateOnce), (std::vector<std::pair<int, R>>{{8, R::answeredTooLate}}));
    EXPECT_EQ(arrive(q, 9, 30, 80, 120, false), Queue::Arrival::refused(Refusal::nobody));
    arrive(q, 10, 31, 80, 100);  // question 104
    EXPECT_EQ(reasons(q.answer(104, ESAnswer::refuse, R::userRefused, 99)),
              (std::vector<std::pair<int, R>>{{10, R::answeredTooLate}}));
    // Unknown or answered already: nothing, and not open.
    EXPECT_FALSE(q.answer(104, ESAnswer::once, R::userRefused, 99).open);
}

// The reason each held access ends with, by the answer and by what had already ended when it
// came: the question (closed), the access's own time, or the process that made the access.
// The user's answer that comes after any of them is too late, never relabelled as the user's
// refusal or as the allowance given; a refusal the user did not give, after the question
// or the access's time, is no answer in time.
TEST(ESAskQueue, EveryHeldAccessEndsWithTheReasonOfWhatEndedIt) {
    using R = es::AnswerReason;
    enum class When { inTime, questionClosed, accessTimeUp, processEnded };
    struct Case {
        ESAnswer answer;
        R refusal;  // the reason a refusal word gives
        When when;
        R expected;
    };
    const Case cases[] = {
        {ESAnswer::once, R::userRefused, When::inTime, R::answeredOnce},
        {ESAnswer::hour, R::userRefused, When::inTime, R::answeredHour},
        {ESAnswer::always, R::userRefused, When::inTime, R::answeredAlways},
        {ESAnswer::refuse, R::userRefused, When::inTime, R::userRefused},
        {ESAnswer::refuse, R::appClosed, When::inTime, R::appClosed},
        {ESAnswer::refuse, R::appGone, When::inTime, R::appGone},
        {ESAnswer::refuse, R::nobodyToAsk, When::inTime, R::nobodyToAsk},
        {ESAnswer::refuse, R::noAnswerInTime, When::inTime, R::noAnswerInTime},
        {ESAnswer::once, R::userRefused, When::questionClosed, R::answeredTooLate},
        {ESAnswer::always, R::userRefused, When::questionClosed, R::answeredTooLate},
        {ESAnswer::refuse, R::userRefused, When::questionClosed, R::answeredTooLate},
        {ESAnswer::refuse, R::appGone, When::questionClosed, R::noAnswerInTime},
        {ESAnswer::refuse, R::appClosed, When::questionClosed, R::noAnswerInTime},
        {ESAnswer::once, R::userRefused, When::accessTimeUp, R::answeredTooLate},
        {ESAnswer::refuse, R::userRefused, When::accessTimeUp, R::answeredTooLate},
        {ESAnswer::refuse, R::appGone, When::accessTimeUp, R::noAnswerInTime},
        {ESAnswer::once, R::userRefused, When::processEnded, R::answeredTooLate},
        {ESAnswer::always, R::userRefused, When::processEnded, R::answeredTooLate},
        {ESAnswer::refuse, R::userRefused, When::processEnded, R::answeredTooLate},
        {ESAnswer::refuse, R::appGone, When::processEnded, R::appGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} ({}) {}", rawValue(c.answer), es::rawValue(c.refusal), static_cast<int>(c.when)));
        auto q = makeQueue();
        // Process 10 asks (question 100 closes at 58.5); process 11 joins with a shorter
        // deadline (its own time is up at 8.5) and process 12 with the question's.
        arrive(q, 1, 10, 0, 60);
        arrive(q, 2, 11, 1, 10, false);
        arrive(q, 3, 12, 1, 60, false);
        q.processEnded(ESProcessKey{11, 2});  // another process with that pid: not the one held
        double at = 5;
        int subject = 3;
        switch (c.when) {
            case When::inTime: break;
            case When::questionClosed: at = 58.5; break;
            case When::accessTimeUp: at = 9, subject = 2; break;
            case When::processEnded: q.processEnded(ESProcessKey{12, 1}); break;
        }
        const auto answered = q.answer(100, c.answer, c.refusal, at);
        ASSERT_EQ(answered.ended.size(), 3u);
        for (const auto& e : answered.ended) {
            if (e.handle != subject) continue;
            EXPECT_EQ(es::rawValue(e.reason), es::rawValue(c.expected));
        }
        // The first access, by a process that is still there, ends as the answer says while
        // the question is open.
        if (c.when != When::questionClosed) {
            EXPECT_EQ(es::rawValue(answered.ended.front().reason),
                      es::rawValue(allows(c.answer) ? Queue::allowedReasonOf(c.answer) : c.refusal));
        }
        // A lasting answer holds from then on, however late it came.
        if (c.answer == ESAnswer::always) {
            EXPECT_EQ(arrive(q, 4, 20, at + 0.1, at + 60, false), Queue::Arrival::allowed());
        }
    }

    // A change told after the fact does not wait in its process: its process's end does not
    // make the answer late (the answer still decides whether the change is undone).
    auto q = makeQueue();
    q.arrive(1, codex, zone, zone + "/old", ESOperation::remove, "/bin/rm", ESProcessKey{10, 1}, 60, 0, wall, true,
             std::nullopt, std::nullopt, std::nullopt, false);
    q.processEnded(ESProcessKey{10, 1});
    EXPECT_TRUE(q.heldProcesses(100).empty());
    const auto answered = q.answer(100, ESAnswer::always, R::userRefused, 5);
    ASSERT_EQ(answered.ended.size(), 1u);
    EXPECT_EQ(es::rawValue(answered.ended[0].reason), es::rawValue(R::answeredAlways));
}

// While the user types the owner's password the question stays open, with the accesses
// whose own deadline could be moved; never past its bound, and only once handed out.
TEST(ESAskQueue, HoldKeepsAHandedOutQuestionOpenWithinItsBound) {
    auto q = makeQueue();
    std::vector<std::pair<int, double>> moved;
    auto extend = [&](const int& handle, double deadline) {
        if (handle == 2) return false;  // its source could not move it
        moved.emplace_back(handle, deadline);
        return true;
    };
    arrive(q, 1, 10, 0, 30);  // question 100 closes at 28.5
    EXPECT_FALSE(q.hold(100, 10, 30, 180, extend)) << "not handed out: the user cannot be typing for it";
    ASSERT_TRUE(q.takeUndelivered());
    EXPECT_EQ(arrive(q, 2, 11, 1, 31, false), Queue::Arrival::joined());

    auto held = q.hold(100, 10, 30, 180, extend);
    ASSERT_TRUE(held);
    EXPECT_DOUBLE_EQ(held->added, 11.5);
    EXPECT_DOUBLE_EQ(held->question.closesAt, wall + 40);
    EXPECT_EQ(moved, (std::vector<std::pair<int, double>>{{1, 41.5}}));
    EXPECT_DOUBLE_EQ(q.openQuestions().at(0).closesAt, wall + 40);

    // The access whose deadline stayed is refused at it; the question and the other stay.
    auto expired = q.expire(29.5);
    EXPECT_EQ(refusedIn(expired), std::vector<int>{2});
    EXPECT_TRUE(expired.closed.empty());

    // Held again and again: never past 180 s after it was asked.
    for (double now : {35.0, 60.0, 85.0, 110.0, 135.0, 160.0}) ASSERT_TRUE(q.hold(100, now, 30, 180, extend)) << now;
    held = q.hold(100, 175, 30, 180, extend);
    ASSERT_TRUE(held);
    EXPECT_DOUBLE_EQ(held->added, 0);
    EXPECT_DOUBLE_EQ(held->question.closesAt, wall + 180);
    EXPECT_TRUE(refusedIn(q.expire(179.9)).empty());
    EXPECT_EQ(allowedIn(q.answer(100, ESAnswer::once, es::AnswerReason::userRefused, 179.9)), std::vector<int>{1});

    // Answered, closed or unknown: nothing to hold.
    EXPECT_FALSE(q.hold(100, 180, 30, 180, extend));
    arrive(q, 3, 12, 200, 230);
    ASSERT_TRUE(q.takeUndelivered());
    EXPECT_EQ(q.expire(228.5).closed, std::vector<std::int64_t>{101});
    EXPECT_FALSE(q.hold(101, 228.5, 30, 180, extend));
    EXPECT_FALSE(q.hold(999, 228.5, 30, 180, extend));
}

TEST(ESAskQueue, ExpireRefusesAccessesWhoseTimeIsUpAndClosesQuestions) {
    auto q = makeQueue();
    arrive(q, 1, 10, 0, 30);                         // question 100 closes at 28.5
    arrive(q, 2, 11, 0, 10, false);                  // own time up at 8.5
    arrive(q, 3, 12, 0, 60, true, claude);           // question 101 closes at 58.5
    auto first = q.expire(8.5);
    EXPECT_TRUE(first.closed.empty());
    EXPECT_EQ(refusedIn(first), std::vector<int>{2});
    EXPECT_EQ(q.heldCount(), 2u);
    auto second = q.expire(58.5);
    EXPECT_EQ(second.closed, (std::vector<std::int64_t>{100, 101}));
    EXPECT_EQ(refusedIn(second).size(), 2u);
    EXPECT_EQ(q.heldCount(), 0u);

    // A joined access whose own time runs out is refused alone; its question stays open.
    arrive(q, 4, 10, 100, 130);
    arrive(q, 5, 11, 100, 110, false);
    EXPECT_EQ(refusedIn(q.expire(108.5)), std::vector<int>{5});
    EXPECT_EQ(q.openQuestions().size(), 1u);
}

TEST(ESAskQueue, DeliveryForgettingAndRefusingEverything) {
    auto q = makeQueue();
    arrive(q, 1, 12, 0, 60);
    arrive(q, 2, 123, 0, 60, true, claude);
    EXPECT_EQ(q.takeUndelivered()->id, 100);
    EXPECT_EQ(q.takeUndelivered()->id, 101);
    EXPECT_EQ(q.takeUndelivered(), std::nullopt);

    q.answer(100, ESAnswer::once, es::AnswerReason::userRefused, 1);
    q.answer(101, ESAnswer::once, es::AnswerReason::userRefused, 1);
    q.forget(12);
    EXPECT_EQ(arrive(q, 3, 12, 2, 60).kind, ArrivalKind::asked);                   // grant of 12 gone
    EXPECT_EQ(arrive(q, 4, 123, 2, 60, true, claude), Queue::Arrival::allowed());  // 123 untouched

    arrive(q, 5, 13, 2, 60, false);
    auto all = q.refuseAll();
    EXPECT_EQ(all, (std::vector<int>{3, 5}));
    EXPECT_EQ(q.heldCount(), 0u);
    EXPECT_EQ(q.grantCount(), 0u);
    EXPECT_EQ(arrive(q, 6, 123, 3, 60, true, claude).kind, ArrivalKind::asked);
}

// An access of `operation` to `file` (inside `zone`) by process (pid, version 1).
Queue::Arrival access(Queue& q, int handle, std::int32_t pid, ESOperation operation, const std::string& file,
                      double now, bool canAsk = true, const std::string& tool = codex) {
    return q.arrive(handle, tool, zone, zone + "/" + file, operation, "/usr/local/bin/agent", ESProcessKey{pid, 1}, 60,
                    now, wall, canAsk);
}

// The user answers `answer` to a question about `first` on "harmless.txt" by process 10;
// then the access of the row: an operation the user did not see is asked for as such, or
// refused when nobody can be asked, never let through.
TEST(ESAskQueue, AGrantCoversOnlyTheOperationsTheUserSaw) {
    using O = ESOperation;
    const auto allowed = Queue::Arrival::allowed();
    const auto nobody = Queue::Arrival::refused(Refusal::nobody);
    struct Case {
        O first;
        ESAnswer answer;
        std::int32_t pid;  // 10: the same process; 11: another of the same tool
        O then;
        const char* file;
        bool canAsk;
        std::optional<Queue::Arrival> expected;  // nothing: a new question
    };
    const Case cases[] = {
        // "once" to a read: reads of the same process in the zone pass for the window...
        {O::read, ESAnswer::once, 10, O::read, "harmless.txt", false, allowed},
        {O::read, ESAnswer::once, 10, O::read, "secret.txt", false, allowed},
        // ...but never a write, a removal or a rename, of that file or another.
        {O::read, ESAnswer::once, 10, O::write, "harmless.txt", true, std::nullopt},
        {O::read, ESAnswer::once, 10, O::write, "secret.txt", true, std::nullopt},
        {O::read, ESAnswer::once, 10, O::write, "secret.txt", false, nobody},
        {O::read, ESAnswer::once, 10, O::remove, "secret.txt", true, std::nullopt},
        {O::read, ESAnswer::once, 10, O::remove, "secret.txt", false, nobody},
        {O::read, ESAnswer::once, 10, O::remove, "harmless.txt", false, nobody},
        {O::read, ESAnswer::once, 10, O::rename, "secret.txt", false, nobody},
        // Another process of the tool has no "once" grant.
        {O::read, ESAnswer::once, 11, O::read, "secret.txt", false, nobody},
        // A write grant covers reads and writes, not removals or renames.
        {O::write, ESAnswer::once, 10, O::read, "secret.txt", false, allowed},
        {O::write, ESAnswer::once, 10, O::write, "secret.txt", false, allowed},
        {O::write, ESAnswer::once, 10, O::remove, "secret.txt", false, nobody},
        {O::write, ESAnswer::once, 10, O::rename, "secret.txt", false, nobody},
        // A removal or a rename covers itself only.
        {O::remove, ESAnswer::once, 10, O::remove, "secret.txt", false, allowed},
        {O::remove, ESAnswer::once, 10, O::read, "secret.txt", false, nobody},
        {O::remove, ESAnswer::once, 10, O::rename, "secret.txt", false, nobody},
        {O::rename, ESAnswer::once, 10, O::remove, "secret.txt", false, nobody},
        {O::rename, ESAnswer::once, 10, O::write, "secret.txt", false, nobody},
        // "hour" and "always" stay the tool's (any of its processes) with the same scope.
        {O::read, ESAnswer::hour, 11, O::read, "secret.txt", false, allowed},
        {O::read, ESAnswer::hour, 11, O::write, "secret.txt", false, nobody},
        {O::read, ESAnswer::always, 11, O::remove, "secret.txt", true, std::nullopt},
        {O::read, ESAnswer::always, 10, O::rename, "harmless.txt", false, nobody},
        {O::write, ESAnswer::always, 11, O::write, "secret.txt", false, allowed},
        {O::write, ESAnswer::hour, 11, O::read, "secret.txt", false, allowed},
        {O::write, ESAnswer::hour, 11, O::remove, "secret.txt", false, nobody},
        {O::write, ESAnswer::always, 11, O::rename, "secret.txt", true, std::nullopt},
        // Given to a removal or a rename, a lasting answer covers everything.
        {O::remove, ESAnswer::hour, 11, O::write, "secret.txt", false, allowed},
        {O::remove, ESAnswer::always, 11, O::rename, "secret.txt", false, allowed},
        {O::rename, ESAnswer::hour, 11, O::read, "secret.txt", false, allowed},
        {O::rename, ESAnswer::always, 11, O::remove, "secret.txt", false, allowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} then {} {} by {} of {}", rawValue(c.first), rawValue(c.answer),
                                 rawValue(c.then), c.file, c.pid, c.canAsk ? "someone to ask" : "nobody to ask"));
        auto q = makeQueue();
        ASSERT_EQ(access(q, 1, 10, c.first, "harmless.txt", 0).kind, ArrivalKind::asked);
        ASSERT_EQ(q.takeUndelivered()->id, 100);
        ASSERT_EQ(allowedIn(q.answer(100, c.answer, es::AnswerReason::userRefused, 1)), std::vector<int>{1});
        const auto arrival = access(q, 2, c.pid, c.then, c.file, 2, c.canAsk);
        if (c.expected) {
            EXPECT_EQ(arrival, *c.expected);
        } else {
            ASSERT_EQ(arrival.kind, ArrivalKind::asked);
            const ESQuestionItem shown{zone + "/" + c.file, c.then, std::nullopt};
            EXPECT_EQ(arrival.question->items, std::vector<ESQuestionItem>{shown});
            EXPECT_EQ(arrival.question->operation, c.then);
        }
        // Whatever was refused or asked, the grant given stays for what it covers.
        EXPECT_EQ(access(q, 3, c.answer == ESAnswer::once ? 10 : 12, c.first, "harmless.txt", 3, false), allowed);
    }
}

TEST(ESAskQueue, AQuestionListsWhatJoinsItUntilItIsHandedOut) {
    auto q = makeQueue();
    using O = ESOperation;
    // Two reads at once from two processes, and the second process's removal: one question,
    // every file and operation listed, each once.
    ASSERT_EQ(access(q, 1, 10, O::read, "a.txt", 0).kind, ArrivalKind::asked);
    EXPECT_EQ(access(q, 2, 11, O::read, "b.txt", 0, false), Queue::Arrival::joined());
    EXPECT_EQ(access(q, 3, 11, O::read, "b.txt", 0, false), Queue::Arrival::joined());
    EXPECT_EQ(access(q, 4, 11, O::remove, "b.txt", 0, false), Queue::Arrival::joined());
    const auto handed = q.takeUndelivered();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->items, (std::vector<ESQuestionItem>{{zone + "/a.txt", O::read, std::nullopt},
                                                          {zone + "/b.txt", O::read, std::nullopt},
                                                          {zone + "/b.txt", O::remove, std::nullopt}}));
    EXPECT_EQ(handed->moreItems, 0);
    EXPECT_EQ(q.openQuestions().front(), *handed);

    // Handed out, it is what the user reads: a listed file and operation still joins it;
    // anything else, even a read of another file, is a question of its own.
    EXPECT_EQ(access(q, 5, 12, O::read, "a.txt", 1, false), Queue::Arrival::joined());
    EXPECT_EQ(access(q, 6, 10, O::read, "c.txt", 1, false), Queue::Arrival::refused(Refusal::nobody));
    EXPECT_EQ(access(q, 7, 10, O::write, "a.txt", 1, false), Queue::Arrival::refused(Refusal::nobody));
    const auto second = access(q, 8, 10, O::remove, "a.txt", 1);
    ASSERT_EQ(second.kind, ArrivalKind::asked);
    EXPECT_EQ(second.question->id, 101);
    EXPECT_EQ(q.openQuestions(), (std::vector<ESQuestion>{*handed, *second.question}));
    EXPECT_EQ(q.openQuestions().front(), *handed);  // unchanged by what came after

    // "once" to the first: each process gets what it asked for, no more.
    EXPECT_EQ(allowedIn(q.answer(100, ESAnswer::once, es::AnswerReason::userRefused, 2)), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(access(q, 9, 11, O::remove, "c.txt", 3, false), Queue::Arrival::allowed());
    EXPECT_EQ(access(q, 10, 10, O::read, "c.txt", 3, false), Queue::Arrival::allowed());
    EXPECT_EQ(access(q, 11, 10, O::remove, "a.txt", 3, false), Queue::Arrival::joined());  // question 101's own
    EXPECT_EQ(access(q, 12, 10, O::remove, "c.txt", 3, false), Queue::Arrival::joined());  // listed there
    EXPECT_EQ(q.takeUndelivered()->items.size(), 2u);
    // Refusing the second refuses its removals, and grants nothing.
    EXPECT_EQ(refusedIn(q.answer(101, ESAnswer::refuse, es::AnswerReason::userRefused, 4)), (std::vector<int>{8, 11, 12}));
    EXPECT_EQ(access(q, 13, 10, O::remove, "d.txt", 5, false), Queue::Arrival::refused(Refusal::nobody));
}

TEST(ESAskQueue, PastItsBoundTheListCountsFilesWithOperationsItShows) {
    auto q = makeQueue();
    using O = ESOperation;
    ASSERT_EQ(access(q, 0, 10, O::read, "f0", 0).kind, ArrivalKind::asked);
    for (int i = 1; i < 70; ++i)
        ASSERT_EQ(access(q, i, 10, O::read, fmt::format("f{}", i), 0, false), Queue::Arrival::joined()) << i;
    EXPECT_EQ(access(q, 70, 10, O::read, "f69", 0, false), Queue::Arrival::joined());  // counted once
    // An operation the list does not show is not counted under it: a question of its own.
    EXPECT_EQ(access(q, 71, 10, O::remove, "f1", 0, false), Queue::Arrival::refused(Refusal::nobody));
    EXPECT_EQ(access(q, 72, 10, O::remove, "f1", 0).kind, ArrivalKind::asked);
    const auto handed = q.takeUndelivered();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->items.size(), ESQuestion::itemLimit);
    EXPECT_EQ(handed->moreItems, 70 - static_cast<std::int64_t>(ESQuestion::itemLimit));
    EXPECT_EQ(handed->items.back().path, zone + "/f63");
}

// "once" opens the files it was given for to the run's other processes, whatever their
// names: a file put over a granted name (a rename, a link) gets nothing, and a question's
// name stands for the file it stood for when it joined.
TEST(ESAskQueue, AGrantHoldsTheFileNotItsName) {
    using O = ESOperation;
    const ESProcessKey run{1, 1};
    const ESFileID harmless{7, 100}, secret{7, 200};
    const auto allowed = Queue::Arrival::allowed();
    const auto nobody = Queue::Arrival::refused(Refusal::nobody);
    // Process `pid` of the run reads the file `file` under `name`.
    auto read = [&](Queue& q, int handle, std::int32_t pid, const std::string& name, std::optional<ESFileID> file,
                    double now, bool canAsk) {
        return q.arrive(handle, codex, zone, zone + "/" + name, O::read, "/usr/local/bin/agent", ESProcessKey{pid, 1},
                        60, now, wall, canAsk, run, std::nullopt, file);
    };
    struct Case {
        const char* what;
        std::string name;
        std::optional<ESFileID> file;
        std::optional<Queue::Arrival> expected;
    };
    const Case cases[] = {
        {"the granted file, by another process of the run", "harmless.txt", harmless, allowed},
        {"the granted file under another name (moved, linked)", "moved.txt", harmless, allowed},
        {"another file put over the granted name", "harmless.txt", secret, nobody},
        {"a file whose identity is not told", "harmless.txt", std::nullopt, nobody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto q = makeQueue();
        ASSERT_EQ(read(q, 1, 10, "harmless.txt", harmless, 0, true).kind, ArrivalKind::asked);
        ASSERT_TRUE(q.takeUndelivered());
        ASSERT_EQ(allowedIn(q.answer(100, ESAnswer::once, es::AnswerReason::userRefused, 1)), std::vector<int>{1});
        EXPECT_EQ(read(q, 2, 11, c.name, c.file, 2, false), c.expected);
    }

    // Held while the question is out: another file under the listed name does not join it.
    auto q = makeQueue();
    ASSERT_EQ(read(q, 1, 10, "harmless.txt", harmless, 0, true).kind, ArrivalKind::asked);
    EXPECT_EQ(read(q, 2, 11, "harmless.txt", harmless, 0, false), Queue::Arrival::joined());
    ASSERT_TRUE(q.takeUndelivered());
    EXPECT_EQ(read(q, 3, 12, "harmless.txt", harmless, 1, false), Queue::Arrival::joined());
    EXPECT_EQ(read(q, 4, 12, "harmless.txt", secret, 1, false), nobody);
    const auto other = read(q, 5, 12, "harmless.txt", secret, 1, true);
    ASSERT_EQ(other.kind, ArrivalKind::asked);
    EXPECT_EQ(other.question->id, 101);
    // Before it is handed out too: the name stands for its first file only.
    auto fresh = makeQueue();
    ASSERT_EQ(read(fresh, 1, 10, "harmless.txt", harmless, 0, true).kind, ArrivalKind::asked);
    EXPECT_EQ(read(fresh, 2, 11, "harmless.txt", secret, 0, false), nobody);
    EXPECT_EQ(read(fresh, 3, 11, "other.txt", secret, 0, false), Queue::Arrival::joined());
}

TEST(ESAskQueue, FirstIdentifierIsDrawnInRange) {
    for (int i = 0; i < 20; ++i) {
        auto id = ESAskQueueTypes::randomFirstID();
        EXPECT_GE(id, 1);
        EXPECT_LE(id, ESAskQueueTypes::maximumFirstID);
    }
    EXPECT_EQ(ESAskQueueTypes::key("a", "b"), std::string("a\0b", 3));
}

}  // namespace
}  // namespace quorrin

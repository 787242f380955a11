#include <gtest/gtest.h>

#include "Shared/EndpointSecurity/ESAskQueue.hpp"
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

Queue makeQueue() {
    return Queue(1.5, 4, 256, 30, [] { return std::int64_t{100}; });
}

// One access of `tool` in `zone` by process (pid, version 1) at monotonic time `now`.
Queue::Arrival arrive(Queue& q, int handle, std::int32_t pid, double now, double deadline, bool canAsk = true,
                      const std::string& tool = codex, const std::string& z = zone) {
    return q.arrive(handle, tool, z, z + "/file", "/usr/local/bin/agent", ESProcessKey{pid, 1}, deadline, now, wall, canAsk);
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
    EXPECT_STREQ(Queue::rawValue(*refused.refusal), "trop d'accès en attente");
    EXPECT_STREQ(Queue::rawValue(Refusal::nobody), "personne pour répondre");
    EXPECT_STREQ(Queue::rawValue(Refusal::tooShort), "délai de macOS trop court");
    EXPECT_EQ(Queue::refusalFrom("trop d'accès en attente"), Refusal::full);
    EXPECT_EQ(Queue::refusalFrom("trop d'acces en attente"), std::nullopt);
}

TEST(ESAskQueue, AnswerAllowsThoseStillInTimeAndGrantsByAnswer) {
    auto q = makeQueue();
    arrive(q, 1, 10, 0, 20);
    arrive(q, 2, 11, 1, 5);  // its own time is up at 3.5
    auto answered = q.answer(100, ESAnswer::hour, 4);
    EXPECT_EQ(answered.allow, std::vector<int>{1});
    EXPECT_EQ(answered.refuse, std::vector<int>{2});
    EXPECT_TRUE(q.openQuestions().empty());
    EXPECT_TRUE(q.answer(100, ESAnswer::hour, 4).allow.empty());  // no longer open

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
    auto answered = q.answer(100, ESAnswer::once, 5);
    EXPECT_EQ(answered.allow, (std::vector<int>{1, 2}));
    EXPECT_EQ(arrive(q, 3, 10, 14.9, 60), Queue::Arrival::allowed());
    EXPECT_EQ(arrive(q, 4, 11, 14.9, 60, false), Queue::Arrival::allowed());
    // Another process of the same tool, the same process in another zone, or the same
    // id under a new pid version, is asked.
    EXPECT_EQ(arrive(q, 5, 12, 6, 60).kind, ArrivalKind::asked);
    EXPECT_EQ(arrive(q, 6, 10, 6, 60, true, codex, "/Users/a/Other").kind, ArrivalKind::asked);
    EXPECT_EQ(q.arrive(7, claude, zone, zone, "/p", ESProcessKey{10, 2}, 60, 6, wall, true).kind, ArrivalKind::asked);
    EXPECT_EQ(q.arrive(8, claude, zone, zone, "/p", ESProcessKey{11, 1}, 60, 6, wall, true), Queue::Arrival::allowed());
    q.resetGrants();
    EXPECT_EQ(arrive(q, 9, 11, 7, 60, false), Queue::Arrival::joined());  // joins question 101
    EXPECT_EQ(q.grantCount(), 0u);
}

TEST(ESAskQueue, RefusalsAndLateAnswers) {
    auto q = makeQueue();
    arrive(q, 1, 10, 0, 20);
    auto refused = q.answer(100, ESAnswer::refuse, 1);
    EXPECT_TRUE(refused.allow.empty());
    EXPECT_EQ(refused.refuse, std::vector<int>{1});
    EXPECT_EQ(arrive(q, 2, 10, 2, 20).kind, ArrivalKind::asked);  // a refusal grants nothing

    arrive(q, 3, 12, 2, 60, false);
    auto late = q.answer(101, ESAnswer::always, 18.5);  // at the question's closing time
    EXPECT_TRUE(late.allow.empty());
    EXPECT_EQ(late.refuse, (std::vector<int>{2, 3}));
    EXPECT_EQ(arrive(q, 4, 10, 19, 60).kind, ArrivalKind::asked);  // nor does a late answer
}

TEST(ESAskQueue, ExpireRefusesAccessesWhoseTimeIsUpAndClosesQuestions) {
    auto q = makeQueue();
    arrive(q, 1, 10, 0, 30);                         // question 100 closes at 28.5
    arrive(q, 2, 11, 0, 10, false);                  // own time up at 8.5
    arrive(q, 3, 12, 0, 60, true, claude);           // question 101 closes at 58.5
    auto first = q.expire(8.5);
    EXPECT_TRUE(first.closed.empty());
    EXPECT_EQ(first.refuse, std::vector<int>{2});
    EXPECT_EQ(q.heldCount(), 2u);
    auto second = q.expire(58.5);
    EXPECT_EQ(second.closed, (std::vector<std::int64_t>{100, 101}));
    EXPECT_EQ(second.refuse.size(), 2u);
    EXPECT_EQ(q.heldCount(), 0u);

    // A joined access whose own time runs out is refused alone; its question stays open.
    arrive(q, 4, 10, 100, 130);
    arrive(q, 5, 11, 100, 110, false);
    EXPECT_EQ(q.expire(108.5).refuse, std::vector<int>{5});
    EXPECT_EQ(q.openQuestions().size(), 1u);
}

TEST(ESAskQueue, DeliveryForgettingAndRefusingEverything) {
    auto q = makeQueue();
    arrive(q, 1, 12, 0, 60);
    arrive(q, 2, 123, 0, 60, true, claude);
    EXPECT_EQ(q.takeUndelivered()->id, 100);
    EXPECT_EQ(q.takeUndelivered()->id, 101);
    EXPECT_EQ(q.takeUndelivered(), std::nullopt);

    q.answer(100, ESAnswer::once, 1);
    q.answer(101, ESAnswer::once, 1);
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

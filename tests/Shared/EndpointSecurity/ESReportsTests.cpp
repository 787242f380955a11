#include <gtest/gtest.h>

#include <clocale>

#include "Shared/EndpointSecurity/ESBlockedReports.hpp"
#include "Shared/EndpointSecurity/ESSlowReplies.hpp"

namespace quorrin {
namespace {

TEST(ESBlockedReports, OneReportPerToolAndPathPerMinute) {
    ESBlockedReports reports;
    const double t = 1000;
    EXPECT_TRUE(reports.shouldReport(std::nullopt, "/a", t));
    EXPECT_FALSE(reports.shouldReport(std::string("?"), "/a", t + 1));  // absent tool and "?" share a key
    EXPECT_TRUE(reports.shouldReport(std::string("com.openai.codex"), "/a", t + 1));
    EXPECT_FALSE(reports.shouldReport(std::nullopt, "/a", t + 59.9));
    EXPECT_TRUE(reports.shouldReport(std::nullopt, "/a", t + 60));
    // A refusal of another kind on the same path (a removal put back after a read refused)
    // is told within the minute; the same kind again is not.
    EXPECT_TRUE(reports.shouldReport(std::nullopt, "/a", t + 61, "remove|undone"));
    EXPECT_FALSE(reports.shouldReport(std::nullopt, "/a", t + 62, "remove|undone"));
}

TEST(ESBlockedReports, PrunesOnlyStaleKeysPastAThousand) {
    ESBlockedReports reports;
    for (int i = 0; i < 1000; ++i) reports.shouldReport(std::nullopt, "/p" + std::to_string(i), i < 10 ? 0 : 100);
    EXPECT_TRUE(reports.shouldReport(std::nullopt, "/new", 100));
    EXPECT_EQ(reports.keyCount(), 991u);  // the 10 keys stamped 100 s ago are gone

    ESBlockedReports fresh;
    for (int i = 0; i < 1001; ++i) fresh.shouldReport(std::nullopt, "/p" + std::to_string(i), 50);
    EXPECT_EQ(fresh.keyCount(), 1001u);
}

TEST(ESSlowReplies, LateReplySummarisedAfterAWholePeriod) {
    const double t = 100;
    ESSlowReplies slow;
    slow.waitEnded(7, t, true, t + 0.3);
    slow.answered(7, t + 2);
    EXPECT_EQ(slow.late(), 1);
    EXPECT_EQ(slow.since(), t + 2);
    EXPECT_EQ(slow.take(t + 61, 0.3), std::nullopt);
    auto summary = slow.take(t + 62, 0.3);
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->isError);
    EXPECT_EQ(summary->text,
              "réponses lentes de l'extension depuis 1 min : 1 réponse(s) après plus de 0.30 s, la plus lente en 2.00 s "
              "(toutes reçues et prises en compte)");
    EXPECT_EQ(slow.take(t + 200, 0.3), std::nullopt);  // counts were reset

    // A reply that beat the time-out handler still counts as late.
    slow.answered(9, t + 300.5);
    slow.waitEnded(9, t + 300, true, t + 300.6);
    EXPECT_EQ(slow.late(), 1);
}

TEST(ESSlowReplies, UnansweredRequestsAndLostConnections) {
    const double t = 100;
    ESSlowReplies slow;
    slow.waitEnded(8, t, true, t + 0.3);
    slow.take(t + 9, 0.3);
    EXPECT_TRUE(slow.isOverdue(8));
    slow.take(t + 10, 0.3);
    EXPECT_TRUE(slow.isGivenUp(8));
    EXPECT_EQ(slow.unanswered(), 1);
    EXPECT_EQ(slow.since(), t + 10);
    slow.answered(8, t + 20);
    EXPECT_EQ(slow.late(), 0);
    EXPECT_FALSE(slow.isAnswered(8));

    slow.waitEnded(3, t + 21, true, t + 21.3);
    slow.answered(3, t + 25.234);  // late by 4.234 s
    auto summary = slow.take(t + 70, 0.3);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->isError);
    EXPECT_EQ(summary->text,
              "l'extension n'a pas répondu : 1 demande(s) sans réponse après 10 s ; et 1 réponse(s) après plus de 0.30 s, "
              "la plus lente en 4.23 s");

    ESSlowReplies lost;
    lost.connectionLost(t);
    lost.waitEnded(4, t - 1, true, t + 0.3);
    EXPECT_FALSE(lost.isOverdue(4));
    lost.waitEnded(5, t + 1, true, t + 1.3);
    EXPECT_TRUE(lost.isOverdue(5));
    lost.connectionLost(t + 2);
    EXPECT_FALSE(lost.isOverdue(5));

    // A reply for a request given up more than 600 s earlier is no longer known as such.
    ESSlowReplies old;
    old.waitEnded(6, 0, true, 0.3);
    old.take(10, 0.3);
    old.take(700, 0.3);
    old.answered(6, 701);
    EXPECT_TRUE(old.isAnswered(6));
}

// Replies whose wait never ends (late replies after a lost connection, forgotten
// requests) are not kept for ever: bounded in number, and dropped with age.
TEST(ESSlowReplies, RepliesWithoutAWaitAreBounded) {
    ESSlowReplies slow;
    slow.connectionLost(0);
    for (std::int64_t id = 1; id <= 20000; ++id) slow.answered(id, 1);
    EXPECT_EQ(slow.answeredCount(), ESSlowReplies::answeredLimit);
    EXPECT_TRUE(slow.isAnswered(20000));
    EXPECT_FALSE(slow.isAnswered(1));
    slow.answered(20001, 500);
    slow.take(1 + ESSlowReplies::answeredKept, 0.3);
    EXPECT_EQ(slow.answeredCount(), 1u);
    // A reply whose wait then ends is matched as before.
    slow.waitEnded(20001, 499, false, 502);
    EXPECT_EQ(slow.answeredCount(), 0u);
}

TEST(ESSlowReplies, NumbersUseAPointWhateverTheLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    bool french = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    ESSlowReplies slow;
    slow.waitEnded(1, 0, true, 0.3);
    slow.answered(1, 1.234);
    auto summary = slow.take(100, 0.3);
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_TRUE(summary);
    EXPECT_NE(summary->text.find("0.30 s, la plus lente en 1.23 s"), std::string::npos) << (french ? "fr" : "C");
}

}  // namespace
}  // namespace quorrin

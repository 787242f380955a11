// Burst limiter: fixed windows per key, allowance, reports of suppressed events.
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Core/BurstLimiter.hpp"

namespace quorrin {
namespace {

using Closed = BurstLimiter::Closed;

std::vector<bool> feed(BurstLimiter& limiter, const std::string& key, std::vector<double> times) {
    std::vector<bool> out;
    for (double t : times) out.push_back(limiter.admit(key, t));
    return out;
}

TEST(BurstLimiter, WindowLetsItsAllowanceThroughAndReportsTheRestAtItsEnd) {
    BurstLimiter limiter(30, 5);
    EXPECT_EQ(feed(limiter, "k", {0, 1, 2, 3, 4, 5, 6}),
              (std::vector<bool>{true, true, true, true, true, false, false}));
    EXPECT_TRUE(limiter.closeExpired(29).empty());
    EXPECT_TRUE(limiter.hasWindow("k"));
    EXPECT_EQ(limiter.closeExpired(30), (std::vector<Closed>{{"k", 2, 6}}));
    EXPECT_FALSE(limiter.hasWindow("k"));
    EXPECT_TRUE(limiter.closeExpired(100).empty());  // reported once
}

TEST(BurstLimiter, NextEventAfterTheWindowRollsTheReportOver) {
    BurstLimiter limiter(30, 5);
    feed(limiter, "k", {0, 1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(limiter.admit("k", 31));  // a new window opens at 31
    EXPECT_EQ(limiter.closeExpired(32), (std::vector<Closed>{{"k", 2, 6}}));
    EXPECT_TRUE(limiter.hasWindow("k"));
    EXPECT_TRUE(limiter.closeExpired(60).empty());  // the new window only admitted
    EXPECT_TRUE(limiter.closeExpired(61).empty());
    EXPECT_FALSE(limiter.hasWindow("k"));
}

TEST(BurstLimiter, EdgesOfTheWindow) {
    BurstLimiter quiet(30, 5);
    feed(quiet, "k", {0, 1, 2, 3, 4});
    EXPECT_TRUE(quiet.closeExpired(30).empty());
    EXPECT_FALSE(quiet.hasWindow("k"));

    BurstLimiter exact(30, 1);
    EXPECT_EQ(feed(exact, "k", {0, 29.999, 30}), (std::vector<bool>{true, false, true}));

    BurstLimiter none(30, 0);
    EXPECT_EQ(feed(none, "k", {0, 1, 2}), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(none.closeExpired(30), (std::vector<Closed>{{"k", 3, 2}}));

    // A clock that goes back keeps the window open.
    BurstLimiter back(30, 1);
    EXPECT_EQ(feed(back, "k", {100, 50}), (std::vector<bool>{true, false}));
    EXPECT_TRUE(back.closeExpired(120).empty());
}

TEST(BurstLimiter, ReportsAreOrderedByTheirLastSuppressedEvent) {
    BurstLimiter limiter(30, 1);
    feed(limiter, "b", {0, 1, 9});
    feed(limiter, "a", {2, 3});
    feed(limiter, "c", {0, 1});
    EXPECT_TRUE(limiter.admit("c", 31));  // rolls "c" over with lastAt 1
    EXPECT_EQ(limiter.closeExpired(40), (std::vector<Closed>{{"c", 1, 1}, {"a", 1, 3}, {"b", 2, 9}}));
}

}  // namespace
}  // namespace quorrin

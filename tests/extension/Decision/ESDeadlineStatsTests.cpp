/*
 * Checks that recorded durations fold into a lowest, a highest and a count per kind, and that
 * taking the summary empties the statistics, so a second take finds nothing.
 */
#include <gtest/gtest.h>

#include "extension/Decision/ESDeadlineStats.hpp"

namespace quorrin {
namespace {

TEST(ESDeadlineStats, RangesPerKindInNameOrder) {
    ESDeadlineStats stats;
    stats.record("rename", 1.0);
    stats.record("open", 0.5);
    stats.record("open", 2.0);
    stats.record("open", 1.0);
    EXPECT_EQ(stats.takeSummary(), "open : 0.50 à 2.00 s (3) ; rename : 1.00 à 1.00 s (1)");
    EXPECT_EQ(stats.takeSummary(), std::nullopt);

    stats.record("k", 3.0);
    stats.record("k", 1.5);
    EXPECT_EQ(stats.ranges().at("k"), (ESDeadlineStats::Range{1.5, 3.0, 2}));
}

}  // namespace
}  // namespace quorrin

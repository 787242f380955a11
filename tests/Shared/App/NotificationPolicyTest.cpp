/*
 * Pins isQuiet with one table of hours, covering daytime, overnight, empty and switched-off
 * ranges.
 */
#include <gtest/gtest.h>

#include "Shared/App/NotificationPolicy.hpp"

namespace quorrin {
namespace {

TEST(NotificationPolicy, QuietHours) {
    struct Case {
        int hour;
        bool enabled;
        int start, end;
        bool quiet;
    };
    // The start hour is quiet and the end hour is not. A start after the end wraps past midnight,
    // so 22-7 covers 0 and 6.
    const Case cases[] = {
        {22, true, 22, 7, true}, {23, true, 22, 7, true}, {0, true, 22, 7, true},  {6, true, 22, 7, true},
        {7, true, 22, 7, false}, {21, true, 22, 7, false}, {9, true, 9, 17, true}, {16, true, 9, 17, true},
        {8, true, 9, 17, false}, {17, true, 9, 17, false}, {8, true, 8, 8, false}, {23, false, 22, 7, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotificationPolicy::isQuiet(c.hour, c.enabled, c.start, c.end), c.quiet)
            << c.hour << " in " << c.start << "-" << c.end << (c.enabled ? "" : " (off)");
}

}  // namespace
}  // namespace quorrin

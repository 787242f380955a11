/*
 * Holds RelativeAge::text to a fixed present, so each age is an exact subtraction. The locale
 * shapes counted ages and dates, while the lookup passed last supplies the just-now words. The
 * fixture sets the process time zone around each test and puts the old one back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "Shared/App/RelativeAge.hpp"

namespace quorrin {
namespace {

// 2025-03-04 09:05:00 UTC.
constexpr double kAgeNow = 1'741'079'100.0;
const TextLookup french = [](const std::string& key) { return key; };
const TextLookup english = [](const std::string& key) { return key == "À l'instant" ? "Just now" : key; };

class RelativeAgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty previous_ records that TZ was unset, so TearDown removes the variable instead
        // of restoring it.
        if (const char* tz = std::getenv("TZ")) previous_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (previous_) ::setenv("TZ", previous_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> previous_;
};

TEST_F(RelativeAgeTest, Thresholds) {
    EXPECT_EQ(RelativeAge::text(kAgeNow - 59.9, kAgeNow, "fr_FR", french), "À l'instant");
    // A time ahead of now also reads as just now.
    EXPECT_EQ(RelativeAge::text(kAgeNow + 600, kAgeNow, "en_US", french), "À l'instant");
    EXPECT_EQ(RelativeAge::text(kAgeNow - 60, kAgeNow, "en_US", english), "1 minute ago");
    EXPECT_EQ(RelativeAge::text(kAgeNow - 3 * 3600 - 5, kAgeNow, "en_US", english), "3 hours ago");
    // One second short of seven days still gives 6: part days are dropped, not rounded up.
    EXPECT_EQ(RelativeAge::text(kAgeNow - 604'799, kAgeNow, "en_US", english), "6 days ago");
    // Seven days and more: the date alone, with its year.
    EXPECT_EQ(RelativeAge::text(kAgeNow - 604'800, kAgeNow, "en_US", english), "Feb 25, 2025");
    EXPECT_EQ(RelativeAge::text(kAgeNow - 604'800, kAgeNow, "fr_FR", french), "25 févr. 2025");
}

TEST_F(RelativeAgeTest, JustNowFollowsTheStringTableNotTheLocale) {
    EXPECT_EQ(RelativeAge::text(kAgeNow, kAgeNow, "fr_FR", english), "Just now");
    EXPECT_EQ(RelativeAge::text(kAgeNow, kAgeNow, "en_US", french), "À l'instant");
    const std::string relativeFrench = RelativeAge::text(kAgeNow - 120, kAgeNow, "fr_FR", english);
    // Fragments are enough here; the rest of the wording stays open.
    EXPECT_NE(relativeFrench.find("2"), std::string::npos);
    EXPECT_NE(relativeFrench.find("il y a"), std::string::npos);
}

}  // namespace
}  // namespace quorrin

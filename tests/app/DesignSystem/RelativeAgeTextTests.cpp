#include <gtest/gtest.h>

#include <QLocale>

#include "app/DesignSystem/Components/RelativeAgeText.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {
namespace {

TEST(RelativeAgeText, ShowsTheAgeAndRenewsOnEachMinute) {
    test::dsApp();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Localized::setTable({{"À l'instant", "Just now"}});
    double now = 1'741'079'130.0;  // 30 s into a minute
    RelativeAgeText label(now - 10, nullptr, [&] { return now; });
    EXPECT_EQ(label.text(), "Just now");
    now += 90;
    label.refresh();
    EXPECT_EQ(label.text(), "1 minute ago");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    Localized::setTable({});
    QLocale::setDefault(QLocale::system());
}

// Each label renews when its own age reaches a further minute: two labels built at
// different moments never show a newer instant as older.
TEST(RelativeAgeText, NextRedrawIsWhenTheAgeReachesAFurtherMinute) {
    const double date = 1'741'079'110.0;
    EXPECT_EQ(RelativeAgeText::millisecondsToNextChange(date, date + 20), 40'000);
    EXPECT_EQ(RelativeAgeText::millisecondsToNextChange(date, date + 60), 60'000);
    EXPECT_EQ(RelativeAgeText::millisecondsToNextChange(date, date + 119.9995), 1);
    EXPECT_EQ(RelativeAgeText::millisecondsToNextChange(date, date - 10), 60'000);   // future: at most a minute
    EXPECT_EQ(RelativeAgeText::millisecondsToNextChange(date, date - 600), 60'000);
}

}  // namespace
}  // namespace quorrin

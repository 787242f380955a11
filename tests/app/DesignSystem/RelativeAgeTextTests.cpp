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
    EXPECT_EQ(label.text(), "1 min. ago");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    Localized::setTable({});
    QLocale::setDefault(QLocale::system());
}

TEST(RelativeAgeText, NextRedrawIsAtTheMinuteBoundary) {
    EXPECT_EQ(RelativeAgeText::millisecondsToNextMinute(1'741'079'130.0), 30'000);
    EXPECT_EQ(RelativeAgeText::millisecondsToNextMinute(1'741'079'100.0), 60'000);
    EXPECT_EQ(RelativeAgeText::millisecondsToNextMinute(1'741'079'159.9995), 1);
}

}  // namespace
}  // namespace quorrin

// The appearance every newcomer gets, "Automatique", chosen first: the application wears the
// design's palette and style from the start, as with a forced light or dark. Each case runs
// in a fresh process (a death test's re-run of this program), where nothing has dressed the
// application before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include <cstdlib>

#include "app/DesignSystem/DSAppStyle.hpp"
#include "app/DesignSystem/DSAppearance.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"

namespace quorrin {
namespace {

// Exits 0 when the application wears `expected`'s design, else the number of what is not.
[[noreturn]] void exitWithDress(const DSAppearance& expected) {
    int faults = 0;
    if (!qobject_cast<DSAppStyle*>(QApplication::style())) faults += 1;
    if (QApplication::palette().color(QPalette::Window) != DSColors::canvas().resolve(expected)) faults += 2;
    if (DSEnvironment::shared().appliedAppearance() != expected) faults += 4;
    std::exit(faults);
}

TEST(DSAutomaticAppearance, TheSystemsAppearanceChosenFirstDressesTheApplication) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The app's choice alone, as on a desktop without a settings portal.
    EXPECT_EXIT(
        {
            test::dsApp();
            DSEnvironment::shared().setAppearanceOverride(std::nullopt);
            exitWithDress(DSAppearance::light());
        },
        ::testing::ExitedWithCode(0), "");
    // The portal states no preference first, then the app's choice.
    EXPECT_EXIT(
        {
            test::dsApp();
            DSEnvironment::shared().setSystemPreferences(std::nullopt, false);
            DSEnvironment::shared().setAppearanceOverride(std::nullopt);
            exitWithDress(DSAppearance::light());
        },
        ::testing::ExitedWithCode(0), "");
    // A desktop that prefers dark.
    EXPECT_EXIT(
        {
            test::dsApp();
            DSEnvironment::shared().setAppearanceOverride(std::nullopt);
            DSEnvironment::shared().setSystemPreferences(true, false);
            exitWithDress(DSAppearance::dark());
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorrin

// The app's own program replaced by an upgrade: a restart at once with no window open, a
// notice otherwise, and the restart once the user asks or the windows are closed.
#include <gtest/gtest.h>

#include "app/Entry/ProgramUpdate.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"

namespace quorrin {
namespace {

struct Fake {
    std::optional<FileFingerprint> atPath = FileFingerprint{1, 10, 100, 1000};
    bool window = false;
    int offers = 0;
    int quits = 0;
    std::function<void()> offeredRestart;
    ProgramUpdate::Environment environment() {
        ProgramUpdate::Environment env;
        env.path = "/usr/lib/quorrin/Quorrin.app/Contents/MacOS/Quorrin";
        env.look = [this](const std::string&) { return atPath; };
        env.windowOpen = [this] { return window; };
        env.offer = [this](std::function<void()> restart) {
            ++offers;
            offeredRestart = std::move(restart);
        };
        env.quit = [this] { ++quits; };
        return env;
    }
};

TEST(ProgramUpdateTest, WithNoWindowOpenTheNewProgramTakesOverOnceItStandsStill) {
    test::dsApp();
    Fake fake;
    ProgramUpdate update(fake.environment(), fake.atPath);
    update.check();
    EXPECT_EQ(fake.quits, 0);
    fake.atPath = FileFingerprint{1, 11, 120, 2000};  // the upgrade's file
    update.check();
    EXPECT_FALSE(update.restartRequested());
    update.check();
    EXPECT_TRUE(update.restartRequested());
    EXPECT_EQ(fake.quits, 1);
    EXPECT_EQ(fake.offers, 0);
    update.check();
    EXPECT_EQ(fake.quits, 1);
}

TEST(ProgramUpdateTest, AnOpenWindowIsToldOnceAndTheRestartWaitsForTheUserOrItsClosing) {
    test::dsApp();
    for (bool userAsks : {true, false}) {
        Fake fake;
        fake.window = true;
        ProgramUpdate update(fake.environment(), fake.atPath);
        fake.atPath = FileFingerprint{1, 11, 120, 2000};
        for (int i = 0; i < 4; ++i) update.check();
        EXPECT_EQ(fake.offers, 1);
        EXPECT_EQ(fake.quits, 0);
        if (userAsks) {
            fake.offeredRestart();
        } else {
            fake.window = false;  // "Plus tard", then the window closed to the tray
            update.check();
        }
        EXPECT_TRUE(update.restartRequested()) << userAsks;
        EXPECT_EQ(fake.quits, 1);
    }
}

}  // namespace
}  // namespace quorrin

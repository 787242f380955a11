/*
 * Checks how the app delegate handles launch, closing windows and requests to show the main
 * window, using an in-memory application in place of the real one. The delegate tests set fields
 * on a fixture, build the delegate from callbacks that read and change those fields, call it, and
 * then look at what was recorded. Deferred work waits in the fixture until the test runs it, so
 * the state can be checked both before and after.
 */
#include <gtest/gtest.h>

#include <deque>

#include "app/Entry/AppDelegate.hpp"

namespace quorrin {
namespace {

// A delegate on an in-memory application, with its deferred work held until run.
struct DelegateFixture {
    InMemoryApplicationObject app;
    AppSettings settings;
    bool onboarded = true;
    std::optional<LaunchEvent> event;
    int reactivations = 0;
    int askerStarts = 0;
    // Work for a later turn, run in order by runQueued(). Delayed work goes into timers with its
    // delay in seconds, so a test can check the delay and fire the work by hand without waiting.
    std::deque<std::function<void()>> queued;
    std::vector<std::pair<double, std::function<void()>>> timers;

    // The callbacks capture this fixture and the application pointer points into it, so the
    // fixture must outlive the delegate and stay where it is. Settings, event and onboarded are
    // read when a callback runs, not when the environment is built.
    AppDelegate::Environment environment() {
        AppDelegate::Environment env;
        env.application = &app;
        env.loadSettings = [this] { return settings; };
        env.reactivateExtension = [this] { ++reactivations; };
        env.startProtectionAsker = [this] { ++askerStarts; };
        env.launchEvent = [this] { return event; };
        env.hasOnboarded = [this] { return onboarded; };
        env.mainAsync = [this](std::function<void()> work) { queued.push_back(std::move(work)); };
        env.mainAfter = [this](double seconds, std::function<void()> work) { timers.emplace_back(seconds, std::move(work)); };
        return env;
    }
    // Each piece of work is moved out and removed before it runs, so it can safely queue more.
    // Work added that way runs in the same call, as the loop ends only on an empty queue.
    void runQueued() {
        while (!queued.empty()) {
            auto work = std::move(queued.front());
            queued.pop_front();
            work();
        }
    }
    static LaunchEvent loginLaunch() { return {LaunchEvent::openApplication, LaunchEvent::launchedAsLoginItem}; }
};

TEST(LaunchEventTest, OnlyAnOpenEventWithTheLoginItemValueIsALoginLaunch) {
    struct Row {
        std::optional<LaunchEvent> event;
        bool login;
    };
    // Only the second row has both the open event and the login value. The others lack the event,
    // lack the value, or have one of the two wrong.
    const Row rows[] = {
        {std::nullopt, false},
        {LaunchEvent{LaunchEvent::openApplication, LaunchEvent::launchedAsLoginItem}, true},
        {LaunchEvent{LaunchEvent::openApplication, std::nullopt}, false},
        {LaunchEvent{fourCharCode("odoc"), LaunchEvent::launchedAsLoginItem}, false},
        {LaunchEvent{LaunchEvent::openApplication, fourCharCode("othr")}, false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(LaunchEvent::isLoginItemLaunch(rows[i].event), rows[i].login) << i;
    EXPECT_EQ(LaunchEvent::openApplication, 0x6F617070u);
}

TEST(AppDelegateTest, LaunchAppliesTheSavedAppearanceAndStartsTheServices) {
    DelegateFixture f;
    f.settings.appearance = AppearanceMode::dark;
    AppDelegate delegate(f.environment());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(f.app.appearances, (std::vector<std::optional<PlatformAppearance>>{PlatformAppearance::darkAqua}));
    EXPECT_EQ(f.reactivations, 1);
    EXPECT_EQ(f.askerStarts, 1);
    // This observer is how the delegate learns that a window closed, which the later test on the
    // last main window depends on.
    EXPECT_EQ(f.app.closeObservers.size(), 1u);
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

// The app stays alive only when the setting is on and a tray exists. With either missing, closing
// the last window would leave nothing on screen to reach the app by.
TEST(AppDelegateTest, ClosingTheLastWindowQuitsOnlyWithoutAVisibleTrayItem) {
    struct Row {
        bool tray, icon, quits;
    };
    for (const Row row : {Row{true, true, false}, Row{false, true, true}, Row{true, false, true}}) {
        DelegateFixture f;
        f.settings.showMenuBarIcon = row.icon;
        auto env = f.environment();
        env.trayAvailable = [row] { return row.tray; };
        AppDelegate delegate(env);
        EXPECT_EQ(delegate.applicationShouldTerminateAfterLastWindowClosed(), row.quits) << row.tray << row.icon;
    }
}

// The policy changes during launch, while the windows close only when the 0.8 s timer fires. The
// panel cannot become main, so it is left open.
TEST(AppDelegateTest, LoginLaunchIntoTheMenuBarClosesMainWindowsLater) {
    DelegateFixture f;
    f.event = DelegateFixture::loginLaunch();
    auto main = f.app.addWindow();
    auto panel = f.app.addWindow(/*canBecomeMain=*/false);
    AppDelegate delegate(f.environment());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(f.app.policy, ActivationPolicy::accessory);
    ASSERT_EQ(f.timers.size(), 1u);
    EXPECT_DOUBLE_EQ(f.timers[0].first, 0.8);
    EXPECT_EQ(main->closed, 0);
    f.timers[0].second();
    EXPECT_EQ(main->closed, 1);
    EXPECT_EQ(panel->closed, 0);
}

TEST(AppDelegateTest, OtherLaunchesKeepTheWindow) {
    struct Row {
        const char* name;
        std::optional<LaunchEvent> event;
        bool menuBarIcon;
        bool onboarded;
    };
    // Each row breaks one condition of the login case above: the launch must come from a login
    // item, onboarding must be done and the menu-bar item must be on.
    const Row rows[] = {
        {"user launch", LaunchEvent{}, true, true},
        {"no event", std::nullopt, true, true},
        {"first run not done", DelegateFixture::loginLaunch(), true, false},
        {"menu-bar item off", DelegateFixture::loginLaunch(), false, true},
    };
    for (const Row& r : rows) {
        DelegateFixture f;
        f.event = r.event;
        f.settings.showMenuBarIcon = r.menuBarIcon;
        f.onboarded = r.onboarded;
        auto main = f.app.addWindow();
        AppDelegate delegate(f.environment());
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(f.app.policy, ActivationPolicy::regular) << r.name;
        EXPECT_TRUE(f.timers.empty()) << r.name;
        EXPECT_EQ(main->closed, 0) << r.name;
    }
}

// The app is regular while a main window is visible or miniaturised, and also whenever the
// menu-bar item is off. Panels and hidden main windows do not count.
TEST(AppDelegateTest, ActivationPolicyFollowsMainWindowsAndTheMenuBarSetting) {
    struct Row {
        const char* name;
        bool hasMain, visible, miniaturized, hasPanel, menuBarIcon;
        ActivationPolicy expected;
    };
    const Row rows[] = {
        {"visible main window", true, true, false, false, true, ActivationPolicy::regular},
        {"miniaturised main window", true, false, true, false, true, ActivationPolicy::regular},
        {"no window, item on", false, false, false, false, true, ActivationPolicy::accessory},
        {"no window, item off", false, false, false, false, false, ActivationPolicy::regular},
        {"only a panel, item on", false, false, false, true, true, ActivationPolicy::accessory},
        {"hidden main window, item on", true, false, false, false, true, ActivationPolicy::accessory},
    };
    for (const Row& r : rows) {
        DelegateFixture f;
        f.settings.showMenuBarIcon = r.menuBarIcon;
        // Starts from the opposite policy, so a call that changed nothing would fail the check.
        f.app.policy = r.expected == ActivationPolicy::regular ? ActivationPolicy::accessory : ActivationPolicy::regular;
        if (r.hasMain) f.app.addWindow(true, r.visible, r.miniaturized);
        if (r.hasPanel) f.app.addWindow(false, true, false);
        AppDelegate delegate(f.environment());
        delegate.applyActivationPolicy();
        EXPECT_EQ(f.app.policy, r.expected) << r.name;
    }
}

// Relies on the menu-bar item being on in the default settings; with it off, the policy would stay
// regular after the close.
TEST(AppDelegateTest, ClosingTheLastMainWindowMakesAnAccessoryAppAfterTheClose) {
    DelegateFixture f;
    auto main = f.app.addWindow();
    AppDelegate delegate(f.environment());
    delegate.applicationDidFinishLaunching();
    main->close();
    // The policy is recomputed in a later turn, once the window is gone.
    EXPECT_EQ(f.app.policy, ActivationPolicy::regular);
    f.runQueued();
    EXPECT_EQ(f.app.policy, ActivationPolicy::accessory);
}

// The policy becomes regular at once, but activating the app and fronting the window wait for the
// queue. The callback that opens a window runs only if no main window exists; a miniaturised one
// counts as existing.
TEST(AppDelegateTest, ShowMainWindowFrontsAnExistingWindowOrOpensOne) {
    DelegateFixture f;
    f.app.policy = ActivationPolicy::accessory;
    // Added before the main window, so a search that took the first window of any kind would front
    // the panel and fail.
    auto panel = f.app.addWindow(false);
    auto main = f.app.addWindow(true, false, /*miniaturized=*/true);
    int opened = 0;
    AppDelegate delegate(f.environment());
    delegate.showMainWindow([&] { ++opened; });
    EXPECT_EQ(f.app.policy, ActivationPolicy::regular);
    EXPECT_TRUE(f.app.activations.empty());
    f.runQueued();
    EXPECT_EQ(f.app.activations, std::vector<bool>{true});
    EXPECT_EQ(main->fronted, 1);
    EXPECT_EQ(panel->fronted, 0);
    EXPECT_EQ(opened, 0);

    DelegateFixture empty;
    AppDelegate second(empty.environment());
    second.showMainWindow([&] { ++opened; });
    empty.runQueued();
    EXPECT_EQ(opened, 1);
}

TEST(AppDelegateTest, DeferredWorkFindsAGoneDelegateAndDoesNothing) {
    DelegateFixture f;
    f.event = DelegateFixture::loginLaunch();
    auto main = f.app.addWindow();
    int opened = 0;
    {
        // The delegate is destroyed at the end of this block with its close timer and its show
        // request still pending. That work must find out whether the delegate still exists before
        // using it; a plain captured pointer would dangle. The fixture lives on, so the zero
        // counts below show that the work ran and did nothing.
        AppDelegate delegate(f.environment());
        delegate.applicationDidFinishLaunching();
        delegate.showMainWindow([&] { ++opened; });
    }
    f.runQueued();
    for (auto& timer : f.timers) timer.second();
    EXPECT_EQ(main->closed, 0);
    EXPECT_EQ(main->fronted, 0);
    EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace quorrin

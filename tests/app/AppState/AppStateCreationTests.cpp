// Navigation types, creation of the state, change notification, settings and onboarding
// writes, the refresh timer and the launch history.
#include "app/AppState/LaunchHistory.hpp"
#include "app/MockData/MockData.hpp"
#include "tests/app/AppState/AppStateHarness.hpp"

namespace quorrin {
namespace {

using test::AppStateTest;

// The counter rises only when a setter receives a value that differs from the stored one. Requests
// compare by content, so a second request built from the same UUID is silent while a fresh random
// UUID notifies. The counts are cumulative: each expectation depends on the writes above it.
TEST_F(AppStateTest, EqualWritesDoNotNotifyAndOtherWritesDo) {
    auto state = make();
    const UUID x = UUID::random();
    state->setActivityRequest(ActivityRequest::alert(x));
    EXPECT_EQ(changes, 1);
    state->setActivityRequest(ActivityRequest::alert(x));
    EXPECT_EQ(changes, 1);
    state->setActivityRequest(ActivityRequest::alert(UUID::random()));
    EXPECT_EQ(changes, 2);
    state->setActivityRequest(ActivityRequest::event("1|a|b|c|0"));
    state->setActivityRequest(ActivityRequest::event("1|a|b|c|0"));
    EXPECT_EQ(changes, 3);
    state->setActivityRequest(std::nullopt);
    state->setActivityRequest(std::nullopt);
    EXPECT_EQ(changes, 4);

    // Both values are the ones a new state already holds, which is why the total stays at 4.
    state->setSelectedSection(SidebarSection::dashboard);
    state->setSettingsRequest(std::nullopt);
    EXPECT_EQ(changes, 4);
    state->setSettingsRequest(SettingsCategory::advanced);
    EXPECT_EQ(state->settingsRequest(), SettingsCategory::advanced);
    EXPECT_EQ(changes, 5);
}

TEST_F(AppStateTest, SettingsAreSavedOnlyWhenTheyChange) {
    auto state = make();
    state->setSettings(state->settings());
    EXPECT_TRUE(script->savedSettings.empty());
    EXPECT_EQ(changes, 0);
    AppSettings other = state->settings();
    // Flipping the field, rather than setting it, gives a different value whatever the default is.
    other.showMenuBarIcon = !other.showMenuBarIcon;
    state->setSettings(other);
    ASSERT_EQ(script->savedSettings.size(), 1u);
    EXPECT_EQ(script->savedSettings[0], other);
    EXPECT_EQ(changes, 1);
}

// The write and the notification follow different rules: a reset turns an absent key into an
// explicit false, yet observers hear only of a change of value.
TEST_F(AppStateTest, OnboardingIsReadFromAndAlwaysWrittenToTheDefault) {
    auto state = make();
    EXPECT_FALSE(state->hasOnboarded());
    EXPECT_FALSE(defaults->value("Quorrin.hasOnboarded"));
    state->resetOnboarding();  // unchanged, still written
    EXPECT_EQ(defaults->boolean("Quorrin.hasOnboarded"), false);
    EXPECT_EQ(changes, 0);
    state->completeOnboarding();
    EXPECT_TRUE(state->hasOnboarded());
    EXPECT_EQ(defaults->boolean("Quorrin.hasOnboarded"), true);
    EXPECT_EQ(changes, 1);

    auto again = make();
    EXPECT_TRUE(again->hasOnboarded());
}

// The lists are filled during construction, as no refresh or drain runs before the expectations.
// The script's flag therefore has to be set before make().
TEST_F(AppStateTest, DemonstrationServiceShowsTheDemonstrationDataAtOnce) {
    script->demonstration = true;
    service->id = "Démo";
    auto state = make();
    EXPECT_EQ(state->serviceID(), "Démo");
    EXPECT_EQ(state->aiApps(), MockData::aiApps());
    EXPECT_EQ(state->recentEvents(), MockData::recentEvents());
    EXPECT_EQ(state->alerts(), MockData::alerts());
    EXPECT_TRUE(state->hasLoadedOnce());
    EXPECT_EQ(state->daemonStatus(), DaemonStatus::mock);
    EXPECT_TRUE(state->daemonRunning());
}

TEST_F(AppStateTest, RealServiceStartsEmptyAndConnectingWithTheStoresLists) {
    SensitiveZone zone;
    zone.path = "~/.ssh";
    script->zones = {zone};
    script->rules = {Rule{}};
    script->protectionEnabled = true;
    // The user default says Observation while the script turns protection on, so the mode expected
    // below shows which source wins.
    defaults->set("Quorrin.protectionMode", PlistValue("Observation"));
    auto state = make();
    EXPECT_EQ(state->serviceID(), "Fake");
    EXPECT_TRUE(state->aiApps().empty());
    EXPECT_TRUE(state->alerts().empty());
    EXPECT_FALSE(state->hasLoadedOnce());
    EXPECT_EQ(state->daemonStatus(), DaemonStatus::connecting);
    EXPECT_TRUE(state->daemonRunning());
    EXPECT_EQ(state->sensitiveZones(), script->zones);
    EXPECT_EQ(state->rules(), script->rules);
    // The mode follows the Protection settings file, never the user default.
    EXPECT_EQ(state->protectionMode(), ProtectionMode::protection);
    EXPECT_EQ(state->selectedSection(), SidebarSection::dashboard);
    EXPECT_EQ(script->pingCount, 0);  // no refresh from the initialiser
    EXPECT_EQ(service->snapshotCalls, 0);
}

// A state built without arguments must still complete a refresh, ending in stopped with the
// not-connected error instead of staying in connecting.
TEST_F(AppStateTest, WithoutAServiceTheInertStateHasNoDaemon) {
    AppState state;
    EXPECT_EQ(state.serviceID(), "Aucun service");
    EXPECT_EQ(state.daemonStatus(), DaemonStatus::connecting);
    bool finished = false;
    state.refresh([&] { finished = true; });  // no Qt application: everything runs inline
    EXPECT_TRUE(finished);
    EXPECT_EQ(state.daemonStatus(), DaemonStatus::stopped);
    EXPECT_FALSE(state.daemonRunning());
    EXPECT_EQ(state.lastError(), DaemonServiceError::notConnected().description());
    EXPECT_FALSE(state.isLoading());
}

TEST_F(AppStateTest, NotificationPermissionIsAskedOnceAfterCreationOnlyOnceOnboarded) {
    auto d = dependencies();
    int asked = 0;
    d.requestNotificationPermission = [&] { ++asked; };
    {
        AppState state(service, d);  // first run: the wizard asks, not the launch
        drain();
        EXPECT_EQ(asked, 0);
    }
    // This is the fixture's shared defaults object, so the state built next from the same
    // dependencies reads the flag.
    d.defaults->set("Quorrin.hasOnboarded", PlistValue(true));
    AppState state(service, d);
    // Construction only queues the request; it runs when the manual main thread is drained, hence
    // 0 before and 1 after.
    EXPECT_EQ(asked, 0);
    drain();
    EXPECT_EQ(asked, 1);
}

TEST_F(AppStateTest, TimerRefreshesEveryTenSecondsAndSkipsWhileBusy) {
    {
        auto state = make(false);
        EXPECT_EQ(main->pendingCount(), 0u);
    }
    // No ping answer is scripted, so with this flag the callback is kept and the pass cannot end
    // by itself.
    script->holdPings = true;
    auto state = make(true);
    // 9.9 s is just short of the first firing; the further 0.1 s reaches 10 s and loads one
    // snapshot.
    main->advance(Seconds(9.9));
    EXPECT_EQ(service->snapshotCalls, 0);
    main->advance(Seconds(0.1));
    EXPECT_EQ(service->snapshotCalls, 1);
    // The ping of that pass never answers: the pass is still loading at the next firing.
    ASSERT_EQ(script->pendingPings.size(), 1u);
    EXPECT_TRUE(state->isLoading());
    main->advance(Seconds(10));
    EXPECT_EQ(service->snapshotCalls, 1);
    // Even an error ends the pass. Loading has to be over here, so that only the restart can
    // explain the next skipped firing.
    script->pendingPings[0](std::unexpected(XPCClientError::noReply()));
    EXPECT_FALSE(state->isLoading());

    // A restart in progress also skips the firing.
    state->restartDaemon();
    // No restart outcome is scripted, so the flag stays up through the firing due at 30 s.
    EXPECT_TRUE(state->isRestartingDaemon());
    main->advance(Seconds(10));
    EXPECT_EQ(service->snapshotCalls, 1);

    // Once the state is gone the timer no longer exists.
    state.reset();
    EXPECT_EQ(main->pendingCount(), 0u);
}

// Each call compares the given build with the stored one and then stores it, so the order matters:
// nothing to 41 is no change, 41 to 41 is none, 41 to 42 is one.
TEST(AppStateLaunchHistoryTest, RecordsEachLaunchAndTellsABuildChange) {
    UserDefaults defaults("");
    EXPECT_FALSE(LaunchHistory::recordLaunch(defaults, "41"));  // first launch ever
    EXPECT_EQ(defaults.string(LaunchHistory::key), "41");
    EXPECT_FALSE(LaunchHistory::recordLaunch(defaults, "41"));
    EXPECT_TRUE(LaunchHistory::recordLaunch(defaults, "42"));
    EXPECT_EQ(defaults.string(LaunchHistory::key), "42");
    EXPECT_TRUE(LaunchHistory::recordLaunch(defaults, ""));  // a bundle without a text build
    EXPECT_EQ(defaults.string(LaunchHistory::key), "");

    // The comparison alone, without storage: an absent previous build is no change, and texts must
    // match exactly, so a trailing space counts as a different build.
    EXPECT_FALSE(LaunchHistory::changed(std::nullopt, "1"));
    EXPECT_FALSE(LaunchHistory::changed(std::string("1"), "1"));
    EXPECT_TRUE(LaunchHistory::changed(std::string("1"), "1 "));
}

}  // namespace
}  // namespace quorrin

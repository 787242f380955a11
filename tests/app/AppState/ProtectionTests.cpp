// Switching the Protection mode, retrying a failed write, settling a stop and the health
// verdict.
#include "tests/app/AppState/AppStateHarness.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/Services/ProtectionSettingsFile.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using test::AppStateTest;
using H = ProtectionHealth::Case;

// Each step checks the file (script), the preference (defaults) and the state together, since one
// switch must keep all three in agreement. The steps share one state, so each starts from the mode
// the previous one left.
TEST_F(AppStateTest, SwitchingToProtectionWritesTheFileTheDefaultAndAskOnce) {
    auto state = make();
    state->setProtectionMode(ProtectionMode::protection);
    EXPECT_TRUE(script->protectionEnabled);
    EXPECT_EQ(defaults->string("Quorrin.protectionMode"), "Protection");
    EXPECT_EQ(script->ask, true);
    EXPECT_FALSE(state->protectionSaveFailed());
    EXPECT_FALSE(state->protectionStopRequestedAt());

    // The same mode again: nothing is written.
    const int writes = script->protectionWrites;
    // Taking the key away makes a silent rewrite visible: had the repeated call stored the mode
    // again, the key would be back.
    defaults->remove("Quorrin.protectionMode");
    state->setProtectionMode(ProtectionMode::protection);
    EXPECT_EQ(script->protectionWrites, writes);
    EXPECT_FALSE(defaults->value("Quorrin.protectionMode"));

    // Protection to Observation asks for a stop, dated now.
    main->advance(Seconds(3));
    state->setProtectionMode(ProtectionMode::observation);
    EXPECT_FALSE(script->protectionEnabled);
    EXPECT_EQ(defaults->string("Quorrin.protectionMode"), "Observation");
    // The manual clock stands still between the call and this check, so the request date can be
    // compared exactly.
    EXPECT_EQ(state->protectionStopRequestedAt(), main->wallNow());
    EXPECT_EQ(state->protectionHealth().value(), H::stopping);

    // Back to Protection: the stop is dropped; an explicit "ask" false is kept.
    script->ask = false;
    state->setProtectionMode(ProtectionMode::protection);
    EXPECT_FALSE(state->protectionStopRequestedAt());
    EXPECT_EQ(script->ask, false);
}

TEST_F(AppStateTest, AFailedFirstSaveIsRetriedWholeWithTheAskDefault) {
    // The real file in a scratch folder; a plain file stands where its folder should be,
    // so every write fails until it is taken away.
    test::TempDir dir;
    const std::string folder = dir / "Quorrin";
    test::writeFile(folder, "not a folder");
    // The lambdas below each capture a copy of this object, and none of them is mutable, so the
    // setters run on a const copy. What setEnabled and setAsk write is checked at the end by
    // reading the file itself.
    const ProtectionSettingsFile file(folder + "/protection.json", [](const std::string&, const std::string&) {});
    auto d = dependencies();
    d.protectionEnabled = [file] { return file.isEnabled(); };
    // The setters return a result object; has_value() reduces it to the yes or no that AppState
    // takes as "written".
    d.setProtectionEnabled = [file](bool on) { return file.setEnabled(on).has_value(); };
    d.protectionAsk = [file] { return file.ask(); };
    d.setProtectionAsk = [file](bool on) { return file.setAsk(on).has_value(); };
    // Built directly rather than with make(), because the four protection functions must be
    // replaced in the dependencies before the state is constructed.
    AppState state(service, d);

    state.setProtectionMode(ProtectionMode::protection);
    EXPECT_TRUE(state.protectionSaveFailed());

    // This removes the plain file that blocked the path, so the retry made by the next refresh can
    // succeed.
    std::filesystem::remove(folder);
    refresh(state);
    EXPECT_FALSE(state.protectionSaveFailed());
    // Comparing the whole document requires both keys and no others. A retry that wrote only
    // "enabled" would lose the "ask" default that failed along with it.
    EXPECT_EQ(nlohmann::json::parse(test::readFile(file.url())), nlohmann::json({{"ask", true}, {"enabled", true}}));
}

TEST_F(AppStateTest, AFailedWriteIsShownAndRetriedAtTheStartOfEachRefresh) {
    script->protectionFileTakes = false;
    auto state = make();
    state->setProtectionMode(ProtectionMode::protection);
    EXPECT_TRUE(state->protectionSaveFailed());
    EXPECT_EQ(state->protectionHealth().value(), H::saveFailed);

    // Counted after the switch has made its own failed attempt, so the one extra write below can
    // only come from the refresh.
    int writes = script->protectionWrites;
    refresh(*state);
    EXPECT_EQ(script->protectionWrites, writes + 1);
    EXPECT_TRUE(state->protectionSaveFailed());

    script->protectionFileTakes = true;
    refresh(*state);
    EXPECT_FALSE(state->protectionSaveFailed());
    // Counted again after the successful retry; an equal count after one more refresh proves that
    // the pending write was dropped.
    writes = script->protectionWrites;
    refresh(*state);
    EXPECT_EQ(script->protectionWrites, writes);  // nothing left to retry

    // A failed stop is told apart.
    script->protectionFileTakes = false;
    // Protection was saved by the retry above, so this is a real change of mode, and its failure
    // must not read as saveFailed.
    state->setProtectionMode(ProtectionMode::observation);
    EXPECT_EQ(state->protectionHealth().value(), H::stopSaveFailed);
}

// stopSettled is called on the class with explicit dates, so neither a state nor a clock is
// needed. Two things can settle a stop: what the ping says, or enough time since the request.
TEST(AppStateStopSettledTest, TheDaemonConfirmsTheStopOrTimeSettlesIt) {
    // The baseline is a daemon that still applies Protection on three zones. Nothing in it settles
    // a stop, so in the first three checks only the elapsed time can.
    auto linked = [] {
        DaemonPing p = test::ping();
        p.endpointSecurityLinked = true;
        p.capabilities = {"protectionStatus"};
        p.protectionApplied = true;
        p.protectedZones = 3;
        return p;
    };
    const double asked = 1000;
    EXPECT_FALSE(AppState::stopSettled(linked(), asked, asked + 10));
    EXPECT_FALSE(AppState::stopSettled(linked(), asked, asked + 150));  // exactly 150 s: still pending
    // The limit is strict: 150 s after the request is still pending, 150.5 s is settled.
    EXPECT_TRUE(AppState::stopSettled(linked(), asked, asked + 150.5));

    struct Case {
        const char* what;
        std::function<void(DaemonPing&)> change;
        bool settled;
    };
    // Each row changes one field of the baseline. An unknown link settles the stop, because
    // nothing shows that the daemon can block. An unknown "applied" or zone count does not,
    // because the daemon may still be blocking.
    const std::vector<Case> cases{
        {"not linked", [](DaemonPing& p) { p.endpointSecurityLinked = false; }, true},
        {"link unknown", [](DaemonPing& p) { p.endpointSecurityLinked.reset(); }, true},
        {"no protection status", [](DaemonPing& p) { p.capabilities.clear(); }, true},
        {"not applied", [](DaemonPing& p) { p.protectionApplied = false; }, true},
        {"applied on no zone", [](DaemonPing& p) { p.protectedZones = 0; }, true},
        {"applied, zones unknown", [](DaemonPing& p) { p.protectedZones.reset(); }, false},
        {"applied unknown", [](DaemonPing& p) { p.protectionApplied.reset(); }, false},
    };
    for (const auto& c : cases) {
        DaemonPing p = linked();
        c.change(p);
        // Judged one second after the request, far below the 150 s limit, so the changed field
        // alone decides.
        EXPECT_EQ(AppState::stopSettled(p, asked, asked + 1), c.settled) << c.what;
    }
}

TEST_F(AppStateTest, APingSettlesAPendingStop) {
    // Set before make() so that the state starts in Protection; otherwise asking for Observation
    // could be the same mode again and request no stop.
    script->protectionEnabled = true;
    auto state = make();
    state->setProtectionMode(ProtectionMode::observation);
    DaemonPing still = test::ping();
    still.endpointSecurityLinked = true;
    still.capabilities = {"protectionStatus"};
    still.protectionApplied = true;
    still.protectedZones = 3;
    script->pings = {still};
    state->refreshFullDiskAccess();
    // The ping still shows Protection applied on three zones, so the request date must survive it.
    EXPECT_TRUE(state->protectionStopRequestedAt());

    // Only protectionApplied differs from the previous ping, so that field is what settles the
    // stop.
    DaemonPing stopped = still;
    stopped.protectionApplied = false;
    script->pings = {stopped};
    state->refreshFullDiskAccess();
    EXPECT_FALSE(state->protectionStopRequestedAt());
    EXPECT_EQ(state->protectionHealth().value(), H::observing);
}

TEST_F(AppStateTest, JustSwitchedOnNoZoneCountedYetIsAwaitedNotAbsent) {
    DaemonPing off = test::ping();
    off.endpointSecurityLinked = true;
    off.capabilities = {"protectionStatus"};
    off.protectionApplied = true;
    off.protectedZones = 0;  // the rules of Observation, from before the switch
    script->pings = {off, off};
    auto state = make();
    // The ping with zero zones has to arrive before the switch, so that the state judges the new
    // mode on an older reading.
    refresh(*state);
    state->setProtectionMode(ProtectionMode::protection);
    // The same zero count gives noBlockedZone once the wait is over; right after the switch it
    // only means that the rules have not been counted yet.
    EXPECT_EQ(state->protectionHealth().value(), H::awaitingRules);
    // Still none long after: there is no folder at the Bloquer level.
    main->advance(Seconds(21));
    EXPECT_EQ(state->protectionHealth().value(), H::noBlockedZone);

    // Switched on again, the daemon soon counts the zone.
    state->setProtectionMode(ProtectionMode::observation);
    // The wait starts afresh with each switch to Protection: the 21 seconds spent since the first
    // one do not count against this one.
    state->setProtectionMode(ProtectionMode::protection);
    EXPECT_EQ(state->protectionHealth().value(), H::awaitingRules);
    DaemonPing on = off;
    on.protectedZones = 1;
    script->pings = {on};
    state->refreshFullDiskAccess();
    drain();
    // The clock has not moved since the switch, so a counted zone ends the wait at once.
    EXPECT_EQ(state->protectionHealth().value(), H::protecting);
}

// An interruption of Protection the daemon reports is notified once, in Protection mode only;
// another one (another start) is notified again.
TEST_F(AppStateTest, AnInterruptionIsNotifiedOncePerInterruptionInProtectionMode) {
    DaemonPing interrupted = test::ping();
    interrupted.endpointSecurityLinked = false;
    interrupted.protectionInterruptedSince = 1'700'000'100.0;
    DaemonPing back = test::ping();
    back.endpointSecurityLinked = true;
    DaemonPing again = interrupted;
    // The start date is what tells interruptions apart: a different date makes this a new one,
    // though the other fields are the same.
    again.protectionInterruptedSince = 1'700'000'900.0;
    auto state = make();
    script->pings = {interrupted};
    state->refreshFullDiskAccess();
    EXPECT_TRUE(script->interruptionsNoticed.empty());  // Observation mode: nothing is blocked anyway
    // The interruption already seen in Observation must not count as notified, or the first date
    // would be missing from the final list.
    state->setProtectionMode(ProtectionMode::protection);
    // Four pings, two notices: the first interruption is notified, its repeat is not, the linked
    // daemon gives nothing, and the later start date is notified.
    script->pings = {interrupted, interrupted, back, again};
    for (int i = 0; i < 4; ++i) state->refreshFullDiskAccess();
    drain();
    EXPECT_EQ(script->interruptionsNoticed, (std::vector<double>{1'700'000'100.0, 1'700'000'900.0}));
}

TEST(AppStateProtectionHealthTest, FirstMatchingSituationWins) {
    using F = ProtectionHealth::Facts;
    // All facts are good here, so each row below states only what goes wrong.
    auto protecting = [] {
        F f;
        f.chosen = true;
        f.serviceRunning = true;
        f.linked = true;
        f.reportsProtection = true;
        f.applied = true;
        f.zones = 2;
        return f;
    };
    struct Case {
        std::function<void(F&)> change;
        H expected;
    };
    // Rows with several faults fix the order of precedence. A stopped service that is also not
    // linked reads serviceSilent, and a failed save wins over a silent service. Likewise
    // stopSaveFailed wins over stopping. An unknown zone count still counts as protecting, while
    // zero does not.
    const std::vector<Case> cases{
        {[](F&) {}, H::protecting},
        {[](F& f) { f.zones.reset(); }, H::protecting},
        {[](F& f) { f.zones = 0; }, H::noBlockedZone},
        {[](F& f) { f.applied = false; }, H::notApplied},
        {[](F& f) { f.applied.reset(); }, H::awaitingRules},
        {[](F& f) { f.reportsProtection = false; }, H::serviceOutdated},
        {[](F& f) { f.linked.reset(); }, H::extensionInactive},
        {[](F& f) { f.linked = false; }, H::extensionInactive},
        {[](F& f) { f.serviceRunning = false; f.linked = false; }, H::serviceSilent},
        {[](F& f) { f.saved = false; f.serviceRunning = false; }, H::saveFailed},
        {[](F& f) { f.chosen = false; f.stopPending = true; f.saved = false; }, H::stopSaveFailed},
        {[](F& f) { f.chosen = false; f.stopPending = true; }, H::stopping},
        {[](F& f) { f.chosen = false; f.serviceRunning = false; }, H::observing},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        F f = protecting();
        cases[i].change(f);
        const ProtectionHealth health(f);
        EXPECT_EQ(health.value(), cases[i].expected) << "case " << i;
        // Only protecting counts as effective; every other expected case in the table must answer
        // false.
        EXPECT_EQ(health.isEffective(), cases[i].expected == H::protecting) << "case " << i;
    }

    // A health can also be made straight from a case, without facts, which is enough to check its
    // texts.
    const ProtectionHealth silent(H::serviceSilent);
    EXPECT_EQ(silent.label(), "Protection en attente");
    EXPECT_EQ(silent.caption(), "Le service ne répond pas : le blocage n'est pas confirmé.");
    EXPECT_EQ(ProtectionHealth(H::observing).label(), "Observation active");
}

TEST_F(AppStateTest, HealthFollowsTheStateAndTheLastPing) {
    script->demonstration = true;
    auto state = make();
    EXPECT_EQ(state->protectionHealth().value(), H::observing);
    EXPECT_FALSE(state->isBlocking());
    state->setProtectionMode(ProtectionMode::protection);
    // isBlocking() follows the chosen mode here, even though the health just below says the
    // service is silent.
    EXPECT_TRUE(state->isBlocking());
    EXPECT_EQ(state->protectionHealth().value(), H::serviceSilent);  // mock is not running

    script->demonstration = false;
    service->statusValue = DaemonStatus::running;
    auto real = make();
    real->setProtectionMode(ProtectionMode::protection);
    script->pings = {std::unexpected(XPCClientError::noReply())};
    refresh(*real);
    // A failed ping leaves the link unknown, which reads like a missing link, as in the table of
    // the previous test.
    EXPECT_EQ(real->protectionHealth().value(), H::extensionInactive);  // running, no ping

    DaemonPing p = test::ping();
    p.endpointSecurityLinked = true;
    p.capabilities = {"protectionStatus"};
    p.protectionApplied = true;
    script->pings = {p};
    refresh(*real);
    EXPECT_EQ(real->protectionHealth().value(), H::protecting);
}

}  // namespace
}  // namespace quorrin

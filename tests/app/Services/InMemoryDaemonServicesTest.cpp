// The demonstration service and the XPC stub: delays, list edits and snapshots.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/Services/MockDaemonService.hpp"
#include "app/Services/XPCDaemonServiceStub.hpp"

namespace quorrin {
namespace {

using std::chrono::milliseconds;

// Sleeps are recorded instead of taken, and the clock always reads the same second. The sleep
// function holds a pointer to this object, so it must outlive the service and must not move.
struct Waits {
    std::vector<milliseconds> slept;
    InMemoryDaemonService::Environment environment() {
        return {[this](milliseconds d) { slept.push_back(d); }, [] { return 1'760'000'000.0; }};
    }
};

SensitiveZone zone(const UUID& id, std::string path) {
    SensitiveZone z;
    z.id = id;
    z.path = std::move(path);
    return z;
}

// Each call makes new random identifiers, so a test that needs one keeps the lists it passes in.
// The first and third zones share an identifier, and the first alert has its fields filled so that
// an update that loses one shows.
InMemoryDaemonService::Lists smallLists() {
    InMemoryDaemonService::Lists l;
    const UUID shared = UUID::random();
    l.sensitiveZones = {zone(shared, "~/.ssh"), zone(UUID::random(), "~/Docs"), zone(shared, "~/.aws")};
    Rule rule;
    rule.name = "R";
    rule.enabled = true;
    l.rules = {rule};
    SecurityAlert alert;
    alert.title = "T";
    alert.body = "B";
    alert.severity = DSStatusKind::critical;
    alert.timestamp = 5;
    alert.appName = "Claude";
    alert.appIcon = "sparkles";
    alert.target = "/Users/me/.ssh/id";
    l.alerts = {alert, SecurityAlert{}};
    l.aiApps = {AIApp{}};
    return l;
}

TEST(MockDaemonService, WaitsItsLatencyButAlwaysOneSecondToRescan) {
    Waits w;
    MockDaemonService none(0, smallLists(), w.environment());
    EXPECT_EQ(none.status(), DaemonStatus::mock);
    auto snapshot = none.loadSnapshot();
    ASSERT_TRUE(snapshot);
    // A latency of 0 makes no sleep call at all, not a sleep of 0 ms.
    EXPECT_TRUE(w.slept.empty());
    EXPECT_EQ(snapshot->snapshotDate, 1'760'000'000.0);
    EXPECT_TRUE(snapshot->scanStates.empty());
    EXPECT_EQ(snapshot->sensitiveZones.size(), 3u);
    EXPECT_EQ(snapshot->alerts.size(), 2u);  // the stored alerts, nothing derived
    ASSERT_TRUE(none.rescanAIApps());
    EXPECT_EQ(w.slept, std::vector<milliseconds>{milliseconds(1000)});
    EXPECT_EQ(none.status(), DaemonStatus::mock);

    w.slept.clear();
    MockDaemonService slow(250, smallLists(), w.environment());
    (void)slow.loadSnapshot();
    (void)slow.toggleRule(UUID::random());
    (void)slow.rescanAIApps();
    // The toggle waits 250 ms although its identifier is unknown, and the rescan waits 1000 ms in
    // place of the latency, not 1250.
    EXPECT_EQ(w.slept, (std::vector<milliseconds>{milliseconds(250), milliseconds(250), milliseconds(1000)}));

    // Millisecond counts are signed, so the largest unsigned latency is capped at INT64_MAX
    // instead of turning negative.
    MockDaemonService huge(UINT64_MAX, smallLists(), w.environment());
    EXPECT_EQ(huge.simulatedLatencyMs(), static_cast<std::uint64_t>(INT64_MAX));
}

TEST(MockDaemonService, ListEditsAndTheirNotFoundErrors) {
    Waits w;
    auto lists = smallLists();
    const UUID ruleID = lists.rules[0].id, zoneID = lists.sensitiveZones[0].id, alertID = lists.alerts[0].id;
    MockDaemonService s(0, lists, w.environment());

    // The rule starts enabled, so the calls return it disabled, then enabled: each result is the
    // rule after its own change.
    auto first = s.toggleRule(ruleID);
    auto second = s.toggleRule(ruleID);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->enabled);
    EXPECT_TRUE(second->enabled);
    const UUID stranger = UUID::random();
    EXPECT_EQ(s.toggleRule(stranger).error(), DaemonServiceError::ruleNotFound(stranger));

    ASSERT_TRUE(s.removeSensitiveZone(zoneID));  // both zones with that identifier go
    // Three zones less the two that share the identifier leave ~/Docs.
    EXPECT_EQ(s.loadSnapshot()->sensitiveZones.size(), 1u);
    EXPECT_EQ(s.removeSensitiveZone(zoneID).error(), DaemonServiceError::zoneNotFound(zoneID));

    // Each update keeps the alert's identifier and target: a second update finds it again.
    ASSERT_TRUE(s.updateAlertStatus(alertID, SecurityAlert::Status::resolved));
    auto alerts = s.loadSnapshot()->alerts;
    ASSERT_EQ(alerts.size(), 2u);
    // The local lists keep the values from before the edits; comparing whole alerts shows that
    // only the status changed.
    auto expected = lists.alerts[0];
    expected.status = SecurityAlert::Status::resolved;
    EXPECT_EQ(alerts[0], expected);
    EXPECT_EQ(alerts[1], lists.alerts[1]);
    ASSERT_TRUE(s.updateAlertStatus(alertID, SecurityAlert::Status::ignored));
    EXPECT_EQ(s.loadSnapshot()->alerts[0].status, SecurityAlert::Status::ignored);
    EXPECT_EQ(s.loadSnapshot()->alerts[0].id, alertID);
    const UUID unknown = UUID::random();
    EXPECT_EQ(s.updateAlertStatus(unknown, SecurityAlert::Status::ignored).error(),
              DaemonServiceError::alertNotFound(unknown));
}

TEST(MockDaemonService, StartsFromTheDemonstrationData) {
    // Nothing is passed in, so the service runs on its own defaults. The counts below must follow
    // the demonstration data when a rule or zone is added there.
    MockDaemonService s;
    EXPECT_FALSE(s.identifier().empty());
    EXPECT_EQ(s.loadSnapshot()->rules.size(), 8u);
    EXPECT_EQ(s.loadSnapshot()->sensitiveZones.size(), 9u);
}

TEST(XPCDaemonServiceStub, DrawsEachDelayFromItsRange) {
    Waits w;
    using Range = XPCDaemonServiceStub::Range;
    std::vector<Range> asked;
    XPCDaemonServiceStub::LatencyProfile profile{{1, 2}, {10, 20}, {7, 7}, {-5, 0}};
    XPCDaemonServiceStub stub(profile, DaemonStatus::error, smallLists(), w.environment(), [&](Range r) {
        asked.push_back(r);
        return r.upper;
    });
    EXPECT_EQ(stub.status(), DaemonStatus::error);
    (void)stub.loadSnapshot();
    (void)stub.toggleRule(UUID::random());
    (void)stub.removeSensitiveZone(UUID::random());
    (void)stub.updateAlertStatus(UUID::random(), SecurityAlert::Status::reviewing);
    (void)stub.rescanAIApps();  // a draw of 0 or less does not wait
    // Loading draws from the second range, the three edits from the third and the rescan from the
    // fourth; none of these calls uses {1, 2}. The draw returns the upper bound, so the five draws
    // give 20, 7, 7, 7 and 0, and the 0 is not slept.
    EXPECT_EQ(asked, (std::vector<Range>{{10, 20}, {7, 7}, {7, 7}, {7, 7}, {-5, 0}}));
    EXPECT_EQ(w.slept, (std::vector<milliseconds>{milliseconds(20), milliseconds(7), milliseconds(7), milliseconds(7)}));
    EXPECT_EQ(stub.status(), DaemonStatus::error);

    // Both bounds are included, so {7, 7} can only give 7. The loop repeats the random draw to
    // give a value outside 3 to 5 a chance to show.
    auto draw = XPCDaemonServiceStub::uniformDraw();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(draw({7, 7}), 7);
        const auto v = draw({3, 5});
        EXPECT_TRUE(v >= 3 && v <= 5);
    }
}

}  // namespace
}  // namespace quorrin

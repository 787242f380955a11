// The XPC daemon service: handshake, the busy allowance, snapshot assembly and the lists
// that the service keeps for itself.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/MockData/MockData.hpp"
#include "app/Services/XPCDaemonService.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {
namespace {

using Dict = PlistValue::Dictionary;
using Array = PlistValue::Array;
using Reply = XPCDaemonClient::Result<Dict>;

// The daemon's wire form of one event. Time and target are the only parts that vary; the fixture's
// derivation copies the target into the alert, so "/x" and "/y" later tell two alerts apart.
Dict eventRecordAt(double time, const std::string& target) {
    return Dict{{"timestampEpoch", PlistValue(time)},     {"appName", PlistValue("Claude")},
                {"appIconSymbol", PlistValue("sparkles")}, {"kindRaw", PlistValue("Lecture fichier")},
                {"target", PlistValue(target)},            {"severityRaw", PlistValue("critical")}};
}

// Builds one app entry with the given number of MCP servers, named "s0", "s1" and so on. Zero
// leaves an empty array in place instead of dropping the key. The record holds no install date, so
// the mapping has to take one from the clock.
Dict mcpAppRecord(const std::string& name, int servers) {
    Array mcp;
    for (int i = 0; i < servers; ++i) mcp.push_back(PlistValue(Dict{{"name", PlistValue("s" + std::to_string(i))}}));
    return Dict{{"bundleIdentifier", PlistValue("b." + name)}, {"name", PlistValue(name)},
                {"vendor", PlistValue("V")},                   {"kindRaw", PlistValue("App native")},
                {"categoryRaw", PlistValue("Modèle local")},   {"iconSymbol", PlistValue("cpu")},
                {"defaultRiskLevelRaw", PlistValue("Faible")}, {"detectionMethodRaw", PlistValue("Config MCP")},
                {"mcpServers", PlistValue(mcp)}};
}

// Two apps with 2 and 1 servers, two events and one scan state, which is where the totals in the
// expected log line come from. The date of 5.0 is far from the fixture's clock, so a test can tell
// which of the two a snapshot used.
Dict fullReply() {
    return Dict{
        {"aiApps", PlistValue(Array{PlistValue(mcpAppRecord("A", 2)), PlistValue(mcpAppRecord("B", 1))})},
        {"events", PlistValue(Array{PlistValue(eventRecordAt(10, "/x")), PlistValue(eventRecordAt(20, "/y"))})},
        {"scanStates", PlistValue(Dict{{"tcc", PlistValue(Dict{{"state", PlistValue("unavailable")},
                                                                  {"reason", PlistValue("r")}})}})},
        {"snapshotDateEpoch", PlistValue(5.0)},
    };
}

// Stands in for the daemon and the app around one service. The callbacks given out by make()
// capture this fixture's address, so the fixture has to outlive the service and must not be copied
// or moved after make(). Tests queue replies first and then call the service, which takes them
// from the front.
struct ServiceFixture {
    std::deque<Reply> snapshots, rescans;
    std::deque<XPCDaemonClient::Result<DaemonPing>> pings;
    // Receives the task that the service starts while it is being built. Nothing runs it until a
    // test calls it, so the status stays at connecting for as long as the test wants.
    std::function<void()> handshake;
    // A default-made rule, kept apart from the demo rules so that a test can tell which list the
    // service passed on. Its identifier is expected to be unknown to the service's own list.
    std::vector<Rule> userRules{Rule{}};
    std::vector<SensitiveZone> userZones{SensitiveZone{}};
    // What one call of deriveAlerts was given. Events are kept as a count only, while rules and
    // zones are kept whole so that they can be compared with the user's lists.
    struct Derivation {
        std::size_t events;
        std::vector<Rule> rules;
        std::vector<SensitiveZone> zones;
    };
    std::vector<Derivation> derivations;
    // A fixed time in place of the real clock, which lets dates in a snapshot be compared for
    // exact equality.
    double clock = 1'765'000'000.0;

    // An empty queue answers with noReply, so a call that a test did not plan for shows up as a
    // failed reply instead of reading the front of an empty deque.
    static Reply next(std::deque<Reply>& q) {
        if (q.empty()) return std::unexpected(XPCClientError::noReply());
        // Plain auto makes a copy here. A reference would dangle once pop_front() removes the
        // element.
        auto r = q.front();
        q.pop_front();
        return r;
    }

    XPCDaemonService make() {
        // The order is ping, snapshot, rescan. The last two lambdas have the same return type, so
        // the position is what tells them apart.
        XPCDaemonService::Calls calls{
            [this]() -> XPCDaemonClient::Result<DaemonPing> {
                if (pings.empty()) return std::unexpected(XPCClientError::noReply());
                auto p = pings.front();
                pings.pop_front();
                return p;
            },
            [this] { return next(snapshots); }, [this] { return next(rescans); }};
        XPCDaemonService::Environment env;
        // Both lists are read when the service asks, not when make() runs, so a change to the
        // fixture's lists after make() is still seen.
        env.userRules = [this] { return userRules; };
        env.userZones = [this] { return userZones; };
        // Derives one alert per event and ignores the rules and zones beyond recording them. The
        // alert count therefore equals the event count: two events in fullReply() give two alerts,
        // and an empty reply gives none.
        env.deriveAlerts = [this](const std::vector<ActivityEvent>& events, const std::vector<Rule>& rules,
                                  const std::vector<SensitiveZone>& zones) {
            derivations.push_back({events.size(), rules, zones});
            std::vector<SecurityAlert> alerts;
            for (const auto& e : events) {
                SecurityAlert a;
                a.title = e.target;
                a.target = e.target;
                alerts.push_back(a);
            }
            return alerts;
        };
        env.now = [this] { return clock; };
        // Stores the task without running it, which keeps the tests on one thread and lets them
        // look at the status before the handshake.
        env.startTask = [this](std::function<void()> task) { handshake = std::move(task); };
        // Returning a temporary builds the service directly in the caller's variable, with no
        // move. A stored handshake task that refers to the service thus keeps pointing at the
        // right object.
        return XPCDaemonService(calls, env);
    }
};

const auto timeout = XPCClientError::timeout();

// Runs the stored handshake by hand on two services: the first has a ping waiting and ends up
// running, the second has an empty queue, gets noReply and ends in error.
TEST(XPCDaemonService, HandshakeSetsTheStatusOnce) {
    ServiceFixture f;
    auto service = f.make();
    EXPECT_EQ(service.identifier(), "XPC (réel)");
    EXPECT_EQ(service.status(), DaemonStatus::connecting);
    DaemonPing ping;
    ping.version = "3.1";
    ping.pid = 99;
    f.pings.push_back(ping);
    std::vector<std::string> logs;
    // Filtering by category keeps log lines from elsewhere out of the exact comparison below.
    LogSink::setObserver([&](const LogEntry& e) {
        if (e.category == "xpc.service") logs.push_back(e.message);
    });
    f.handshake();
    // The observer holds a reference to the local vector, so it is taken off before that vector
    // goes out of scope and before the second service logs anything.
    LogSink::setObserver({});
    EXPECT_EQ(service.status(), DaemonStatus::running);
    EXPECT_EQ(logs, (std::vector<std::string>{"[xpc.service] handshake initial via ping()",
                                              "[xpc.service] daemon répond v3.1 PID 99 uptime 0s"}));

    ServiceFixture g;
    auto failing = g.make();
    g.handshake();  // no answer
    EXPECT_EQ(failing.status(), DaemonStatus::error);
}

// The rule behind the table: a successful reply grants one forgiven time-out, which reports busy
// and leaves the status at running. A second time-out in a row reports notConnected and sets
// error. The next success grants the allowance again.
TEST(XPCDaemonService, OneTimeOutAfterAnAnswerIsBusyTheNextIsNotConnected) {
    // One call and what should follow from it. The flag chooses rescan over snapshot, and an
    // expected error without a value, written {} in the table, means that the call succeeds.
    struct Step {
        bool rescan;
        Reply reply;
        std::optional<DaemonServiceError> expected;
        DaemonStatus status;
    };
    // An empty dictionary is enough for success, so the allowance depends on an answer arriving
    // and not on what it contains.
    const Reply ok = Dict{};
    const Reply late = std::unexpected(timeout);
    const auto busy = DaemonServiceError::busy(), lost = DaemonServiceError::notConnected();
    const std::vector<std::vector<Step>> scenarios = {
        // Before the handshake answered, a time-out is not forgiven.
        {{false, late, lost, DaemonStatus::error}},
        // Success, time-out (busy), time-out (lost), success again.
        {{false, ok, {}, DaemonStatus::running},
         {false, late, busy, DaemonStatus::running},
         {false, late, lost, DaemonStatus::error},
         {false, ok, {}, DaemonStatus::running}},
        // Time-out, success, time-out: busy both times.
        {{false, ok, {}, DaemonStatus::running},
         {false, late, busy, DaemonStatus::running},
         {false, ok, {}, DaemonStatus::running},
         {false, late, busy, DaemonStatus::running}},
        // Snapshots and rescans share the one allowance.
        {{false, ok, {}, DaemonStatus::running},
         {true, late, busy, DaemonStatus::running},
         {false, late, lost, DaemonStatus::error}},
        // Any other failure is never forgiven.
        {{true, ok, {}, DaemonStatus::running},
         {false, std::unexpected(XPCClientError::proxyError("x")), lost, DaemonStatus::error}},
        {{false, ok, {}, DaemonStatus::running}, {true, std::unexpected(XPCClientError::noReply()), lost, DaemonStatus::error}},
    };
    // Each scenario gets a new fixture and service, so neither the status nor a spent allowance
    // leaks into the next one. The handshake is never run here; the first step acts on a service
    // that is still connecting.
    for (std::size_t n = 0; n < scenarios.size(); ++n) {
        ServiceFixture f;
        auto service = f.make();
        for (std::size_t i = 0; i < scenarios[n].size(); ++i) {
            const Step& step = scenarios[n][i];
            std::optional<DaemonServiceError> error;
            if (step.rescan) {
                // One reply is queued right before the one call that takes it. The queue is never
                // empty at that point, so noReply appears only where a scenario lists it.
                f.rescans.push_back(step.reply);
                auto r = service.rescanAIApps();
                if (!r) error = r.error();
            } else {
                f.snapshots.push_back(step.reply);
                auto r = service.loadSnapshot();
                if (!r) error = r.error();
            }
            EXPECT_EQ(error, step.expected) << "scenario " << n << " step " << i;
            EXPECT_EQ(service.status(), step.status) << "scenario " << n << " step " << i;
        }
    }
}

TEST(XPCDaemonService, SnapshotMapsTheReplyAndDerivesAlertsFromTheUsersRulesAndZones) {
    ServiceFixture f;
    auto service = f.make();
    f.snapshots.push_back(fullReply());
    std::vector<std::string> logs;
    LogSink::setObserver([&](const LogEntry& e) {
        if (e.category == "xpc.service") logs.push_back(e.message);
    });
    auto snapshot = service.loadSnapshot();
    LogSink::setObserver({});
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->aiApps.size(), 2u);
    // The app record has no install date, so the mapping fills in the current time from the
    // environment.
    EXPECT_EQ(snapshot->aiApps[0].installedAt, f.clock);
    EXPECT_EQ(snapshot->events.size(), 2u);
    EXPECT_EQ(snapshot->alerts.size(), 2u);
    EXPECT_EQ(snapshot->snapshotDate, f.clock);  // the daemon's own date is not read
    ASSERT_EQ(snapshot->scanStates.size(), 1u);
    EXPECT_EQ(snapshot->scanStates.at(ScanSource::tcc), ScanState::unavailable("r"));
    // The snapshot carries the service's own lists; the user's serve only the derivation.
    EXPECT_EQ(snapshot->rules, MockData::rules());
    EXPECT_EQ(snapshot->sensitiveZones, MockData::sensitiveZones());
    // One snapshot runs the derivation once, with the events already mapped and with the user's
    // lists instead of the demo ones.
    ASSERT_EQ(f.derivations.size(), 1u);
    EXPECT_EQ(f.derivations[0].events, 2u);
    EXPECT_EQ(f.derivations[0].rules, f.userRules);
    EXPECT_EQ(f.derivations[0].zones, f.userZones);
    // The 3 MCP are servers added up over both apps, 2 + 1. The extension count is 0 because the
    // reply has no entry for them.
    EXPECT_EQ(logs, std::vector<std::string>{
                        "[xpc.service] fetchSnapshot OK : 2 apps, 3 MCP, 0 extensions navigateur, 2 events, "
                        "2 alertes dérivées"});

    // A reply without any of the three entries is still a success.
    f.snapshots.push_back(Dict{});
    auto empty = service.loadSnapshot();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->aiApps.empty() && empty->events.empty() && empty->alerts.empty() && empty->scanStates.empty());
}

TEST(XPCDaemonService, RescanReturnsTheAppsAndLeavesEventsAndAlerts) {
    ServiceFixture f;
    auto service = f.make();
    f.snapshots.push_back(fullReply());
    ASSERT_TRUE(service.loadSnapshot());
    // The reply holds apps alone, and app C has no servers, which must not keep it out of the
    // result.
    f.rescans.push_back(Dict{{"aiApps", PlistValue(Array{PlistValue(mcpAppRecord("C", 0))})}});
    auto apps = service.rescanAIApps();
    ASSERT_TRUE(apps);
    ASSERT_EQ(apps->size(), 1u);
    EXPECT_EQ((*apps)[0].name, "C");
    // Still the one derivation from the snapshot above: a rescan does not derive alerts again.
    EXPECT_EQ(f.derivations.size(), 1u);
}

TEST(XPCDaemonService, ListEditsStayInTheService) {
    ServiceFixture f;
    auto service = f.make();
    const UUID someAlert = UUID::random();
    // No snapshot has been loaded yet, so the service holds no alerts and a random identifier
    // cannot match. The error carries the identifier that was asked for.
    EXPECT_EQ(service.updateAlertStatus(someAlert, SecurityAlert::Status::resolved).error(),
              DaemonServiceError::alertNotFound(someAlert));

    f.snapshots.push_back(fullReply());
    auto first = service.loadSnapshot();
    ASSERT_TRUE(first);
    const UUID alertID = first->alerts[0].id;
    ASSERT_TRUE(service.updateAlertStatus(alertID, SecurityAlert::Status::reviewing));

    // A rule that exists only in the user's store is not the service's.
    EXPECT_EQ(service.toggleRule(f.userRules[0].id).error(), DaemonServiceError::ruleNotFound(f.userRules[0].id));
    // A copy of the rule's first state. The toggle finds it only because MockData::rules() gives
    // the same identifiers on each call.
    const Rule demo = MockData::rules()[2];
    auto toggled = service.toggleRule(demo.id);
    ASSERT_TRUE(toggled);
    EXPECT_EQ(toggled->enabled, !demo.enabled);
    const UUID zoneID = MockData::sensitiveZones()[0].id;
    ASSERT_TRUE(service.removeSensitiveZone(zoneID));
    // The first removal took the zone out, so a repeat is an error and not a silent success.
    EXPECT_EQ(service.removeSensitiveZone(zoneID).error(), DaemonServiceError::zoneNotFound(zoneID));
    EXPECT_EQ(service.status(), DaemonStatus::running);  // list edits leave the status alone

    // Loading again shows that rule and zone edits outlive a snapshot. The toggled rule is still
    // at index 2, so toggling keeps the order of the list.
    f.snapshots.push_back(fullReply());
    auto next = service.loadSnapshot();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rules[2].enabled, !demo.enabled);
    EXPECT_EQ(next->sensitiveZones.size(), MockData::sensitiveZones().size() - 1);
}

TEST(XPCDaemonService, AlertStatusChangesEveryAlertWithTheIdentifierAndKeepsIt) {
    ServiceFixture f;
    auto service = f.make();
    f.snapshots.push_back(fullReply());
    auto s = service.loadSnapshot();
    ASSERT_TRUE(s);
    const UUID id = s->alerts[1].id;
    ASSERT_TRUE(service.updateAlertStatus(id, SecurityAlert::Status::ignored));
    // Changed in place: the same identifier still names the alert.
    ASSERT_TRUE(service.updateAlertStatus(id, SecurityAlert::Status::resolved));
    // The next snapshot replaces the service's alerts with the new derivation.
    f.snapshots.push_back(Dict{});
    // The empty reply has no events, so the new derivation yields no alerts and the old identifier
    // is gone from the service.
    ASSERT_TRUE(service.loadSnapshot());
    EXPECT_EQ(service.updateAlertStatus(id, SecurityAlert::Status::new_).error(), DaemonServiceError::alertNotFound(id));
}

}  // namespace
}  // namespace quorrin

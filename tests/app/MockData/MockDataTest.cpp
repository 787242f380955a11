// The demonstration data set: counts and invariants, built once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "app/MockData/MockData.hpp"

namespace quorrin {
namespace {

// Seconds since the Unix epoch with a fraction, the unit in which the test compares event
// timestamps.
double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

TEST(MockData, EventsSpanTwoMinutesToThreeDaysNewestFirst) {
    // The data is dated when it is built, so the two clock readings must enclose that first read.
    // Data built well before this point would miss the tolerance below.
    const double before = now();
    const auto& events = MockData::recentEvents();
    const double after = now();
    ASSERT_EQ(events.size(), 39u);
    // Strictly newer, so two events with the same timestamp fail as well.
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i - 1].timestamp, events[i].timestamp) << i;
    // The newest event lies 120 seconds before the build. The build falls somewhere between the
    // two readings, so the allowed error is the time between them plus one second.
    EXPECT_NEAR(events.front().timestamp, before - 120, after - before + 1);
    // Three calendar days: 72 hours, give or take a daylight-saving change.
    EXPECT_GE(before - events.back().timestamp, 71 * 3600.0);
    // Measured from the later reading, with one hour and one second of slack over 72 hours.
    EXPECT_LE(after - events.back().timestamp, 73 * 3600.0 + 1);

    std::map<DSStatusKind, int> severities;
    std::map<ActivityEvent::Kind, int> kinds;
    std::map<std::string, std::string> icons;
    // Icons by app name, to check each event against the app it names.
    for (const auto& a : MockData::aiApps()) icons[a.name] = a.iconSymbol;
    for (const auto& e : events) {
        ++severities[e.severity];
        ++kinds[e.kind];
        EXPECT_EQ(e.occurrence, 0);
        EXPECT_FALSE(e.blocked);
        EXPECT_FALSE(e.isBlockedAccess());
        // Fatal before the lookup below, because operator[] on a map would silently insert an
        // empty icon for an unknown name.
        ASSERT_TRUE(icons.contains(e.appName)) << e.appName;
        EXPECT_EQ(e.appIcon, icons[e.appName]);
        if (e.kind == ActivityEvent::Kind::networkOut) {
            EXPECT_TRUE(e.target.ends_with(":443")) << e.target;
        }
    }
    // The counts add up to the 39 events: 4 + 8 + 27. Comparing whole maps also rejects a severity
    // that is not listed.
    EXPECT_EQ(severities, (std::map<DSStatusKind, int>{
                              {DSStatusKind::critical, 4}, {DSStatusKind::warning, 8}, {DSStatusKind::info, 27}}));
    using K = ActivityEvent::Kind;
    // Again 39 in all: 7 + 4 + 8 + 10 + 2 + 6 + 2.
    EXPECT_EQ(kinds, (std::map<K, int>{{K::fileRead, 7},
                                       {K::fileWrite, 4},
                                       {K::processExec, 8},
                                       {K::networkOut, 10},
                                       {K::sensitiveAccess, 2},
                                       {K::mcpCall, 6},
                                       {K::promptInjection, 2}}));
    // Positions count from the newest event, so adding or moving an event in the data shifts these
    // indices.
    EXPECT_EQ(events[6].target, "~/.ssh/id_ed25519");
    EXPECT_EQ(events[35].target, "~/.aws/credentials");
    EXPECT_EQ(events[2].target, events[9].target);  // Granola sends to ChatGPT's API host
}

TEST(MockData, AppsAndWhatTheyHold) {
    const auto& apps = MockData::aiApps();
    ASSERT_EQ(apps.size(), 21u);
    int running = 0;
    std::map<AIApp::RiskLevel, int> risks;
    std::map<std::string, std::size_t> servers;
    std::map<std::string, std::size_t> extensions;
    int withoutPermissions = 0;
    std::set<std::string> ids;
    for (const auto& a : apps) {
        // The bool adds 0 or 1.
        running += a.isRunning;
        ++risks[a.riskLevel];
        // Checked in both directions: a hidden app has this category, and no other app is hidden.
        EXPECT_EQ(a.isHidden, a.category == AIApp::Category::hiddenIntegration) << a.name;
        // Only apps that hold something enter the two maps, so the comparisons below also prove
        // that the remaining apps have no server or extension.
        if (!a.mcpServers.empty()) servers[a.name] = a.mcpServers.size();
        if (!a.browserExtensions.empty()) extensions[a.name] = a.browserExtensions.size();
        if (a.permissions.empty()) ++withoutPermissions;
        // A grant date is present exactly when the permission is granted.
        for (const auto& p : a.permissions) EXPECT_EQ(p.granted, p.grantedAt.has_value());
        ids.insert(a.id());
    }
    // A set drops duplicates, so 21 entries for 21 apps means that no two apps share an identity.
    EXPECT_EQ(ids.size(), 21u);
    EXPECT_EQ(running, 10);
    // 7 + 8 + 5 + 1 covers the 21 apps.
    EXPECT_EQ(risks, (std::map<AIApp::RiskLevel, int>{{AIApp::RiskLevel::low, 7},
                                                      {AIApp::RiskLevel::medium, 8},
                                                      {AIApp::RiskLevel::high, 5},
                                                      {AIApp::RiskLevel::critical, 1}}));
    EXPECT_EQ(servers, (std::map<std::string, std::size_t>{{"Claude", 3}, {"Codex", 1}, {"Cursor", 2}}));
    EXPECT_EQ(extensions,
              (std::map<std::string, std::size_t>{{"Claude (Safari Extension)", 1}, {"ChatGPT Search (Chrome)", 1}}));
    EXPECT_EQ(withoutPermissions, 7);
    EXPECT_EQ(apps[0].permissions.size(), 4u);
    EXPECT_FALSE(apps[0].permissions[3].granted);
}

TEST(MockData, ZonesAlertsAndRules) {
    const auto& zones = MockData::sensitiveZones();
    ASSERT_EQ(zones.size(), 9u);
    // Zone 4 is the only one without a last access.
    for (std::size_t i = 0; i < zones.size(); ++i) EXPECT_EQ(zones[i].lastAccess.has_value(), i != 4) << i;
    EXPECT_EQ(zones[0].monitoring, SensitiveZone::Monitoring::block);
    EXPECT_EQ(zones[8].category, SensitiveZone::Category::codebase);

    const auto& alerts = MockData::alerts();
    ASSERT_EQ(alerts.size(), 5u);
    std::set<UUID> alertIDs;
    for (const auto& a : alerts) {
        EXPECT_FALSE(a.target.has_value());
        alertIDs.insert(a.id);
    }
    EXPECT_EQ(alertIDs.size(), 5u);
    EXPECT_EQ(alerts[3].status, SecurityAlert::Status::reviewing);
    // The alert carries the icon of the first app, so changing one side alone breaks the match.
    EXPECT_EQ(alerts[3].appIcon, MockData::aiApps()[0].iconSymbol);
    EXPECT_GT(alerts[1].timestamp, alerts[0].timestamp);  // not ordered by time

    const auto& rules = MockData::rules();
    ASSERT_EQ(rules.size(), 8u);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i].enabled, i != 7) << i;
        // Rules 6 and 7 have no trigger date. Rule 6 is nevertheless enabled, so the two fields
        // are independent.
        EXPECT_EQ(rules[i].lastTriggeredAt.has_value(), i < 6) << i;
    }
    EXPECT_EQ(rules[3].scope, RuleScope::specificApps({"Codex", "Claude"}));
    EXPECT_EQ(rules[3].triggeredCount, 12);
    EXPECT_TRUE(rules[0].isOperational());
    // Rule 3 applies to two named apps and is not operational, although it carries a count of 12.
    EXPECT_FALSE(rules[3].isOperational());
}

TEST(MockData, BuiltOnceEvenUnderConcurrentFirstReads) {
    // Sized before the threads start, so each thread writes its own slot and the vector never
    // reallocates; no lock is needed.
    std::vector<const std::vector<Rule>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &MockData::rules(); });
    // All writes are finished once the threads are joined; only then may the slots be read.
    for (auto& t : threads) t.join();
    // Equal addresses show one shared vector, not equal copies.
    for (const auto* p : seen) EXPECT_EQ(p, seen.front());

    const auto firstIDs = MockData::sensitiveZones()[0].id;
    const auto firstAccess = MockData::sensitiveZones()[0].lastAccess;
    // A second read must not draw new identities or dates.
    EXPECT_EQ(MockData::sensitiveZones()[0].id, firstIDs);
    EXPECT_EQ(MockData::sensitiveZones()[0].lastAccess, firstAccess);
}

}  // namespace
}  // namespace quorrin

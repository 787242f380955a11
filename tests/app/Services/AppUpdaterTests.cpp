/*
 * Checks that AppUpdater builds a software updater when the info dictionary holds a usable feed
 * URL and public key, and otherwise ignores requests. Once configured, it passes calls on to that
 * updater, mirrors its state and announces changes through changed. Showing and finishing an
 * update also switch the app's activation policy, through callbacks that Fixture records in calls.
 */
#include <gtest/gtest.h>

#include "app/Services/AppUpdater.hpp"

namespace quorrin {
namespace {

const std::string kKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";

struct Fixture {
    // This pointer does not own the updater: makeUpdater hands ownership over, so it may be used
    // only while the AppUpdater lives. It stays null when makeUpdater was not called.
    InMemorySoftwareUpdater* updater = nullptr;
    std::vector<std::string> calls;
    std::vector<LogEntry> logs;

    AppUpdater::Environment environment(std::optional<PlistValue> info) {
        AppUpdater::Environment e;
        e.infoDictionary = [info] { return info; };
        e.makeUpdater = [this](const UpdateConfiguration&) {
            auto u = std::make_unique<InMemorySoftwareUpdater>();
            updater = u.get();
            return u;
        };
        e.activateApp = [this] { calls.push_back("activate"); };
        e.setRegularActivationPolicy = [this] { calls.push_back("regular"); };
        e.applyActivationPolicy = [this] { calls.push_back("apply"); };
        return e;
    }
};

PlistValue info(const std::string& feed, const std::string& key) {
    return PlistValue(PlistValue::Dictionary{{UpdateConfiguration::feedURLKey, PlistValue(feed)},
                                             {UpdateConfiguration::publicKeyKey, PlistValue(key)}});
}

TEST(AppUpdaterTest, NotConfiguredMeansUpdatesOff) {
    Fixture f;
    std::vector<LogEntry> logs;
    // The observer must be in place before construction, because the message is logged there. It
    // refers to the local logs, so it is cleared straight afterwards.
    LogSink::setObserver([&](const LogEntry& e) { logs.push_back(e); });
    AppUpdater updater(f.environment(info("https://updates.example.com/feed", "short")));
    LogSink::setObserver({});
    EXPECT_FALSE(updater.isConfigured());
    EXPECT_EQ(f.updater, nullptr);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().message, "Mises à jour désactivées : invalidPublicKey");
    updater.setAutomaticallyChecks(true);
    EXPECT_FALSE(updater.automaticallyChecks());
    updater.checkForUpdates();
    EXPECT_TRUE(f.calls.empty());
    EXPECT_FALSE(updater.canCheckForUpdates());
}

TEST(AppUpdaterTest, ConfiguredMirrorsTheUpdater) {
    Fixture f;
    AppUpdater updater(f.environment(info("https://updates.example.com/feed", kKey)));
    ASSERT_TRUE(updater.isConfigured());
    ASSERT_NE(f.updater, nullptr);
    EXPECT_EQ(updater.configuration()->feedURL.host, "updates.example.com");
    int changes = 0;
    updater.changed = [&] { ++changes; };
    f.updater->setCanCheck(true);
    f.updater->setCanCheck(true);
    EXPECT_TRUE(updater.canCheckForUpdates());
    f.updater->setLastCheck(1'700'000'000.0);
    EXPECT_EQ(updater.lastCheckDate(), 1'700'000'000.0);
    updater.setAutomaticallyChecks(true);
    EXPECT_TRUE(updater.automaticallyChecks());
    // Four setter calls give three changes, since the second setCanCheck(true) repeats the current
    // value and is not announced.
    EXPECT_EQ(changes, 3);

    updater.checkForUpdates();
    EXPECT_EQ(f.updater->checks, 1);
    updater.willShowUpdate();
    updater.didFinishUpdate();
    // The order matters: the regular policy is set before the app is activated for the update, and
    // its usual policy is applied last.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"activate", "regular", "activate", "apply"}));
}

TEST(AppUpdaterTest, LiveStandInNeverChecks) {
    UnavailableSoftwareUpdater stand("https://updates.example.com/feed");
    bool can = true;
    // observe reports the current value at once, which turns can from true to false. The other two
    // callbacks are left empty.
    stand.observe({[&](bool v) { can = v; }, {}, {}});
    EXPECT_FALSE(can);
    stand.setAutomaticallyChecks(true);
    EXPECT_TRUE(stand.automaticallyChecks());
    EXPECT_EQ(stand.lastCheckDate(), std::nullopt);
}

}  // namespace
}  // namespace quorrin

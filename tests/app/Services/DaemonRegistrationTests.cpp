/*
 * Covers the daemon's registration as a background service, the revision number stored in the
 * defaults, the login item and the backend that writes to user folders. In the fixture tests an
 * in-memory manager plays the system: a test sets a status or a failure, calls the code, then
 * reads back call counts, defaults and log entries. Registering stores the revision only on
 * success, and that record later helps decide whether the service definition must be renewed. The
 * last test works on files in a temporary folder instead.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Services/DaemonRegistration.hpp"
#include "platform/core/Log.hpp"
#include "platform/servicemanagement/ServiceManagement.hpp"
#include "platform/workspace/Workspace.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

class DaemonRegistrationTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{"fr.quorrin.app", dir.path()};
    InMemoryServiceManager manager;
    // A reference into the manager, which must therefore be declared first. Changes made through
    // it are what DaemonRegistration sees, since both use the same plist name.
    InMemoryServiceManager::Service& agent = manager.agentState(DaemonRegistration::plistName);
    std::vector<LogEntry> logs;
    void SetUp() override {
        LogSink::setObserver([this](const LogEntry& e) { logs.push_back(e); });
    }
    // The observer is shared by the whole process and captures this fixture, so leaving it set
    // would let later log calls reach a destroyed object.
    void TearDown() override { LogSink::setObserver({}); }
};

TEST_F(DaemonRegistrationTest, NewInstanceReadsNothingUntilRefreshed) {
    agent.status = AppServiceStatus::enabled;
    DaemonRegistration registration(manager, defaults);
    EXPECT_EQ(registration.statusLabel(), "Non enregistré");
    // The agent is already enabled, yet the label above still says it is not registered:
    // construction does not query the system, and the count of 0 proves it.
    EXPECT_EQ(agent.statusReads, 0);
    registration.refreshStatus();
    EXPECT_EQ(registration.statusLabel(), "Activé");
}

TEST_F(DaemonRegistrationTest, FailedRegisterKeepsRecordThenSuccessStoresIt) {
    DaemonRegistration registration(manager, defaults);
    int changes = 0;
    registration.changed = [&] { ++changes; };
    agent.registerFailure = "refusé par le système";
    registration.registerService();
    EXPECT_EQ(registration.lastError(), "refusé par le système");
    // A refused registration must not store the revision, or the definition would pass for handed
    // over.
    EXPECT_EQ(defaults.integer(ServiceDefinition::key), std::nullopt);
    EXPECT_EQ(logs.back().message, "[registration] statut courant : 0");
    // The status line is logged after the failure, so the failure is the entry before the last.
    EXPECT_EQ(logs[logs.size() - 2].message, "[registration] register() FAILED: refusé par le système");
    EXPECT_EQ(logs[logs.size() - 2].level, LogLevel::error);

    agent.registerFailure.reset();
    // Success that still awaits the user's approval: registering works, but the service is not
    // enabled yet.
    agent.statusAfterRegister = AppServiceStatus::requiresApproval;
    registration.registerService();
    EXPECT_EQ(registration.lastError(), std::nullopt);
    EXPECT_EQ(defaults.integer(ServiceDefinition::key), 3);
    EXPECT_TRUE(ServiceDefinition::isCurrent(defaults));  // handed over, though awaiting approval
    EXPECT_EQ(registration.statusLabel(), "En attente d'autorisation utilisateur");
    EXPECT_EQ(changes, 3);  // error set, error cleared, status changed
    EXPECT_EQ(agent.registerCalls, 2);
}

TEST_F(DaemonRegistrationTest, UnregisterLeavesTheRecordAndReportsFailures) {
    agent.status = AppServiceStatus::enabled;
    DaemonRegistration registration(manager, defaults);
    registration.registerService();
    bool done = false;
    // Holds the completion back in pendingUnregisters, so the test can see that done is not called
    // early and can choose the outcome.
    agent.holdUnregister = true;
    registration.unregister([&] { done = true; });
    EXPECT_FALSE(done);
    // Completing with a text means failure. The caller's callback still runs, so a caller waiting
    // on it is not left hanging.
    agent.pendingUnregisters.front()(std::string("occupé"));
    EXPECT_TRUE(done);
    EXPECT_EQ(registration.lastError(), "occupé");

    agent.holdUnregister = false;
    // The callback is optional. A successful attempt also clears the error left by the failed one.
    registration.unregister();
    EXPECT_EQ(registration.lastError(), std::nullopt);
    EXPECT_EQ(registration.lastStatus(), AppServiceStatus::notRegistered);
    // Unregistering does not erase the stored revision; it records the definition last handed
    // over, not whether the service is active.
    EXPECT_TRUE(ServiceDefinition::isCurrent(defaults));
}

TEST_F(DaemonRegistrationTest, RevisionRecordAndLabels) {
    EXPECT_FALSE(ServiceDefinition::isCurrent(defaults));
    // A stored revision counts as current from 3 upwards: 2 is too old, 3 matches, and 7, from a
    // later revision, is accepted as well.
    for (auto [stored, current] : std::vector<std::pair<int, bool>>{{0, false}, {2, false}, {3, true}, {7, true}}) {
        defaults.set(ServiceDefinition::key, PlistValue(stored));
        EXPECT_EQ(ServiceDefinition::isCurrent(defaults), current) << stored;
    }
    EXPECT_EQ(DaemonRegistration::label(AppServiceStatus::notFound), "Plist introuvable dans le bundle");
    // A status outside the known values still gets a label, with its raw number in it.
    EXPECT_EQ(DaemonRegistration::label(static_cast<AppServiceStatus>(4)), "État inconnu (4)");
}

// Renewal needs an old record and a held definition that is not this build's: a daemon
// that was never registered, or whose definition already is this build's, is left alone.
TEST_F(DaemonRegistrationTest, OnlyAHeldOtherDefinitionNeedsRenewal) {
    // An empty stored means no revision was written; an empty held means the system has no
    // definition to compare.
    struct Case {
        std::optional<int> stored;
        std::optional<bool> held;
        bool renews;
    };
    // Either condition alone can stop a renewal: {none, none} has no definition to renew, {none,
    // true} holds the right one, and {3, false} has a current record. A missing record counts as
    // old, so {none, false} renews just as 1 and 2 do.
    for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, false},
                                           {std::nullopt, true, false},
                                           {std::nullopt, false, true},
                                           {1, false, true},
                                           // An entry an earlier package's app wrote, naming the
                                           // daemon's former place.
                                           {2, false, true},
                                           {3, false, false}}) {
        // The defaults carry over from one case to the next, so a case without a record has to
        // remove the previous one.
        if (c.stored)
            defaults.set(ServiceDefinition::key, PlistValue(*c.stored));
        else
            defaults.remove(ServiceDefinition::key);
        agent.heldDefinitionCurrent = c.held;
        EXPECT_EQ(ServiceDefinition::needsRenewal(defaults, manager), c.renews)
            << c.stored.value_or(-1) << " " << c.held.value_or(-1);
    }
}

TEST_F(DaemonRegistrationTest, LoginItemAsksAgainAndLogsFailures) {
    auto& item = manager.mainAppState();
    item.status = AppServiceStatus::enabled;
    item.registerFailure = "non autorisé";
    // The item is already enabled, but set(true) registers again all the same. The failure reaches
    // the log and not the caller.
    LoginItem::set(true, manager);
    EXPECT_EQ(item.registerCalls, 1);
    // The answer comes from the system's status, which the failed call left at enabled.
    EXPECT_TRUE(LoginItem::isEnabled(manager));
    EXPECT_EQ(logs.back().category, "login.item");
    EXPECT_EQ(logs.back().message, "[login.item] échec : non autorisé");
    LoginItem::set(false, manager);
    EXPECT_FALSE(LoginItem::isEnabled(manager));
}

TEST_F(DaemonRegistrationTest, OpenSystemSettingsOpensTheLoginItemsPane) {
    std::vector<std::string> opened;
    Workspace::setOpener([&](const std::string& url) { opened.push_back(url); });
    DaemonRegistration::openSystemSettings();
    // The opener is shared by the process and refers to a local vector, so it is reset before the
    // test ends.
    Workspace::setOpener({});
    EXPECT_EQ(opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.LoginItems-Settings.extension"});
}

// The user-folder backend: a copy of the bundle's property list marks the agent registered.
TEST(UserFolderServiceManagerTest, AgentAndLoginItemLifecycle) {
    test::TempDir dir;
    const std::string bundle = dir / "Quorrin.app";
    const std::string home = dir / "home";
    // The path contains a space and double quotes on purpose, to exercise the quoting in the
    // autostart entry below.
    UserFolderServiceManager manager(Installation::bundleAt(bundle), home, "/opt/My \"Apps\"/Quorrin");
    // An agent the app never described has no program: nothing to register. (The daemon's
    // agent, with a real process, is tested with the platform's service layers.)
    auto agent = manager.agent("fr.quorrin.daemon.plist");
    EXPECT_EQ(agent->status(), AppServiceStatus::notFound);
    // A returned value is an error text; success is an empty optional, as with the login item
    // further down.
    EXPECT_TRUE(agent->registerService().has_value());
    // A name that would climb out of the folder is answered as not found.
    EXPECT_EQ(manager.agent("../escape")->status(), AppServiceStatus::notFound);

    // Points the autostart folder into the temporary directory, so that the login item does not
    // touch the real user's configuration.
    test::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    auto item = manager.mainApp();
    EXPECT_EQ(item->status(), AppServiceStatus::notRegistered);
    EXPECT_EQ(item->registerService(), std::nullopt);
    EXPECT_EQ(item->status(), AppServiceStatus::enabled);
    // Desktop entries escape twice: the quoted argument turns a double quote into backslash and
    // quote, then the string value doubles that backslash. Each inner quote therefore appears in
    // the file after two backslashes.
    EXPECT_NE(test::readFile(dir / "config/autostart/fr.quorrin.app.desktop")
                  .find(R"(Exec="/opt/My \\"Apps\\"/Quorrin")"),
              std::string::npos);
    item->unregister([](std::optional<std::string>) {});
    EXPECT_EQ(item->status(), AppServiceStatus::notRegistered);
}

}  // namespace
}  // namespace quorrin

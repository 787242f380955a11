#pragma once
// An app state for the shell's tests: a scripted daemon service, the in-memory
// dependencies, a manual main thread and a settable ping, so that the daemon status,
// loading, Protection health and alerts can be put in any combination without waiting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <functional>
#include <memory>
#include <optional>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/DSAppearance.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"

namespace quorrin::test {

class ScriptedDaemon final : public DaemonServiceProtocol {
public:
    const std::string& identifier() const override { return id; }
    DaemonStatus status() override { return statusValue; }
    DaemonServiceResult<DaemonSnapshot> loadSnapshot() override {
        if (failure) return std::unexpected(*failure);
        return snapshot;
    }
    DaemonServiceResult<Rule> toggleRule(const UUID& ruleID) override {
        return std::unexpected(DaemonServiceError::ruleNotFound(ruleID));
    }
    DaemonServiceResult<void> removeSensitiveZone(const UUID&) override { return {}; }
    DaemonServiceResult<std::vector<AIApp>> rescanAIApps() override { return std::vector<AIApp>{}; }
    DaemonServiceResult<void> updateAlertStatus(const UUID&, SecurityAlert::Status) override { return {}; }

    std::string id = "Test";
    DaemonStatus statusValue = DaemonStatus::running;
    DaemonSnapshot snapshot{};
    // Set: every snapshot fails so (no daemon to reach).
    std::optional<DaemonServiceError> failure;
};

inline SecurityAlert shellAlert(DSStatusKind severity, SecurityAlert::Status status = SecurityAlert::Status::new_) {
    SecurityAlert a;
    a.title = "Alerte";
    a.body = "corps";
    a.severity = severity;
    a.status = status;
    a.appName = "Claude";
    a.timestamp = 1'700'000'000;
    return a;
}

// A ping that confirms Protection with `zones` protected zones.
inline DaemonPing protectingPing(std::optional<std::int64_t> zones = 2) {
    DaemonPing p;
    p.version = "1.0";
    p.build = "1";
    p.pid = 42;
    p.endpointSecurityLinked = true;
    p.protectionApplied = true;
    p.protectedZones = zones;
    p.capabilities = {DaemonPing::protectionStatusCapability};
    return p;
}

struct Shell {
    std::shared_ptr<ScriptedDaemon> service = std::make_shared<ScriptedDaemon>();
    std::shared_ptr<ManualScheduler> main = std::make_shared<ManualScheduler>();
    // The ping's answer; without one, pings fail.
    std::shared_ptr<std::optional<DaemonPing>> ping = std::make_shared<std::optional<DaemonPing>>();
    std::shared_ptr<AppState> state;

    // `adjust` edits the dependencies before the state is made (stores' contents…).
    explicit Shell(bool demonstration = false, bool onboarded = true,
                   const std::function<void(AppStateDependencies&)>& adjust = {}) {
        AppStateDependencies deps = AppStateDependencies::inert();
        deps.mainThread = main;
        deps.startsAutoRefresh = false;
        deps.isDemonstrationService = [demonstration](const DaemonServiceProtocol&) { return demonstration; };
        deps.ping = [answer = ping](AppStateDependencies::Client, std::function<void(AppStateDependencies::PingResult)> done) {
            if (*answer) done(**answer);
            else done(std::unexpected(XPCClientError::noReply()));
        };
        if (adjust) adjust(deps);
        state = std::make_shared<AppState>(service, deps);
        if (onboarded) state->setHasOnboarded(true);
    }

    void settle() {
        for (int i = 0; i < 50 && main->pendingCount() > 0; ++i) main->runPending();
    }
    // One full refresh with the scripted status, snapshot and ping.
    void refresh() {
        state->refresh();
        settle();
    }
    void setStatus(DaemonStatus status) {
        service->statusValue = status;
        refresh();
    }
};

// The design-system test set-up (one application, light appearance, French texts), with
// Reduce Motion on so that changes show at once.
class ShellTest : public DSTest {
protected:
    void SetUp() override {
        DSTest::SetUp();
        DSEnvironment::shared().setReduceMotion(true);
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DSTest::TearDown();
    }
};

}  // namespace quorrin::test

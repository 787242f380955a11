#pragma once
// The daemon service the app really uses: reaches the daemon through three injected calls
// (live: the XPC client), maps its replies to the app's models, derives the alerts from the
// events with the user's rules and zones, and keeps the daemon's status. One time-out after
// an answer, the first since the last success, is reported as busy while the status stays
// running; every other failure is notConnected and sets the status to error.
//
// Rule, zone and alert-status edits change only lists that the service holds; nothing of
// them reaches the daemon. Blocking calls, thread-safe (see DaemonServiceProtocol.hpp).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Services/DaemonServiceProtocol.hpp"
#include "app/Services/XPCDaemonClient.hpp"

namespace quorrin {

class XPCDaemonService final : public DaemonServiceProtocol {
public:
    // The three exchanges with the daemon; callable from any thread.
    struct Calls {
        std::function<XPCDaemonClient::Result<DaemonPing>()> ping;
        std::function<XPCDaemonClient::Result<PlistValue::Dictionary>()> fetchSnapshot;
        std::function<XPCDaemonClient::Result<PlistValue::Dictionary>()> rescan;
        // A new XPC client on every call of live(), shared by the three operations.
        static Calls live();
    };

    // What the service takes from the rest of the app.
    struct Environment {
        // Copies of the user's rules and zones (live: read from their stores on the main thread).
        std::function<std::vector<Rule>()> userRules;
        std::function<std::vector<SensitiveZone>()> userZones;
        // The alerts of the events (live: EventAlertEngine::generate).
        std::function<std::vector<SecurityAlert>(const std::vector<ActivityEvent>&, const std::vector<Rule>&,
                                                 const std::vector<SensitiveZone>&)>
            deriveAlerts;
        std::function<double()> now;  // wall clock, seconds since 1970
        // Runs the handshake off the constructing thread (live: a background queue).
        std::function<void(std::function<void()>)> startTask;
        static Environment live();
    };

    static constexpr const char* identifierText = "XPC (réel)";

    // Starts the handshake (one ping) through environment.startTask; the task keeps the
    // service's state alive until the ping ends. The status is connecting until then.
    explicit XPCDaemonService(Calls calls = Calls::live(), Environment environment = Environment::live());

    const std::string& identifier() const override { return identifier_; }
    DaemonStatus status() override;
    DaemonServiceResult<DaemonSnapshot> loadSnapshot() override;
    DaemonServiceResult<std::vector<AIApp>> rescanAIApps() override;
    DaemonServiceResult<Rule> toggleRule(const UUID& id) override;
    DaemonServiceResult<void> removeSensitiveZone(const UUID& id) override;
    DaemonServiceResult<void> updateAlertStatus(const UUID& id, SecurityAlert::Status status) override;

private:
    struct State;
    const std::string identifier_ = identifierText;
    std::shared_ptr<State> state_;
};

}  // namespace quorrin

#pragma once
// Everything through which the app-wide state reaches the world besides the daemon
// service: the stores, notifications, the daemon's registration and restart, and the
// platform seams (main-thread scheduling, the clock, user defaults, the Protection
// settings file). `live()` wires the real services; `inert()` is an in-memory set for
// previews and tests of the screens.
//
// Calling convention: every function is called on the main thread. A function taking a
// `done` continuation is asynchronous: it returns at once and calls `done` exactly once,
// on the main thread, when its work is over (the blocking part runs elsewhere).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Shared/Core/DaemonFreshness.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "app/Models/SettingsModels.hpp"
#include "app/Models/UUID.hpp"
#include "app/Services/DaemonPing.hpp"
#include "app/Services/DaemonServiceProtocol.hpp"
#include "app/Services/DaemonUpdater.hpp"
#include "app/Services/XPCDaemonClient.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/UserDefaults.hpp"

namespace quorrin {

struct AppStateDependencies {
    using Alerts = std::vector<SecurityAlert>;
    using Zones = std::vector<SensitiveZone>;
    using Rules = std::vector<Rule>;
    using Client = std::shared_ptr<const XPCDaemonClient>;
    using PingResult = XPCDaemonClient::Result<DaemonPing>;

    // --- Stores, notifications, registration and restart ---
    std::function<Zones()> zones;
    std::function<Rules()> rules;
    std::function<Alerts(Alerts)> mergeAlertHistory;
    std::function<Alerts(Alerts)> applyAlertStatuses;
    std::function<void(const Alerts&, const AppSettings&)> dispatchNotifications;
    // Optional: asked once, in a later turn of the main thread, after the state's creation.
    std::function<void()> requestNotificationPermission;
    // Tells the user, by a notification, that Protection is interrupted since that instant
    // (seconds since 1970): nothing is blocked until the root program answers again.
    std::function<void(double since)> noticeProtectionInterrupted;
    // One ping of the daemon through `client` (15-second time-out).
    std::function<void(Client client, std::function<void(PingResult)> done)> ping;
    bool startsAutoRefresh = true;
    // A change of the rules or the zones: the list after it, or the French description of
    // why it was not made (the stored list is then unchanged).
    template <typename List>
    using Changed = std::expected<List, std::string>;
    std::function<Changed<Rules>(const UUID&)> toggleRule;
    std::function<Changed<Rules>(const Rule&)> addRule;
    std::function<Changed<Rules>(const UUID&)> removeRule;
    std::function<Changed<Zones>(const SensitiveZone&)> addZone;
    std::function<Changed<Zones>(const UUID&)> removeZone;
    std::function<Changed<Zones>(const UUID&, SensitiveZone::Monitoring)> updateZoneMonitoring;
    std::function<void(SecurityAlert::Status, const std::vector<UUID>&)> saveAlertStatus;
    // This run is the first since the app's build changed.
    bool buildChangedSinceLastLaunch = false;
    // Unregisters, then registers the daemon's launch agent.
    std::function<void(std::function<void()> done)> reRegisterDaemon;
    // Registers the daemon's launch agent again without stopping the daemon that answers.
    std::function<void(std::function<void()> done)> registerDaemon;
    std::function<bool()> serviceDefinitionIsCurrent;
    // Whether the daemon's autostart entry is registered (the user enabled the background
    // service); nothing when the app cannot tell.
    std::function<std::optional<bool>()> daemonRegistered;
    // Pings until a daemon process other than `previousPID` answers (20-second time-out).
    std::function<void(Client client, std::optional<std::int64_t> previousPID,
                       std::function<void(std::optional<DaemonPing>)> done)>
        waitForDaemon;
    std::function<bool(const DaemonServiceProtocol&)> managesRealDaemon;

    // --- Daemon services and the history ---
    // The real daemon service, used when the state is created without one.
    std::function<std::shared_ptr<DaemonServiceProtocol>()> makeService;
    // A new daemon client (the state keeps one for pings, restarts and history clearing).
    std::function<Client()> makeClient;
    // The demonstration services (MockDaemonService, XPCDaemonServiceStub).
    std::function<bool(const DaemonServiceProtocol&)> isDemonstrationService;
    // The real daemon service (XPCDaemonService).
    std::function<bool(const DaemonServiceProtocol&)> isXPCDaemonService;
    // Whether a ping comes from this app's current daemon; nothing when the app cannot judge.
    std::function<std::optional<DaemonFreshness>(const DaemonPing&)> freshness;
    // Restarts the agent through launchd and waits for a new process (20-second time-out).
    std::function<void(Client client, std::optional<std::int64_t> previousPID,
                       std::function<void(DaemonUpdater::Outcome)> done)>
        restartDaemon;
    // Asks the daemon to forget its journal (15-second time-out).
    std::function<void(Client client, std::function<void(XPCDaemonClient::Result<bool>)> done)> clearDaemonHistory;
    // Empties and saves the stored alert history and the status ledger, both attempted;
    // true when both files were written.
    std::function<bool()> clearStoredAlerts;

    // --- Platform seams ---
    // The main thread: posted tasks and the refresh timer.
    std::shared_ptr<Scheduler> mainThread;
    // Runs blocking work (daemon-service calls) off the main thread.
    std::function<void(std::function<void()>)> background;
    // Wall clock, seconds since 1970.
    std::function<double()> now;
    // The user defaults of "Quorrin.hasOnboarded" and "Quorrin.protectionMode".
    std::shared_ptr<UserDefaults> defaults;
    std::function<AppSettings()> loadSettings;
    std::function<void(const AppSettings&)> saveSettings;
    // The Protection settings file: "enabled" and "ask". A setter answers whether the
    // value was written.
    std::function<bool()> protectionEnabled;
    std::function<bool(bool)> setProtectionEnabled;
    std::function<std::optional<bool>()> protectionAsk;
    std::function<bool(bool)> setProtectionAsk;

    // Built once per process, at the first call: the launch is recorded then.
    static const AppStateDependencies& live();
    // In-memory stores, defaults, settings and Protection file; no timer and no daemon
    // (pings and history clearing fail with no reply, a state created without a service
    // gets NoDaemonService); MockDaemonService and XPCDaemonServiceStub count as
    // demonstration services. Tasks go to the Qt main thread; blocking work runs inline.
    static AppStateDependencies inert();
};

}  // namespace quorrin

#pragma once
// The app-wide state: the one object that holds what the windows, the menu-bar item and the
// settings show, and the operations that change it. It lives on the main thread; every
// write of an observed member that changes its value emits changed() (an equal write is
// stored silently). Operations that run over several turns (a refresh, a rescan, a ping)
// gather their writes and emit changed() once at their end, and not at all when nothing
// differs; `isLoading` is announced by loadingChanged() alone. Its only ways out are the
// daemon service and AppStateDependencies, so it runs against demonstration data or in
// tests as well as against the real daemon.
//
// Asynchronous operations return at once; their optional `done` runs on the main thread
// when the operation is over. Blocking daemon-service calls run through
// dependencies.background and come back through dependencies.mainThread.
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Shared/Core/DaemonFreshness.hpp"
#include "Shared/Core/FullDiskAccessProbe.hpp"
#include "Shared/Scan/ScanState.hpp"
#include "app/AppState/ActivityRequest.hpp"
#include "app/AppState/AlertGroup.hpp"
#include "app/AppState/AppStateDependencies.hpp"
#include "app/AppState/IncompleteScan.hpp"
#include "app/AppState/ProtectionHealth.hpp"
#include "app/AppState/SettingsCategory.hpp"
#include "app/AppState/SidebarSection.hpp"
#include "app/Models/AIApp.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "app/Models/ProtectionMode.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "app/Models/SettingsModels.hpp"
#include "app/Services/DaemonPing.hpp"
#include "app/Services/DaemonServiceProtocol.hpp"
#include "app/Services/DaemonStatus.hpp"
#include "app/Services/MissedAnswers.hpp"
#include "platform/core/Clock.hpp"

namespace quorrin {

class AppState : public QObject {
    Q_OBJECT
public:
    // The answer of clearHistory() when the history could not be cleared, or only partly.
    struct HistoryClearProblem {
        std::string message;  // for the user, in the user's language
        bool isPartial = false;  // the events were cleared but not the stored alerts
        bool operator==(const HistoryClearProblem&) const = default;
    };

    // `service` null: the real daemon service (dependencies.makeService).
    AppState(std::shared_ptr<DaemonServiceProtocol> service, AppStateDependencies dependencies,
             QObject* parent = nullptr);
    // A detached state on the inert dependencies and no daemon, starting empty.
    AppState();
    explicit AppState(AppSettings settings);
    ~AppState() override;

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // --- Protection mode ---
    ProtectionMode protectionMode() const { return protectionMode_; }
    // Switches the mode: user default, settings file (read back), stop request, first "ask".
    void setProtectionMode(ProtectionMode mode);
    bool protectionSaveFailed() const { return protectionSaveFailed_; }
    std::optional<double> protectionStopRequestedAt() const { return protectionStopRequestedAt_; }
    bool isBlocking() const { return protectionMode_ == ProtectionMode::protection; }
    ProtectionHealth protectionHealth() const;
    // A ping settles a requested stop when it shows the blocking is over, or when more than
    // 150 seconds have passed since the request.
    static bool stopSettled(const DaemonPing& ping, double askedAt, double now);

    // --- Navigation ---
    SidebarSection selectedSection() const { return selectedSection_; }
    void setSelectedSection(SidebarSection section);
    const std::optional<ActivityRequest>& activityRequest() const { return activityRequest_; }
    void setActivityRequest(std::optional<ActivityRequest> request);
    const std::optional<SettingsCategory>& settingsRequest() const { return settingsRequest_; }
    void setSettingsRequest(std::optional<SettingsCategory> request);

    // --- Data ---
    const std::vector<AIApp>& aiApps() const { return aiApps_; }
    const std::vector<ActivityEvent>& recentEvents() const { return recentEvents_; }
    const std::vector<SensitiveZone>& sensitiveZones() const { return sensitiveZones_; }
    const std::vector<SecurityAlert>& alerts() const { return alerts_; }
    const std::vector<Rule>& rules() const { return rules_; }
    const AppSettings& settings() const { return settings_; }
    // Saves the settings when they differ from the current ones.
    void setSettings(AppSettings settings);
    const std::map<ScanSource, ScanState>& scanStates() const { return scanStates_; }

    // Direct writes of the lists, for previews and tests of other components; the app
    // fills them through refresh() and the operations below.
    void setAIApps(std::vector<AIApp> apps);
    void setRecentEvents(std::vector<ActivityEvent> events);
    void setSensitiveZones(std::vector<SensitiveZone> zones);
    void setRules(std::vector<Rule> rules);
    void setAlerts(std::vector<SecurityAlert> alerts);
    void setScanStates(std::map<ScanSource, ScanState> states);

    // --- Daemon ---
    bool daemonRunning() const { return daemonRunning_; }
    DaemonStatus daemonStatus() const { return daemonStatus_; }
    const std::string& serviceID() const { return serviceID_; }
    std::optional<double> lastSnapshotAt() const { return lastSnapshotAt_; }
    // A snapshot of the daemon (alerts included) has been taken in; a rescan of the apps
    // alone does not count.
    bool hasSnapshot() const { return hasSnapshot_; }
    // The lists come from a reading: the daemon answered once (a snapshot or a rescan), or
    // they are the demonstration's or were written directly. Until then an empty list means
    // that nothing was looked at, not that nothing was found.
    bool hasReading() const { return hasReading_; }
    bool isLoading() const { return isLoading_; }
    bool hasLoadedOnce() const { return hasLoadedOnce_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    FullDiskAccessStatus fdaStatus() const { return fdaStatus_; }
    const std::optional<DaemonPing>& daemonPing() const { return daemonPing_; }
    std::optional<DaemonFreshness> daemonFreshness() const { return daemonFreshness_; }
    // The user has not enabled the background service (skipped in the first-run wizard, or
    // unregistered since): its autostart entry is not registered and no daemon answers.
    // Nothing is observed, and that is a choice with its action, not a failure.
    bool daemonNotEnabled() const;
    bool isRestartingDaemon() const { return isRestartingDaemon_; }
    // Reads the Protection settings file's "ask" again (after a screen changed it).
    void reloadProtectionAsk();
    const std::optional<std::string>& daemonRestartProblem() const { return daemonRestartProblem_; }
    DaemonServiceProtocol& service() const { return *service_; }

    // --- Onboarding ---
    bool hasOnboarded() const { return hasOnboarded_; }
    // Every write, even an unchanged one, stores the user default "Quorrin.hasOnboarded".
    void setHasOnboarded(bool value);
    void completeOnboarding() { setHasOnboarded(true); }
    void resetOnboarding() { setHasOnboarded(false); }

    // --- Operations ---
    // One full pass: status, snapshot, status again, ping. Never fails.
    void refresh(std::function<void()> done = {});
    // Pings the daemon and applies the answer with its self-repair decisions.
    void refreshFullDiskAccess(std::function<void()> done = {});
    // Restarts the daemon through launchd and waits for the new one (no-op while restarting).
    void restartDaemon(std::function<void()> done = {});
    // Registers the daemon's launch agent (which starts it), waits for it to answer, then
    // reads it.
    void enableDaemon(std::function<void()> done = {});
    // Re-registers the launch agent and waits for the new daemon (no-op while restarting).
    void applyNewServiceDefinition(std::function<void()> done = {});

    // Selects the activity screen on the alert's group.
    void openAlert(const UUID& id);
    void rescanAIApps();
    void updateAlertStatus(const UUID& id, SecurityAlert::Status status);
    void updateAlertStatus(const std::vector<UUID>& ids, SecurityAlert::Status status);
    // Changes of the stored rules and zones: nothing once saved, else the French description
    // of why the change was not made (the lists then stay as stored).
    std::optional<std::string> toggleRule(const UUID& id);
    std::optional<std::string> addRule(const Rule& rule);
    std::optional<std::string> removeRule(const UUID& id);
    std::optional<std::string> addZone(const SensitiveZone& zone);
    std::optional<std::string> removeZone(const UUID& id);
    std::optional<std::string> updateZoneMonitoring(const UUID& id, SensitiveZone::Monitoring level);
    // Nothing on success.
    void clearHistory(std::function<void(std::optional<HistoryClearProblem>)> done);

    // --- Derived values ---
    // Computed at the first read after the list they come from changed, then kept; a
    // reference stays good until that list changes again.
    // Critical alerts still new or under review, in order.
    const std::vector<SecurityAlert>& criticalAlerts() const;
    // Alerts still new or under review, in order.
    const std::vector<SecurityAlert>& unresolvedAlerts() const;
    const std::vector<AlertGroup>& alertGroups() const;
    const std::vector<AIApp>& activeAIApps() const;
    // Complete when the last snapshot had no entry for the source.
    ScanState scanState(ScanSource source) const;
    const std::vector<IncompleteScan>& incompleteScans() const;
    const std::vector<IncompleteScan>& systemLimitScans() const;
    int mcpServersCount() const;
    int activeRulesCount() const;
    // The severity of the alert `event` gave, when it gave one (the kind of change and the
    // active rules decide it, and may raise or lower it from the event's own).
    std::optional<DSStatusKind> alertSeverity(const ActivityEvent& event) const;
    // The one severity every screen shows for an event: its alert's when it gave one, else
    // its own.
    DSStatusKind shownSeverity(const ActivityEvent& event) const;
    // `recentEvents()`, each with the severity the screens show for it; the recorded
    // severity stays in `recentEvents()` (details, exports).
    const std::vector<ActivityEvent>& shownEvents() const;
    int monitoredZonesCount() const;

signals:
    // After a change of an observed member other than isLoading; once for all the changes
    // of a refresh, a rescan or a ping.
    void changed();
    // After isLoading changed.
    void loadingChanged();

private:
    // The writes of one operation that spans several turns of the main thread.
    struct Pass {
        bool changed = false;
    };
    // While alive, changed writes mark `pass` instead of emitting changed().
    class Gathering {
    public:
        Gathering(AppState& state, Pass& pass) : state_(state), previous_(state.gathering_) { state.gathering_ = &pass; }
        ~Gathering() { state_.gathering_ = previous_; }
        Gathering(const Gathering&) = delete;
        Gathering& operator=(const Gathering&) = delete;

    private:
        AppState& state_;
        Pass* previous_;
    };
    // Emits changed() once when the pass changed anything.
    void announce(Pass& pass);
    void noteChange();
    void setLoading(bool loading);

    // Stores `value` and emits changed() when it differs from the stored one.
    template <typename T, typename U>
    bool assign(T& field, U&& value);
    // Drops the derived values that come from `field`.
    void forgetDerived(const void* field);
    // Takes the list a store change gives, or on failure the stored list again, and
    // returns the failure.
    template <typename List>
    std::optional<std::string> keepChange(List& field, std::expected<List, std::string> changed,
                                          const std::function<List()>& stored);

    // Runs `work` through dependencies.background and hands its result to `then` on the
    // main thread, unless the state is gone by then.
    template <typename Result>
    void offMain(std::function<Result()> work, std::function<void(Result)> then);
    // Starts `task` in a later turn of the main thread, unless the state is gone by then.
    void onMain(std::function<void()> task);

    bool persistsAlerts() const;
    std::vector<IncompleteScan> allIncompleteScans() const;

    void startAutoRefresh();
    void applyStatus(DaemonStatus status);
    void applySnapshot(DaemonServiceResult<DaemonSnapshot> result);
    // The ping of refreshFullDiskAccess, its writes gathered into `pass`.
    void pingDaemon(std::shared_ptr<Pass> pass, std::function<void()> done);

    void retryProtectionSave();
    // Writes the whole intended Protection state; false when any part of it is not on disk.
    bool saveProtectionState(bool on);
    void settleProtectionStop(const DaemonPing& ping);

    void applyDaemonPing(const DaemonPing& ping);
    // In Protection mode, an interruption the daemon reports is notified once.
    void noticeInterruption(const DaemonPing& ping);
    void reRegisterAfterUpdateOnce();
    bool applyNewServiceDefinitionOnce();
    void restartOutdatedDaemonOnce();
    std::optional<std::int64_t> previousDaemonPID() const;
    // The end of a restart or re-registration: a refresh unless one is running, then the
    // flag goes down.
    void finishRestart(std::function<void()> done);

    void updateAlertStatusStep(std::vector<UUID> ids, std::size_t next, SecurityAlert::Status status);

    ProtectionMode protectionMode_ = ProtectionMode::observation;
    bool protectionSaveFailed_ = false;
    std::optional<double> protectionStopRequestedAt_;
    // When Protection was last switched on, until a ping counts its protected zones: a
    // ping from before the switch still counts none.
    std::optional<double> protectionStartRequestedAt_;
    std::optional<double> interruptionNoticed_;  // the interruption last notified, by its start
    SidebarSection selectedSection_ = SidebarSection::dashboard;
    std::optional<ActivityRequest> activityRequest_;
    std::optional<SettingsCategory> settingsRequest_;
    std::vector<AIApp> aiApps_;
    std::vector<ActivityEvent> recentEvents_;
    std::vector<SensitiveZone> sensitiveZones_;
    std::vector<SecurityAlert> alerts_;
    std::vector<Rule> rules_;
    AppSettings settings_;
    bool daemonRunning_ = true;
    DaemonStatus daemonStatus_ = DaemonStatus::mock;
    // The Protection settings file's "ask" (absent: ask), as last read.
    bool protectionAsks_ = true;
    std::optional<bool> daemonRegistered_;
    std::string serviceID_ = "Mock";
    std::optional<double> lastSnapshotAt_;
    bool hasSnapshot_ = false;
    bool hasReading_ = false;
    bool isLoading_ = false;
    bool hasLoadedOnce_ = false;
    std::optional<std::string> lastError_;
    FullDiskAccessStatus fdaStatus_ = FullDiskAccessStatus::undetermined;
    AppStateDependencies::Client fdaClient_;
    std::optional<DaemonPing> daemonPing_;
    std::optional<DaemonFreshness> daemonFreshness_;
    bool isRestartingDaemon_ = false;
    std::optional<std::string> daemonRestartProblem_;
    bool automaticRestartDone_ = false;
    bool reRegistrationDone_ = false;
    int failedPingsAfterUpdate_ = 0;
    MissedAnswers pingMisses_;
    std::map<ScanSource, ScanState> scanStates_;
    bool hasOnboarded_ = false;
    std::optional<double> historyClearedAt_;
    Pass* gathering_ = nullptr;
    // Derived values; empty until read after a change of their source.
    struct Derived {
        std::optional<std::vector<SecurityAlert>> criticalAlerts;
        std::optional<std::vector<SecurityAlert>> unresolvedAlerts;
        std::optional<std::vector<AlertGroup>> alertGroups;
        std::optional<std::vector<AIApp>> activeAIApps;
        std::optional<int> mcpServersCount;
        std::optional<std::vector<IncompleteScan>> incompleteScans;
        std::optional<std::vector<IncompleteScan>> systemLimitScans;
        std::optional<int> activeRulesCount;
        std::optional<std::unordered_map<UUID, DSStatusKind>> alertSeverities;
        std::optional<std::vector<ActivityEvent>> shownEvents;
    };
    mutable Derived derived_;
    std::shared_ptr<DaemonServiceProtocol> service_;
    std::shared_ptr<Timer> autoRefreshTimer_;
    static constexpr double autoRefreshInterval_ = 10;
    AppStateDependencies dependencies_;
    // Held by the state only; tasks posted to the main thread check it before running.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorrin

/*
 * Holds the state the app's screens show and keeps it in step with the daemon, the stored rules
 * and zones, and the user's choices. Field writes mainly go through assign(), which compares,
 * stores, drops the cached values derived from the field and notes a change; a pass gathers many
 * such writes into one signal. Service calls run through offMain() and come back on the main
 * thread, where the result is dropped if the object is gone. A refresh asks for the status, the
 * snapshot, the status again and then a ping, whose answer also drives the daemon's one-time
 * repairs.
 */
#include "app/AppState/AppState.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "app/MockData/MockData.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/EventAlertEngine.hpp"

namespace quorrin {

namespace {
constexpr const char* kHasOnboardedKey = "Quorrin.hasOnboarded";
constexpr const char* kProtectionModeKey = "Quorrin.protectionMode";
// Longest time a switch-off stays pending while the daemon still reports protected zones; see
// stopSettled().
constexpr double kStopSettleSeconds = 150;
// How long after switching Protection on a count of no protected zone is taken for rules
// not yet rebuilt rather than for the absence of a folder at the Bloquer level.
constexpr double kStartSettleSeconds = 20;

// The French sentences below are handed to Localized as they stand, so rewording one here also
// changes what is looked up.
constexpr const char* kNoAnswerAfterRestart = "Le service en arrière-plan n'a pas répondu après le redémarrage.";
constexpr const char* kStillOutdatedAfterRestart =
    "Le service en arrière-plan a redémarré, mais il exécute encore une version plus ancienne que l'app.";
constexpr const char* kLaunchctlRefused = "Le système a refusé le redémarrage : %@";
constexpr const char* kClearUnsupported =
    "Le service en arrière-plan n'est pas encore à jour : il ne sait pas effacer l'historique. Rien n'a été "
    "effacé. Relancez Quorrin, puis réessayez.";
constexpr const char* kClearFailed =
    "Le service en arrière-plan n'a pas pu effacer l'historique. Rien n'a été effacé : vérifiez qu'il est actif, "
    "puis réessayez.";
constexpr const char* kClearPartial =
    "Les événements sont effacés, mais une partie des alertes enregistrées n'a pas pu l'être (fichier non "
    "modifiable). Réessayez.";

// AlertGroup::grouping() puts groups of these same two statuses first. Change both places
// together, or the unresolved lists and the order of the groups will disagree.
bool isOpen(SecurityAlert::Status status) {
    return status == SecurityAlert::Status::new_ || status == SecurityAlert::Status::reviewing;
}
}  // namespace

// --- Creation ---

AppState::AppState(std::shared_ptr<DaemonServiceProtocol> service, AppStateDependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
    // The stored protection state decides the mode at start, not the kProtectionModeKey default,
    // which this code writes but does not read back.
    protectionMode_ = dependencies_.protectionEnabled() ? ProtectionMode::protection : ProtectionMode::observation;
    settings_ = dependencies_.loadSettings();
    fdaClient_ = dependencies_.makeClient();
    hasOnboarded_ = dependencies_.defaults->boolean(kHasOnboardedKey).value_or(false);

    // A null service means the one the dependencies make. It has to be in place before the
    // demonstration test below, which decides what the fields start with.
    service_ = service ? std::move(service) : dependencies_.makeService();
    serviceID_ = service_->identifier();
    if (dependencies_.isDemonstrationService(*service_)) {
        aiApps_ = MockData::aiApps();
        recentEvents_ = MockData::recentEvents();
        alerts_ = MockData::alerts();
        // The sample data counts as a finished load and a real reading, so nothing waits for a
        // daemon. The other branch starts empty, in the connecting state.
        hasLoadedOnce_ = true;
        hasReading_ = true;
    } else {
        aiApps_.clear();
        recentEvents_.clear();
        alerts_.clear();
        daemonStatus_ = DaemonStatus::connecting;
    }
    sensitiveZones_ = dependencies_.zones();
    rules_ = dependencies_.rules();
    // An ask setting that was never stored counts as asking, here and in reloadProtectionAsk().
    if (dependencies_.protectionAsk) protectionAsks_ = dependencies_.protectionAsk().value_or(true);

    if (dependencies_.startsAutoRefresh) startAutoRefresh();
    // Before the first-run wizard the user has not been asked: its notifications step asks.
    if (dependencies_.requestNotificationPermission && hasOnboarded_) onMain(dependencies_.requestNotificationPermission);
}

AppState::AppState() : AppState(nullptr, AppStateDependencies::inert()) {}

AppState::AppState(AppSettings settings) : AppState() { settings_ = std::move(settings); }

AppState::~AppState() {
    // The timer goes first so that no new tick is queued. Dropping alive_ then makes the weak
    // copies held by pending callbacks expire, and they return without touching `this`.
    if (autoRefreshTimer_) autoRefreshTimer_->cancel();
    autoRefreshTimer_.reset();
    alive_.reset();
}

// --- Plumbing ---

template <typename T, typename U>
bool AppState::assign(T& field, U&& value) {
    // An equal value returns false and announces nothing. Otherwise the order matters: the field
    // is stored and its derived values are dropped before the change is noted, because a listener
    // may read a derived list at once. The field is recognised by its address, so pass the member
    // itself and not a copy.
    if (field == value) return false;
    field = std::forward<U>(value);
    forgetDerived(&field);
    noteChange();
    return true;
}

template <typename List>
std::optional<std::string> AppState::keepChange(List& field, std::expected<List, std::string> changed,
                                                const std::function<List()>& stored) {
    // `changed` is the outcome of a store operation that has already run. On failure the field is
    // read again from the store, so the screen shows what is really kept, and the error text is
    // returned; nullopt means success.
    if (!changed) {
        assign(field, stored());
        return changed.error();
    }
    assign(field, std::move(*changed));
    return std::nullopt;
}

void AppState::noteChange() {
    // While a pass is being gathered only its flag is raised, however many fields change. Outside
    // one, each change emits its own signal.
    if (gathering_)
        gathering_->changed = true;
    else
        emit changed();
}

void AppState::announce(Pass& pass) {
    if (!pass.changed) return;
    // Lowered before noting, so the same writes are not announced twice. Going through
    // noteChange() lets a pass that is open around this one take the change over.
    pass.changed = false;
    noteChange();
}

void AppState::setLoading(bool loading) {
    // Has its own signal and bypasses assign(), so the spinner appears at once instead of waiting
    // for the end of the pass.
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit loadingChanged();
}

// Drops the cached values built from the given field. A new derived value needs a line under every
// field it reads, or it will stay stale after that field changes.
void AppState::forgetDerived(const void* field) {
    if (field == &alerts_) {
        derived_.criticalAlerts.reset();
        derived_.unresolvedAlerts.reset();
        derived_.alertGroups.reset();
        derived_.alertSeverities.reset();
        // Shown events take their severity from the alerts, so they depend on alerts_ as well as
        // on recentEvents_.
        derived_.shownEvents.reset();
    } else if (field == &recentEvents_) {
        derived_.shownEvents.reset();
    } else if (field == &aiApps_) {
        derived_.activeAIApps.reset();
        derived_.mcpServersCount.reset();
    } else if (field == &scanStates_) {
        derived_.incompleteScans.reset();
        derived_.systemLimitScans.reset();
    } else if (field == &rules_) {
        derived_.activeRulesCount.reset();
    }
}

template <typename Result>
void AppState::offMain(std::function<Result()> work, std::function<void(Result)> then) {
    // `work` may run on another thread, so it should capture what it needs, such as the service
    // pointer, and leave this object alone. `then` runs on the main thread and only while the
    // object lives, so it may use `this`. The scheduler is captured by shared pointer because the
    // work can outlast the state.
    std::weak_ptr<int> alive = alive_;
    std::shared_ptr<Scheduler> main = dependencies_.mainThread;
    dependencies_.background([work = std::move(work), then = std::move(then), alive, main]() mutable {
        // Held by a shared pointer so that the closure can be copied even when the result itself
        // cannot; it is moved out once.
        auto result = std::make_shared<Result>(work());
        main->async([then = std::move(then), alive, result]() {
            if (alive.lock()) then(std::move(*result));
        });
    });
}

void AppState::onMain(std::function<void()> task) {
    // Queues the task instead of running it in place. A task whose state has gone by the time its
    // turn comes is skipped.
    std::weak_ptr<int> alive = alive_;
    dependencies_.mainThread->async([alive, task = std::move(task)]() {
        if (alive.lock()) task();
    });
}

// False for a demonstration service: applySnapshot() then neither filters its alerts by the
// clearing time nor merges them with the stored history, and clearHistory() empties only the lists
// in memory.
bool AppState::persistsAlerts() const { return !dependencies_.isDemonstrationService(*service_); }

// --- Writes from the screens ---

void AppState::setSelectedSection(SidebarSection section) { assign(selectedSection_, section); }
void AppState::setActivityRequest(std::optional<ActivityRequest> request) { assign(activityRequest_, std::move(request)); }
void AppState::setSettingsRequest(std::optional<SettingsCategory> request) { assign(settingsRequest_, request); }

void AppState::setSettings(AppSettings settings) {
    // Saved only when something differs, so setting equal settings writes nothing.
    if (assign(settings_, std::move(settings))) dependencies_.saveSettings(settings_);
}

void AppState::setHasOnboarded(bool value) {
    assign(hasOnboarded_, value);
    // Written even when the field already holds the value, unlike the settings above.
    dependencies_.defaults->set(kHasOnboardedKey, PlistValue(value));
}

void AppState::setAIApps(std::vector<AIApp> apps) {
    assign(hasReading_, true);
    assign(aiApps_, std::move(apps));
}
void AppState::setRecentEvents(std::vector<ActivityEvent> events) {
    assign(hasReading_, true);
    assign(recentEvents_, std::move(events));
}
void AppState::setSensitiveZones(std::vector<SensitiveZone> zones) { assign(sensitiveZones_, std::move(zones)); }
void AppState::setRules(std::vector<Rule> rules) { assign(rules_, std::move(rules)); }
void AppState::setAlerts(std::vector<SecurityAlert> alerts) { assign(alerts_, std::move(alerts)); }
void AppState::setScanStates(std::map<ScanSource, ScanState> states) { assign(scanStates_, std::move(states)); }

// --- Refresh loop ---

void AppState::startAutoRefresh() {
    // A second call replaces the timer, so two never tick side by side.
    if (autoRefreshTimer_) autoRefreshTimer_->cancel();
    std::weak_ptr<int> alive = alive_;
    const Seconds period(autoRefreshInterval_);
    autoRefreshTimer_ = dependencies_.mainThread->every(period, period, [this, alive]() {
        if (!alive.lock()) return;
        // The flags are tested when the queued task runs, not when the timer fires. A tick that
        // meets a running pass or a daemon restart is dropped, not postponed; the next period
        // tries again.
        onMain([this]() {
            if (!isLoading_ && !isRestartingDaemon_) refresh();
        });
    });
}

void AppState::applyStatus(DaemonStatus status) {
    // Registration is read again along with each status, because daemonNotEnabled() judges the two
    // together.
    if (dependencies_.daemonRegistered) assign(daemonRegistered_, dependencies_.daemonRegistered());
    assign(daemonStatus_, status);
    assign(daemonRunning_, isHealthy(status));
}

void AppState::reloadProtectionAsk() {
    if (dependencies_.protectionAsk) assign(protectionAsks_, dependencies_.protectionAsk().value_or(true));
}

bool AppState::daemonNotEnabled() const {
    // Both are needed: a daemon that is merely still connecting, or that runs although it is not
    // registered, is not reported as not enabled.
    return daemonRegistered_ == false &&
           (daemonStatus_ == DaemonStatus::error || daemonStatus_ == DaemonStatus::stopped);
}

void AppState::enableDaemon(std::function<void()> done) {
    std::weak_ptr<int> alive = alive_;
    dependencies_.registerDaemon([this, alive, done]() {
        if (!alive.lock()) return;
        // No earlier process has to be told apart here, hence no PID. The ping itself is ignored,
        // because the refresh that follows asks for its own.
        dependencies_.waitForDaemon(fdaClient_, std::nullopt, [this, alive, done](std::optional<DaemonPing>) {
            if (!alive.lock()) return;
            refresh(done);
        });
    });
}

// The pass's writes are gathered and announced together at its end, while isLoading is
// still true: screens see the new data with the spinner, then the spinner goes.
void AppState::refresh(std::function<void()> done) {
    // The pass is shared by all the steps below, but each step opens its own Gathering. Between
    // steps the main thread runs other tasks, and their changes must be announced on their own
    // rather than be held until this pass ends.
    auto pass = std::make_shared<Pass>();
    setLoading(true);
    {
        Gathering gathering(*this, *pass);
        assign(lastError_, std::optional<std::string>{});
        // A protection choice that could not be saved is tried again at the start of every
        // refresh.
        retryProtectionSave();
        reloadProtectionAsk();
    }

    // The copy keeps the service alive for the background calls, even if this object goes away
    // meanwhile.
    auto service = service_;
    offMain<DaemonStatus>([service]() { return service->status(); }, [this, service, done, pass](DaemonStatus status) {
        {
            Gathering gathering(*this, *pass);
            applyStatus(status);
        }
        offMain<DaemonServiceResult<DaemonSnapshot>>(
            [service]() { return service->loadSnapshot(); },
            [this, service, done, pass](DaemonServiceResult<DaemonSnapshot> result) {
                {
                    Gathering gathering(*this, *pass);
                    applySnapshot(std::move(result));
                }
                // Asked a second time so that the pass ends with the status as it stands after the
                // load, not as it was before it.
                offMain<DaemonStatus>([service]() { return service->status(); }, [this, done, pass](DaemonStatus status) {
                    {
                        Gathering gathering(*this, *pass);
                        applyStatus(status);
                    }
                    pingDaemon(pass, [this, done, pass]() {
                        announce(*pass);
                        setLoading(false);
                        // Called last, when the data is announced and isLoading_ is false, so the
                        // caller may start another pass from here.
                        if (done) done();
                    });
                });
            });
    });
}

void AppState::applySnapshot(DaemonServiceResult<DaemonSnapshot> result) {
    if (!result) {
        // Nothing is touched, not even lastError_: the lists and the time of the last snapshot
        // stay as they were.
        if (result.error().isBusy()) return;  // the daemon is still working: keep the last reading
        assign(lastError_, std::optional<std::string>(result.error().description()));
        // A failed first load still ends the waiting. hasReading_ and hasSnapshot_ are left alone,
        // which tells a failure from data that arrived.
        assign(hasLoadedOnce_, true);
        return;
    }
    DaemonSnapshot& snapshot = *result;
    assign(aiApps_, std::move(snapshot.aiApps));

    // With no clearing, minus infinity lets every ordinary time through. After a clearing at 100,
    // an item stamped 100 is dropped and one stamped 100.5 is kept, so a snapshot that still holds
    // older items cannot bring them back.
    const double cutOff = historyClearedAt_.value_or(-std::numeric_limits<double>::infinity());
    auto before = [cutOff](const auto& item) { return !(item.timestamp > cutOff); };
    std::erase_if(snapshot.events, before);
    assign(recentEvents_, std::move(snapshot.events));

    std::vector<SecurityAlert> alerts = std::move(snapshot.alerts);
    if (persistsAlerts()) {
        // Filtered before the merge, so cleared alerts are not handed to the stored history again.
        std::erase_if(alerts, before);
        alerts = dependencies_.mergeAlertHistory(std::move(alerts));
    }
    // Applied after the merge, so that alerts added from the history go through it too.
    assign(alerts_, dependencies_.applyAlertStatuses(std::move(alerts)));

    assign(lastSnapshotAt_, std::optional<double>(snapshot.snapshotDate));
    assign(hasSnapshot_, true);
    assign(hasReading_, true);
    assign(scanStates_, std::move(snapshot.scanStates));
    // Zones and rules come from the app's own stores, not from the snapshot.
    assign(sensitiveZones_, dependencies_.zones());
    assign(rules_, dependencies_.rules());
    // Comes after alerts_ is assigned, so notifications are decided on the merged alerts with
    // their statuses applied.
    dependencies_.dispatchNotifications(alerts_, settings_);
    assign(hasLoadedOnce_, true);
}

// --- Protection mode and health ---

void AppState::setProtectionMode(ProtectionMode mode) {
    // Choosing the current mode again must not restart the settling times set below.
    if (mode == protectionMode_) return;
    const ProtectionMode previous = protectionMode_;
    assign(protectionMode_, mode);

    const bool on = mode == ProtectionMode::protection;
    dependencies_.defaults->set(kProtectionModeKey, PlistValue(std::string(rawValue(mode))));
    // A failed save does not undo the choice: the mode stays as chosen and the flag makes
    // refresh() try again.
    assign(protectionSaveFailed_, !saveProtectionState(on));
    // Only a switch from protection to observation leaves a stop pending; any other change clears
    // a pending one.
    if (previous == ProtectionMode::protection && mode == ProtectionMode::observation)
        assign(protectionStopRequestedAt_, std::optional<double>(dependencies_.now()));
    else
        assign(protectionStopRequestedAt_, std::optional<double>{});
    protectionStartRequestedAt_ = on ? std::optional<double>(dependencies_.now()) : std::nullopt;
}

bool AppState::saveProtectionState(bool on) {
    // Turning Protection on writes the "ask" default first: the file never holds "enabled"
    // without "ask", which would make the extension refuse where the user expects a question.
    if (on && !dependencies_.protectionAsk().has_value()) {
        // The setting is read back after the write, and without it nothing is enabled. Switching
        // off skips this block, so a missing ask setting cannot hold up a stop.
        if (!dependencies_.setProtectionAsk(true) || !dependencies_.protectionAsk().has_value()) return false;
    }
    const bool written = dependencies_.setProtectionEnabled(on);
    // A write reported as done is not enough: the stored value must also read back as asked.
    return written && dependencies_.protectionEnabled() == on;
}

void AppState::retryProtectionSave() {
    if (!protectionSaveFailed_) return;
    // Saves the mode chosen now, which may differ from the one whose save failed.
    assign(protectionSaveFailed_, !saveProtectionState(isBlocking()));
}

void AppState::settleProtectionStop(const DaemonPing& ping) {
    if (protectionStopRequestedAt_ && stopSettled(ping, *protectionStopRequestedAt_, dependencies_.now()))
        assign(protectionStopRequestedAt_, std::optional<double>{});
}

// Tells whether protection can be taken as stopped. A daemon not known to be linked, or unable to
// report protection, gives nothing to wait for, so it counts as settled at once; so do protection
// reported as not applied and an applied state with zero zones. Otherwise time decides: asked at
// 1000 with 3 zones still reported, the stop is pending at 1150 and settled at 1151, since the
// comparison is strict.
bool AppState::stopSettled(const DaemonPing& ping, double askedAt, double now) {
    if (ping.endpointSecurityLinked != true) return true;
    if (!ping.hasCapability(DaemonPing::protectionStatusCapability)) return true;
    if (ping.protectionApplied == false) return true;
    if (ping.protectionApplied == true && ping.protectedZones == 0) return true;
    return now - askedAt > kStopSettleSeconds;
}

// Collects the facts and leaves the verdict to ProtectionHealth. Without a ping the daemon's facts
// keep their defaults. The result also depends on the clock: for protection switched on at 1000, a
// count of 0 zones at 1020 leaves `applied` unknown, while at 1021 the daemon's own answer stands.
// It is therefore computed on each call and not cached.
ProtectionHealth AppState::protectionHealth() const {
    ProtectionHealth::Facts facts;
    facts.chosen = isBlocking();
    facts.saved = !protectionSaveFailed_;
    facts.stopPending = protectionStopRequestedAt_.has_value();
    facts.serviceRunning = daemonStatus_ == DaemonStatus::running;
    facts.asks = protectionAsks_;
    if (daemonPing_) {
        facts.linked = daemonPing_->endpointSecurityLinked;
        facts.reportsProtection = daemonPing_->hasCapability(DaemonPing::protectionStatusCapability);
        facts.applied = daemonPing_->protectionApplied;
        facts.zones = daemonPing_->protectedZones;
        // Just switched on: no zone counted yet is the rules still on their way.
        if (facts.chosen && facts.zones == 0 && protectionStartRequestedAt_ &&
            dependencies_.now() - *protectionStartRequestedAt_ <= kStartSettleSeconds)
            facts.applied.reset();
    }
    return ProtectionHealth(facts);
}

// --- Daemon self-repair ---

void AppState::refreshFullDiskAccess(std::function<void()> done) {
    // A ping alone, without the status, the snapshot or the spinner; its writes are still
    // announced as one change.
    auto pass = std::make_shared<Pass>();
    pingDaemon(pass, [this, pass, done]() {
        announce(*pass);
        if (done) done();
    });
}

// Writes into the caller's pass and does not announce it, so the caller must do that in `done`,
// which runs whether the daemon answered or not.
void AppState::pingDaemon(std::shared_ptr<Pass> pass, std::function<void()> done) {
    std::weak_ptr<int> alive = alive_;
    dependencies_.ping(fdaClient_, [this, alive, pass, done](AppStateDependencies::PingResult result) {
        if (!alive.lock()) return;
        {
            Gathering gathering(*this, *pass);
            if (result) {
                pingMisses_.answered();
                // An answer starts the count again, so only failures since the last answer lead to
                // a new registration.
                failedPingsAfterUpdate_ = 0;
                applyDaemonPing(*result);
                // One repair at most per ping: when a new service definition is about to be
                // applied, the plain restart is left out.
                if (!applyNewServiceDefinitionOnce()) restartOutdatedDaemonOnce();
            } else if (!pingMisses_.letsPass(result.error(), daemonPing_.has_value())) {
                // A miss that pingMisses_ lets pass keeps the last reading. Past that, everything
                // learned from the ping is cleared together, so freshness and Full Disk Access do
                // not outlive the answer they came from.
                assign(fdaStatus_, FullDiskAccessStatus::undetermined);
                assign(daemonPing_, std::optional<DaemonPing>{});
                assign(daemonFreshness_, std::optional<DaemonFreshness>{});
                reRegisterAfterUpdateOnce();
            }
        }
        if (done) done();
    });
}

void AppState::applyDaemonPing(const DaemonPing& ping) {
    // Once zones are counted the start has settled. A later count of zero then shows at once, even
    // within the 20 seconds.
    if (ping.protectedZones.value_or(0) > 0) protectionStartRequestedAt_.reset();
    assign(fdaStatus_, ping.fdaStatus);
    assign(daemonPing_, std::optional<DaemonPing>(ping));
    settleProtectionStop(ping);
    noticeInterruption(ping);
    // Callers read daemonFreshness_ right after this method to choose a repair or to word a
    // problem, so it has to be updated before returning.
    assign(daemonFreshness_, dependencies_.freshness(ping));
}

void AppState::noticeInterruption(const DaemonPing& ping) {
    // Gives one notice per interruption, told apart by its start time: three pings that all carry
    // 500 give a single notice. When the interruption ends or protection is switched off the
    // memory is cleared, so 500 seen again afterwards is noticed again.
    const std::optional<double> since = isBlocking() ? ping.protectionInterruptedSince : std::nullopt;
    if (!since) {
        interruptionNoticed_.reset();
        return;
    }
    if (interruptionNoticed_ == since) return;
    interruptionNoticed_ = since;
    if (dependencies_.noticeProtectionInterrupted) dependencies_.noticeProtectionInterrupted(*since);
}

void AppState::reRegisterAfterUpdateOnce() {
    // Nothing is registered, stopped or restarted before the user agreed in the first-run
    // wizard: a daemon already running is left as it is until then.
    if (!hasOnboarded_) return;
    if (!dependencies_.buildChangedSinceLastLaunch || reRegistrationDone_ || !dependencies_.managesRealDaemon(*service_))
        return;
    // The first failure counts 1 and returns; the second one goes on.
    if (++failedPingsAfterUpdate_ < 2) return;
    // Set before the task is queued, so another ping arriving in between cannot queue a second
    // one. applyNewServiceDefinitionOnce() shares this flag, so only one of the two registers.
    reRegistrationDone_ = true;
    // Queued because the caller is still gathering its pass.
    onMain([this]() { dependencies_.reRegisterDaemon([]() {}); });
}

// Returns true when the work has been queued, which tells pingDaemon() to leave the plain restart
// out.
bool AppState::applyNewServiceDefinitionOnce() {
    if (!hasOnboarded_) return false;
    if (dependencies_.serviceDefinitionIsCurrent() || reRegistrationDone_ || isRestartingDaemon_ ||
        !dependencies_.managesRealDaemon(*service_))
        return false;
    reRegistrationDone_ = true;
    // Uses up the automatic restart as well, so a later ping does not restart the daemon on top of
    // this.
    automaticRestartDone_ = true;
    onMain([this]() { applyNewServiceDefinition(); });
    return true;
}

void AppState::restartOutdatedDaemonOnce() {
    if (!hasOnboarded_) return;
    // Freshness that is unknown is not a reason to restart. The flag also prevents a loop: a
    // daemon that is still outdated after the restart is reported by restartDaemon() and not
    // restarted again automatically.
    if (daemonFreshness_ != DaemonFreshness::outdated || automaticRestartDone_ || isRestartingDaemon_ ||
        !dependencies_.isXPCDaemonService(*service_))
        return;
    automaticRestartDone_ = true;
    onMain([this]() { restartDaemon(); });
}

std::optional<std::int64_t> AppState::previousDaemonPID() const {
    // There is no PID without a kept ping, for example after a run of misses has cleared it.
    if (!daemonPing_) return std::nullopt;
    return daemonPing_->pid;
}

void AppState::applyNewServiceDefinition(std::function<void()> done) {
    // While another restart runs, nothing is started, and `done` is called at once without waiting
    // for that restart.
    if (isRestartingDaemon_) {
        if (done) done();
        return;
    }
    if (daemonFreshness_ == DaemonFreshness::current) {
        // This build's daemon answers: the new definition is handed over and the daemon
        // keeps running (registering starts none while one answers).
        dependencies_.registerDaemon([done] {
            if (done) done();
        });
        return;
    }
    assign(isRestartingDaemon_, true);
    assign(daemonRestartProblem_, std::optional<std::string>{});
    // Read before registering again, because a ping arriving during the wait can replace
    // daemonPing_.
    const auto previousPID = previousDaemonPID();
    std::weak_ptr<int> alive = alive_;
    dependencies_.reRegisterDaemon([this, alive, previousPID, done]() {
        if (!alive.lock()) return;
        dependencies_.waitForDaemon(fdaClient_, previousPID, [this, alive, done](std::optional<DaemonPing> ping) {
            if (!alive.lock()) return;
            if (ping)
                applyDaemonPing(*ping);
            else
                assign(daemonRestartProblem_, std::optional<std::string>(Localized::string(kNoAnswerAfterRestart)));
            // Reached with or without an answer, so the restarting flag is lowered in both cases.
            finishRestart(done);
        });
    });
}

void AppState::finishRestart(std::function<void()> done) {
    // The flag stays up during the closing refresh. That pass pings the daemon, and a lowered flag
    // would let the ping queue another repair. If a pass is already running, no second one is
    // started and the restart ends at once.
    auto end = [this, done]() {
        assign(isRestartingDaemon_, false);
        if (done) done();
    };
    if (!isLoading_)
        refresh(end);
    else
        end();
}

void AppState::restartDaemon(std::function<void()> done) {
    if (isRestartingDaemon_) {
        if (done) done();
        return;
    }
    assign(isRestartingDaemon_, true);
    assign(daemonRestartProblem_, std::optional<std::string>{});
    std::weak_ptr<int> alive = alive_;
    dependencies_.restartDaemon(fdaClient_, previousDaemonPID(), [this, alive, done](DaemonUpdater::Outcome outcome) {
        if (!alive.lock()) return;
        using Case = DaemonUpdater::Outcome::Case;
        switch (outcome.kind) {
            case Case::restarted:
                // Applied before the test below, which needs the freshness of the daemon that has
                // just answered.
                if (outcome.ping) applyDaemonPing(*outcome.ping);
                if (daemonFreshness_ == DaemonFreshness::outdated)
                    assign(daemonRestartProblem_, std::optional<std::string>(Localized::string(kStillOutdatedAfterRestart)));
                break;
            case Case::launchctlFailed:
                assign(daemonRestartProblem_,
                       std::optional<std::string>(Localized::format(kLaunchctlRefused, {outcome.detail})));
                break;
            case Case::noAnswer:
                assign(daemonRestartProblem_, std::optional<std::string>(Localized::string(kNoAnswerAfterRestart)));
                break;
        }
        // All three outcomes end here; a failure has only left its text in daemonRestartProblem_.
        finishRestart(done);
    });
}

// --- State actions ---

void AppState::openAlert(const UUID& id) {
    // The alert need not be loaded yet: the request is kept in the state, and
    // AlertRequestOutcome::resolve() tells waiting from giving up.
    setSelectedSection(SidebarSection::activity);
    setActivityRequest(ActivityRequest::alert(id));
}

void AppState::rescanAIApps() {
    auto pass = std::make_shared<Pass>();
    setLoading(true);
    {
        Gathering gathering(*this, *pass);
        assign(lastError_, std::optional<std::string>{});
    }
    auto service = service_;
    // Replaces the apps alone: events, alerts and scan states stay as the last snapshot left them.
    offMain<DaemonServiceResult<std::vector<AIApp>>>(
        [service]() { return service->rescanAIApps(); }, [this, pass](DaemonServiceResult<std::vector<AIApp>> result) {
            {
                Gathering gathering(*this, *pass);
                if (result) {
                    assign(hasReading_, true);
                    assign(aiApps_, std::move(*result));
                    // This answer is only a list of apps with no date of its own, so the app's
                    // clock is used.
                    assign(lastSnapshotAt_, std::optional<double>(dependencies_.now()));
                } else if (!result.error().isBusy()) {
                    assign(lastError_, std::optional<std::string>(result.error().description()));
                }
            }
            announce(*pass);
            setLoading(false);
        });
}

void AppState::updateAlertStatus(const UUID& id, SecurityAlert::Status status) {
    updateAlertStatus(std::vector<UUID>{id}, status);
}

void AppState::updateAlertStatus(const std::vector<UUID>& ids, SecurityAlert::Status status) {
    onMain([this, ids, status]() { updateAlertStatusStep(ids, 0, status); });
}

// Sends the ids to the service one at a time, each answer starting the next call. For ids A, B and
// C it runs with `next` at 0, 1 and 2, then at 3 saves and updates the screen. An error that is
// not forgiven stops the chain, so nothing is saved or shown as changed in the app.
void AppState::updateAlertStatusStep(std::vector<UUID> ids, std::size_t next, SecurityAlert::Status status) {
    if (next < ids.size()) {
        auto service = service_;
        // Copied out first, because `ids` is moved into the callback in the same call.
        const UUID id = ids[next];
        offMain<DaemonServiceResult<void>>(
            [service, id, status]() { return service->updateAlertStatus(id, status); },
            [this, ids = std::move(ids), next, status](DaemonServiceResult<void> result) mutable {
                // With a stored history, an alert on screen may be one the daemon no longer holds.
                // Its absence there is no failure, and the new status is still saved by the app.
                const bool forgiven = !result && result.error().kind == DaemonServiceError::Case::alertNotFound &&
                                      persistsAlerts();
                if (!result && !forgiven) {
                    assign(lastError_, std::optional<std::string>(result.error().description()));
                    return;
                }
                updateAlertStatusStep(std::move(ids), next + 1, status);
            });
        return;
    }
    dependencies_.saveAlertStatus(status, ids);
    // Each id changes the first alert that carries it.
    std::unordered_map<UUID, bool> pending;
    // Duplicate ids collapse into one entry, whose flag is lowered at the first alert changed.
    for (const auto& id : ids) pending.emplace(id, true);
    // Works on a copy so that assign() can compare it with the current list and notice the change.
    auto alerts = alerts_;
    for (auto& alert : alerts) {
        auto it = pending.find(alert.id);
        if (it == pending.end() || !it->second) continue;
        alert.status = status;
        it->second = false;
    }
    assign(alerts_, std::move(alerts));
}

std::optional<std::string> AppState::toggleRule(const UUID& id) {
    // The app's store is changed first. If that fails the daemon is not told, and the error is
    // returned with the stored rules back on screen.
    if (auto failed = keepChange(rules_, dependencies_.toggleRule(id), dependencies_.rules)) return failed;
    auto service = service_;
    onMain([this, service, id]() {
        // The daemon's answer is ignored: the rules shown come from the app's store, not from this
        // call.
        offMain<DaemonServiceResult<Rule>>([service, id]() { return service->toggleRule(id); },
                                           [](DaemonServiceResult<Rule>) {});
    });
    return std::nullopt;
}

std::optional<std::string> AppState::addRule(const Rule& rule) {
    return keepChange(rules_, dependencies_.addRule(rule), dependencies_.rules);
}

std::optional<std::string> AppState::removeRule(const UUID& id) {
    return keepChange(rules_, dependencies_.removeRule(id), dependencies_.rules);
}

std::optional<std::string> AppState::addZone(const SensitiveZone& zone) {
    return keepChange(sensitiveZones_, dependencies_.addZone(zone), dependencies_.zones);
}

std::optional<std::string> AppState::removeZone(const UUID& id) {
    // Same order as toggleRule(): the store first, and the daemon only if that succeeded.
    if (auto failed = keepChange(sensitiveZones_, dependencies_.removeZone(id), dependencies_.zones)) return failed;
    auto service = service_;
    onMain([this, service, id]() {
        offMain<DaemonServiceResult<void>>([service, id]() { return service->removeSensitiveZone(id); },
                                           [](DaemonServiceResult<void>) {});
    });
    return std::nullopt;
}

std::optional<std::string> AppState::updateZoneMonitoring(const UUID& id, SensitiveZone::Monitoring level) {
    return keepChange(sensitiveZones_, dependencies_.updateZoneMonitoring(id, level), dependencies_.zones);
}

void AppState::clearHistory(std::function<void(std::optional<HistoryClearProblem>)> done) {
    // Lets the paths below report without testing `done` each time; nullopt means that everything
    // was cleared.
    auto answer = [done](std::optional<HistoryClearProblem> problem) {
        if (done) done(std::move(problem));
    };
    // Demonstration data has no daemon or store to clear: the lists are emptied, then the refresh
    // loads whatever the service gives.
    if (!persistsAlerts()) {
        Pass pass;
        {
            Gathering gathering(*this, pass);
            assign(recentEvents_, std::vector<ActivityEvent>{});
            assign(alerts_, std::vector<SecurityAlert>{});
        }
        announce(pass);
        refresh([answer]() { answer(std::nullopt); });
        return;
    }
    // With no ping kept, the capability is unknown and treated as missing, so the request is not
    // sent.
    if (!daemonPing_ || !daemonPing_->hasCapability(DaemonPing::clearHistoryCapability)) {
        answer(HistoryClearProblem{Localized::string(kClearUnsupported), false});
        return;
    }
    // Taken before the request, so what happens while the daemon is clearing survives: asked at
    // 100 and answered at 103, an event stamped 101 is still shown by later snapshots.
    const double clearedAt = dependencies_.now();
    std::weak_ptr<int> alive = alive_;
    dependencies_.clearDaemonHistory(fdaClient_, [this, alive, answer, clearedAt](XPCDaemonClient::Result<bool> result) {
        if (!alive.lock()) return;
        // A call that failed and a daemon that answered false are treated alike, and both leave
        // the lists alone.
        if (!result || !*result) {
            answer(HistoryClearProblem{Localized::string(kClearFailed), false});
            return;
        }
        // Set only after the daemon has confirmed, otherwise events that still exist would be
        // hidden. It has to precede the refresh below, whose snapshot is filtered by it.
        historyClearedAt_ = clearedAt;
        const bool storesCleared = dependencies_.clearStoredAlerts();
        Pass pass;
        {
            Gathering gathering(*this, pass);
            assign(recentEvents_, std::vector<ActivityEvent>{});
            // If the stored alerts could not all be cleared, the list is not emptied here, and the
            // refresh then shows what remains.
            if (storesCleared) assign(alerts_, std::vector<SecurityAlert>{});
        }
        announce(pass);
        if (storesCleared) {
            refresh([answer]() { answer(std::nullopt); });
        } else {
            // The daemon's part is done at this point, hence `true` here and `false` in the two
            // refusals above. The answer waits for the refresh, so the screen is up to date when
            // the message appears.
            refresh([answer]() { answer(HistoryClearProblem{Localized::string(kClearPartial), true}); });
        }
    });
}

// --- Derived values ---

namespace {
template <typename T, typename Build>
const T& kept(std::optional<T>& slot, Build&& build) {
    // Built on first read and kept until forgetDerived() empties the slot. The returned reference
    // ends with the slot, so do not hold it across a write to the source field.
    if (!slot) slot.emplace(build());
    return *slot;
}
}  // namespace

const std::vector<SecurityAlert>& AppState::criticalAlerts() const {
    return kept(derived_.criticalAlerts, [this] {
        std::vector<SecurityAlert> out;
        // Reading the other cached list is sound because forgetDerived() drops both together.
        for (const auto& alert : unresolvedAlerts())
            if (alert.severity == DSStatusKind::critical) out.push_back(alert);
        return out;
    });
}

const std::vector<SecurityAlert>& AppState::unresolvedAlerts() const {
    return kept(derived_.unresolvedAlerts, [this] {
        std::vector<SecurityAlert> out;
        for (const auto& alert : alerts_)
            if (isOpen(alert.status)) out.push_back(alert);
        return out;
    });
}

const std::vector<AlertGroup>& AppState::alertGroups() const {
    return kept(derived_.alertGroups, [this] { return AlertGroup::grouping(alerts_); });
}

const std::vector<AIApp>& AppState::activeAIApps() const {
    return kept(derived_.activeAIApps, [this] {
        std::vector<AIApp> out;
        for (const auto& app : aiApps_)
            if (app.isRunning) out.push_back(app);
        return out;
    });
}

ScanState AppState::scanState(ScanSource source) const {
    auto it = scanStates_.find(source);
    // A source without an entry was read completely, as in the dictionary the daemon sends.
    return it == scanStates_.end() ? ScanState::complete() : it->second;
}

std::vector<IncompleteScan> AppState::allIncompleteScans() const {
    std::vector<IncompleteScan> out;
    // Follows the declaration order of the sources, and leaves out complete ones whether they have
    // an entry or not.
    for (ScanSource source : allScanSources()) {
        ScanState state = scanState(source);
        if (!state.isComplete()) out.push_back(IncompleteScan{source, std::move(state)});
    }
    return out;
}

const std::vector<IncompleteScan>& AppState::incompleteScans() const {
    return kept(derived_.incompleteScans, [this] {
        std::vector<IncompleteScan> out;
        // Splits the incomplete scans with systemLimitScans(): each one lands in exactly one of
        // the two lists.
        for (auto& scan : allIncompleteScans())
            if (!scan.isSystemLimit()) out.push_back(std::move(scan));
        return out;
    });
}

const std::vector<IncompleteScan>& AppState::systemLimitScans() const {
    return kept(derived_.systemLimitScans, [this] {
        std::vector<IncompleteScan> out;
        for (auto& scan : allIncompleteScans())
            if (scan.isSystemLimit()) out.push_back(std::move(scan));
        return out;
    });
}

int AppState::mcpServersCount() const {
    return kept(derived_.mcpServersCount, [this] {
        std::size_t count = 0;
        // Counted per app: two apps with 2 and 3 servers give 5, even if they name the same
        // server.
        for (const auto& app : aiApps_) count += app.mcpServers.size();
        return static_cast<int>(count);
    });
}

std::optional<DSStatusKind> AppState::alertSeverity(const ActivityEvent& event) const {
    const auto& severities = kept(derived_.alertSeverities, [this] {
        std::unordered_map<UUID, DSStatusKind> out;
        // If two alerts share an id, the first one's severity is kept.
        for (const auto& alert : alerts_) out.emplace(alert.id, alert.severity);
        return out;
    });
    // Spares working out the event's alert id when there is no alert to match.
    if (severities.empty()) return std::nullopt;
    const auto found = severities.find(EventAlertEngine::alertID(event));
    if (found == severities.end()) return std::nullopt;
    return found->second;
}

DSStatusKind AppState::shownSeverity(const ActivityEvent& event) const {
    return alertSeverity(event).value_or(event.severity);
}

const std::vector<ActivityEvent>& AppState::shownEvents() const {
    return kept(derived_.shownEvents, [this] {
        // The severities are changed on a copy. recentEvents_ keeps its own, so an event gets its
        // original severity back once its alert is gone.
        std::vector<ActivityEvent> out = recentEvents_;
        for (auto& event : out) event.severity = shownSeverity(event);
        return out;
    });
}

int AppState::activeRulesCount() const {
    return kept(derived_.activeRulesCount, [this] {
        return static_cast<int>(
            std::count_if(rules_.begin(), rules_.end(), [](const Rule& r) { return r.enabled && r.isOperational(); }));
    });
}

int AppState::monitoredZonesCount() const { return static_cast<int>(sensitiveZones_.size()); }

}  // namespace quorrin

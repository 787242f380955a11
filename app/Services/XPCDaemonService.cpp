/*
 * Serves snapshots, rescans and list edits from the daemon's replies and from lists kept under one
 * lock. Construction starts a single ping that takes the status from connecting to running or
 * error, and later replies and failures move it again. A snapshot maps the reply, derives alerts
 * from its events with the rules and zones supplied by the environment, then stores the result;
 * the zones and rules it returns are the lists held here, which the edit methods change. Calls to
 * the daemon and to the environment's readers run with the lock released.
 */
#include "app/Services/XPCDaemonService.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <mutex>

#include "app/MockData/MockData.hpp"
#include "app/Services/AIAppRecordMapper.hpp"
#include "app/Services/EventAlertEngine.hpp"
#include "app/Services/MissedAnswers.hpp"
#include "app/Services/RulesStore.hpp"
#include "app/Services/SensitiveZonesStore.hpp"
#include "app/Services/ServiceLists.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/SerialQueue.hpp"

namespace quorrin {

namespace {

// Runs `read` on the Qt main thread and returns its result; inline when already there or
// when no application exists. The caller must not be blocking the main thread itself.
template <typename T>
T onMainThread(const std::function<T()>& read) {
    auto* app = QCoreApplication::instance();
    // A blocking queued call to the thread already running would deadlock, hence the direct call.
    if (!app || QThread::currentThread() == app->thread()) return read();
    T result{};
    // Capturing by reference works because this thread stays blocked until the main thread has run
    // the lambda; the main thread must therefore be free to process events.
    QMetaObject::invokeMethod(app, [&] { result = read(); }, Qt::BlockingQueuedConnection);
    return result;
}

const PlistValue* entry(const PlistValue::Dictionary& d, const char* key) {
    // The pointer leads into the dictionary, so it is valid only while that dictionary lives; a
    // missing key gives null.
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

}  // namespace

// Held through a shared_ptr, so the first ping, which may still be queued or running, keeps it
// alive after the service is destroyed. The calls and the environment are set before that task
// starts and only read afterwards.
struct XPCDaemonService::State {
    Calls calls;
    Environment environment;
    Logger logger{"fr.quorrin.app", "xpc.service"};

    // Guards the status, the misses and the lists below. It is not recursive, so answered and
    // failed, which take it themselves, must be called without it.
    std::mutex lock;
    DaemonStatus status = DaemonStatus::connecting;
    MissedAnswers misses;
    std::vector<AIApp> aiApps;
    std::vector<ActivityEvent> events;
    std::vector<SensitiveZone> sensitiveZones = MockData::sensitiveZones();
    std::vector<SecurityAlert> alerts;
    std::vector<Rule> rules = MockData::rules();

    double now() const { return environment.now ? environment.now() : Clock::live().wallNow(); }

    // A reply to any operation brings the status back to running, even after an error.
    void answered() {
        std::lock_guard guard(lock);
        misses.answered();
        status = DaemonStatus::running;
    }

    // The handshake: one ping, no retry.
    void probeDaemon() {
        logger.notice("[xpc.service] handshake initial via ping()");
        // A call left empty counts as no reply and takes the same error path as a real failure.
        auto ping = calls.ping ? calls.ping() : std::unexpected(XPCClientError::noReply());
        if (ping) {
            answered();
            logger.notice("[xpc.service] daemon répond v{} PID {} uptime {}s",
                          {pub(ping->version), pub(ping->pid), pub(ping->uptimeSeconds)});
        } else {
            {
                std::lock_guard guard(lock);
                status = DaemonStatus::error;
            }
            logger.error("[xpc.service] ping initial KO: {}", {pub(ping.error().description())});
        }
    }

    // A failed snapshot or rescan: busy when the time-out is forgiven, else notConnected.
    DaemonServiceError failed(const XPCClientError& error, bool isRescan) {
        bool letPass = false;
        {
            std::lock_guard guard(lock);
            // Read under the same lock as the decision and before the status can be overwritten. A
            // forgiven time-out leaves the status as it was; any other failure sets it to error.
            const bool answeredBefore = status == DaemonStatus::running;
            letPass = misses.letsPass(error, answeredBefore);
            if (!letPass) status = DaemonStatus::error;
        }
        if (letPass) {
            logger.error(isRescan ? "[xpc.service] rescan : pas de réponse dans le délai, service occupé ; "
                                    "l'analyse continue dans le service"
                                  : "[xpc.service] fetchSnapshot : pas de réponse dans le délai, service occupé ; "
                                    "la dernière lecture reste affichée");
            return DaemonServiceError::busy();
        }
        logger.error(isRescan ? "[xpc.service] rescan KO: {}" : "[xpc.service] fetchSnapshot KO: {}",
                     {pub(error.description())});
        return DaemonServiceError::notConnected();
    }
};

XPCDaemonService::Calls XPCDaemonService::Calls::live() {
    // The three calls share one client and keep it alive between them.
    auto client = std::make_shared<XPCDaemonClient>();
    return Calls{[client] { return client->ping(); }, [client] { return client->fetchSnapshot(); },
                 [client] { return client->rescan(); }};
}

XPCDaemonService::Environment XPCDaemonService::Environment::live() {
    static const std::shared_ptr<SerialQueue> tasks = std::make_shared<SerialQueue>("fr.quorrin.app.xpc.service");
    Environment e;
    e.userRules = [] { return onMainThread<std::vector<Rule>>([] { return RulesStore::shared().rules(); }); };
    // The zones store is used on the main thread only, so its list is read there and returned as a
    // copy. A thread loading a snapshot must not be one the main thread is waiting for.
    e.userZones = [] {
        return onMainThread<std::vector<SensitiveZone>>([] { return SensitiveZonesStore::shared().zones(); });
    };
    e.deriveAlerts = [](const std::vector<ActivityEvent>& events, const std::vector<Rule>& rules,
                        const std::vector<SensitiveZone>& zones) {
        return EventAlertEngine::generate(events, rules, zones);
    };
    e.now = [] { return Clock::live().wallNow(); };
    e.startTask = [](std::function<void()> task) { tasks->async(std::move(task)); };
    return e;
}

XPCDaemonService::XPCDaemonService(Calls calls, Environment environment) : state_(std::make_shared<State>()) {
    state_->calls = std::move(calls);
    state_->environment = std::move(environment);
    // Captures the state and not the service, which may be destroyed before the task runs.
    auto task = [state = state_] { state->probeDaemon(); };
    // Without a startTask the ping runs right here, and the constructor returns only after its
    // outcome.
    if (state_->environment.startTask) state_->environment.startTask(std::move(task));
    else task();
}

DaemonStatus XPCDaemonService::status() {
    std::lock_guard guard(state_->lock);
    return state_->status;
}

// Blocks for the daemon's reply and, in the live environment, for the main thread too, so it
// belongs on a worker thread.
DaemonServiceResult<DaemonSnapshot> XPCDaemonService::loadSnapshot() {
    State& s = *state_;
    auto reply = s.calls.fetchSnapshot ? s.calls.fetchSnapshot() : std::unexpected(XPCClientError::noReply());
    if (!reply) return std::unexpected(s.failed(reply.error(), false));
    s.answered();

    auto apps = AIAppRecordMapper::aiApps(entry(*reply, "aiApps"), s.now());
    // These totals serve the log line only.
    std::size_t servers = 0, extensions = 0;
    for (const auto& app : apps) {
        servers += app.mcpServers.size();
        extensions += app.browserExtensions.size();
    }
    auto events = AIAppRecordMapper::activityEvents(entry(*reply, "events"));
    // Read before the lock is taken: the live readers wait for the main thread, which could itself
    // be waiting for the lock in status or toggleRule, and neither would then move.
    const auto userRules = s.environment.userRules ? s.environment.userRules() : std::vector<Rule>{};
    const auto userZones = s.environment.userZones ? s.environment.userZones() : std::vector<SensitiveZone>{};
    auto alerts = s.environment.deriveAlerts ? s.environment.deriveAlerts(events, userRules, userZones)
                                             : std::vector<SecurityAlert>{};
    s.logger.notice(
        "[xpc.service] fetchSnapshot OK : {} apps, {} MCP, {} extensions navigateur, {} events, {} alertes dérivées",
        {pub(apps.size()), pub(servers), pub(extensions), pub(events.size()), pub(alerts.size())});

    DaemonSnapshot snapshot;
    // Copied first, because the originals are moved into the state just below.
    snapshot.aiApps = apps;
    snapshot.events = events;
    snapshot.alerts = alerts;
    {
        std::lock_guard guard(s.lock);
        s.aiApps = std::move(apps);
        s.events = std::move(events);
        // The stored alerts are replaced whole, along with any status set on them by
        // updateAlertStatus.
        s.alerts = std::move(alerts);
        // Copied under the same lock, so an edit from another thread falls wholly before or wholly
        // after this snapshot.
        snapshot.sensitiveZones = s.sensitiveZones;
        snapshot.rules = s.rules;
    }
    snapshot.snapshotDate = s.now();
    snapshot.scanStates = ScanState::decode(entry(*reply, "scanStates"));
    return snapshot;
}

DaemonServiceResult<std::vector<AIApp>> XPCDaemonService::rescanAIApps() {
    State& s = *state_;
    auto reply = s.calls.rescan ? s.calls.rescan() : std::unexpected(XPCClientError::noReply());
    // The flag only selects the rescan wording in the log; the status is handled as for a
    // snapshot.
    if (!reply) return std::unexpected(s.failed(reply.error(), true));
    s.answered();
    auto apps = AIAppRecordMapper::aiApps(entry(*reply, "aiApps"), s.now());
    s.logger.notice("[xpc.service] rescan OK : {} apps", {pub(apps.size())});
    std::lock_guard guard(s.lock);
    // Only the apps are replaced: the events and alerts stay those of the last snapshot until the
    // next one loads.
    s.aiApps = apps;
    return apps;
}

DaemonServiceResult<Rule> XPCDaemonService::toggleRule(const UUID& id) {
    // Edits the list held here, so the next snapshot carries the change; the rule returned is a
    // copy.
    std::lock_guard guard(state_->lock);
    return ServiceLists::toggleRule(state_->rules, id);
}

DaemonServiceResult<void> XPCDaemonService::removeSensitiveZone(const UUID& id) {
    // The lock covers both the search and the removal, so a snapshot being built cannot copy the
    // list halfway through.
    std::lock_guard guard(state_->lock);
    return ServiceLists::removeZone(state_->sensitiveZones, id);
}

DaemonServiceResult<void> XPCDaemonService::updateAlertStatus(const UUID& id, SecurityAlert::Status status) {
    std::lock_guard guard(state_->lock);
    // Only alerts of the last loaded snapshot can be found; before the first one the list is empty
    // and the not-found error comes back.
    return ServiceLists::setAlertStatus(state_->alerts, id, status);
}

}  // namespace quorrin

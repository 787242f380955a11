/*
 * Builds the two sets of functions the app state works with: one bound to the shared stores, the
 * daemon client and the system services, the other to a private in-memory record. A change to the
 * rules or zones comes back as the whole list after it, or as the error that stopped it. In the
 * live set, the results of pings, waits, restarts and history clearing return through MainQueue
 * before the continuation runs. In the in-memory set the continuation runs inside the call, so
 * code using these functions must work with both timings.
 */
#include "app/AppState/AppStateDependencies.hpp"

#include <algorithm>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "app/AppState/LaunchHistory.hpp"
#include "app/AppState/NoDaemonService.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/AlertHistoryStore.hpp"
#include "app/Services/AlertNotificationCenter.hpp"
#include "app/Services/AlertStatusStore.hpp"
#include "app/Services/DaemonRegistration.hpp"
#include "app/Services/MainQueue.hpp"
#include "app/Services/MainThreadScheduler.hpp"
#include "app/Services/MockDaemonService.hpp"
#include "app/Services/ProtectionSettingsFile.hpp"
#include "app/Services/RulesStore.hpp"
#include "app/Services/SensitiveZonesStore.hpp"
#include "app/Services/XPCDaemonService.hpp"
#include "app/Services/XPCDaemonServiceStub.hpp"

namespace quorrin {

namespace {

// Judged by the object's dynamic type, so a class derived from either one would count too.
// NoDaemonService is neither, and is therefore not taken for a demonstration.
bool isDemonstration(const DaemonServiceProtocol& service) {
    return dynamic_cast<const MockDaemonService*>(&service) != nullptr ||
           dynamic_cast<const XPCDaemonServiceStub*>(&service) != nullptr;
}

bool isXPC(const DaemonServiceProtocol& service) { return dynamic_cast<const XPCDaemonService*>(&service) != nullptr; }

// Wraps an object owned elsewhere in a shared_ptr whose deleter does nothing, so dropping the last
// copy never destroys it. The object must outlive every copy of the pointer, which is why only
// process-wide instances are passed here.
template <typename T>
std::shared_ptr<T> unowned(T& object) {
    return std::shared_ptr<T>(&object, [](T*) {});
}

// Runs `work` on a thread of its own and hands its result to `done` on the main thread.
template <typename Result>
void onWorker(std::function<Result()> work, std::function<void(Result)> done) {
    // The thread is detached, so nothing waits for it: `work` must own all it uses, and an
    // exception leaving it would end the program.
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
        // Held through a shared_ptr so that the closure below, whose captures are const, can still
        // move the result out instead of copying it.
        auto result = std::make_shared<Result>(work());
        MainQueue::async([done = std::move(done), result]() { done(std::move(*result)); });
    }).detach();
}

}  // namespace

const AppStateDependencies& AppStateDependencies::live() {
    static const AppStateDependencies dependencies = [] {
        AppStateDependencies d;
        d.zones = [] { return SensitiveZonesStore::shared().zones(); };
        d.rules = [] { return RulesStore::shared().rules(); };
        d.mergeAlertHistory = [](Alerts alerts) { return AlertHistoryStore::shared().merging(alerts); };
        d.applyAlertStatuses = [](Alerts alerts) { return AlertStatusStore::shared().applying(alerts); };
        d.dispatchNotifications = [](const Alerts& alerts, const AppSettings& settings) {
            AlertNotificationCenter::shared().dispatch(alerts, settings, Clock::live().wallNow());
        };
        d.requestNotificationPermission = [] { AlertNotificationCenter::shared().requestPermission(); };
        // The instant is cut to whole seconds, then shown with two digits each for hour and
        // minute: five past nine in the morning gives "09:05". If the local time cannot be worked
        // out, the text shows "?" and the notice still goes out.
        d.noticeProtectionInterrupted = [](double since) {
            const std::time_t at = static_cast<std::time_t>(since);
            std::tm local{};
            // The hour and minute, in the user's time zone.
            const std::string shown =
                ::localtime_r(&at, &local) ? fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min) : std::string("?");
            AlertNotificationCenter::shared().notice(
                "protection-interrupted", Localized::string("Protection interrompue"),
                Localized::format("Le service système de Quorrin ne répond pas depuis %@ : rien n'est bloqué.", {shown}));
        };
        d.ping = [](Client client, std::function<void(PingResult)> done) {
            // The closure holds its own copy of the shared pointer, which keeps the client alive
            // until the ping ends even if the state has dropped it meanwhile.
            onWorker<PingResult>([client] { return client->ping(); }, std::move(done));
        };
        d.startsAutoRefresh = true;
        d.toggleRule = [](const UUID& id) -> AppStateDependencies::Changed<Rules> {
            // A failed save returns the store's own error and skips the read below. After a
            // success the list is read again from the store, so the caller gets what the store now
            // holds rather than a list it patched itself. The other rule and zone changes follow
            // the same pattern.
            if (auto saved = RulesStore::shared().toggle(id); !saved) return std::unexpected(saved.error());
            return RulesStore::shared().rules();
        };
        d.addRule = [](const Rule& rule) -> AppStateDependencies::Changed<Rules> {
            if (auto saved = RulesStore::shared().add(rule); !saved) return std::unexpected(saved.error());
            return RulesStore::shared().rules();
        };
        d.removeRule = [](const UUID& id) -> AppStateDependencies::Changed<Rules> {
            if (auto saved = RulesStore::shared().remove(id); !saved) return std::unexpected(saved.error());
            return RulesStore::shared().rules();
        };
        d.addZone = [](const SensitiveZone& zone) -> AppStateDependencies::Changed<Zones> {
            if (auto saved = SensitiveZonesStore::shared().add(zone); !saved) return std::unexpected(saved.error());
            return SensitiveZonesStore::shared().zones();
        };
        d.removeZone = [](const UUID& id) -> AppStateDependencies::Changed<Zones> {
            if (auto saved = SensitiveZonesStore::shared().remove(id); !saved) return std::unexpected(saved.error());
            return SensitiveZonesStore::shared().zones();
        };
        d.updateZoneMonitoring = [](const UUID& id,
                                    SensitiveZone::Monitoring level) -> AppStateDependencies::Changed<Zones> {
            if (auto saved = SensitiveZonesStore::shared().updateMonitoring(id, level); !saved)
                return std::unexpected(saved.error());
            return SensitiveZonesStore::shared().zones();
        };
        d.saveAlertStatus = [](SecurityAlert::Status status, const std::vector<UUID>& ids) {
            AlertStatusStore::shared().set(status, ids);
        };
        // Run while the set is being built, not at each use, because the call also overwrites the
        // stored build. A second call in the same run would compare the build with itself and
        // answer false, losing the news of an update.
        d.buildChangedSinceLastLaunch = LaunchHistory::recordLaunch(UserDefaults::standard());
        d.reRegisterDaemon = [](std::function<void()> done) {
            // Shared with the callback so that the object lives until unregistering has reported
            // back. Registering waits for that callback; done in parallel, the removal could undo
            // the new registration.
            auto registration = std::make_shared<DaemonRegistration>();
            registration->unregister([registration, done = std::move(done)]() {
                registration->registerService();
                if (done) done();
            });
        };
        d.registerDaemon = [](std::function<void()> done) {
            // No wait is involved here: `done` runs before this function returns, and it is told
            // nothing of how the registration went.
            DaemonRegistration().registerService();
            if (done) done();
        };
        d.serviceDefinitionIsCurrent = [] { return !ServiceDefinition::needsRenewal(UserDefaults::standard()); };
        d.daemonRegistered = [] {
            // Only the enabled status reads as true; every other status reads as false. This set
            // never gives the empty answer that stands for "cannot tell".
            return std::optional<bool>(ServiceManager::live().agent(DaemonRegistration::plistName)->status() ==
                                       AppServiceStatus::enabled);
        };
        d.waitForDaemon = [](Client client, std::optional<std::int64_t> previousPID,
                             std::function<void(std::optional<DaemonPing>)> done) {
            // The callback captures the updater, so it stays alive for the whole wait although
            // this function returns and drops its own pointer. The answer is then passed to the
            // main thread, as `done` expects.
            auto updater = std::make_shared<DaemonUpdater>(DaemonUpdater::Environment::live(client));
            updater->waitForNewProcess(previousPID, 20, [updater, done](std::optional<DaemonPing> ping) {
                MainQueue::async([done, ping = std::move(ping)]() { done(ping); });
            });
        };
        d.managesRealDaemon = isXPC;

        d.makeService = [] { return std::make_shared<XPCDaemonService>(); };
        d.makeClient = [] { return std::make_shared<const XPCDaemonClient>(); };
        d.isDemonstrationService = isDemonstration;
        d.isXPCDaemonService = isXPC;
        d.freshness = [](const DaemonPing& ping) {
            // One updater, built at the first call and kept for the process, serves every
            // judgement. It has no client, so it must be used only for questions that need no
            // exchange with the daemon.
            static const DaemonUpdater judge(DaemonUpdater::Environment::live(nullptr));
            return judge.freshness(ping);
        };
        d.restartDaemon = [](Client client, std::optional<std::int64_t> previousPID,
                             std::function<void(DaemonUpdater::Outcome)> done) {
            // Same ownership as in waitForDaemon: the callback keeps the updater alive until the
            // outcome is known, and MainQueue brings that outcome to the main thread.
            auto updater = std::make_shared<DaemonUpdater>(DaemonUpdater::Environment::live(client));
            updater->restart(previousPID, 20, [updater, done](DaemonUpdater::Outcome outcome) {
                MainQueue::async([done, outcome = std::move(outcome)]() { done(outcome); });
            });
        };
        d.clearDaemonHistory = [](Client client, std::function<void(XPCDaemonClient::Result<bool>)> done) {
            onWorker<XPCDaemonClient::Result<bool>>([client] { return client->clearHistory(); }, std::move(done));
        };
        d.clearStoredAlerts = [] {
            auto& history = AlertHistoryStore::shared();
            history.history = {};
            // Each save has its own variable so that both run. Written directly as operands of &&,
            // a failed first save would skip the second and leave the old ledger on disk. The
            // lists in memory are emptied whatever the saves answer.
            const bool historySaved = history.save();
            auto& statuses = AlertStatusStore::shared();
            statuses.ledger = {};
            const bool ledgerSaved = statuses.save();
            return historySaved && ledgerSaved;
        };

        d.mainThread = unowned<Scheduler>(MainThreadScheduler::shared());
        // Each job gets a thread of its own, so two jobs may overlap or finish in either order; a
        // caller that needs an order must chain them.
        d.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
        d.now = Clock::live().wallNow;
        d.defaults = unowned(UserDefaults::standard());
        d.loadSettings = [] { return SettingsStore().load(); };
        d.saveSettings = [](const AppSettings& settings) { SettingsStore().save(settings); };
        d.protectionEnabled = [] { return ProtectionSettingsFile::standard().isEnabled(); };
        // Only success or failure is passed on; the reason for a failed write is dropped here.
        d.setProtectionEnabled = [](bool on) { return ProtectionSettingsFile::standard().setEnabled(on).has_value(); };
        d.protectionAsk = [] { return ProtectionSettingsFile::standard().ask(); };
        d.setProtectionAsk = [](bool on) { return ProtectionSettingsFile::standard().setAsk(on).has_value(); };
        return d;
    }();
    return dependencies;
}

// The closures share one Memory record, so copies of the returned set see each other's changes,
// while a second call starts from an empty record. requestNotificationPermission and
// noticeProtectionInterrupted are left empty, and calling an empty std::function throws, so they
// have to be tested before use.
AppStateDependencies AppStateDependencies::inert() {
    struct Memory {
        Zones zones;
        Rules rules;
        bool protectionEnabled = false;
        std::optional<bool> ask;
        AppSettings settings;
    };
    auto memory = std::make_shared<Memory>();

    AppStateDependencies d;
    d.zones = [memory] { return memory->zones; };
    d.rules = [memory] { return memory->rules; };
    d.mergeAlertHistory = [](Alerts alerts) { return alerts; };
    d.applyAlertStatuses = [](Alerts alerts) { return alerts; };
    d.dispatchNotifications = [](const Alerts&, const AppSettings&) {};
    d.ping = [](Client, std::function<void(PingResult)> done) { done(std::unexpected(XPCClientError::noReply())); };
    d.startsAutoRefresh = false;
    d.toggleRule = [memory](const UUID& id) {
        auto it = std::find_if(memory->rules.begin(), memory->rules.end(), [&](const Rule& r) { return r.id == id; });
        // An unknown id changes nothing and still counts as success: the caller receives the same
        // list, not an error.
        if (it != memory->rules.end()) it->enabled = !it->enabled;
        return memory->rules;
    };
    d.addRule = [memory](const Rule& rule) {
        memory->rules.push_back(rule);
        return memory->rules;
    };
    d.removeRule = [memory](const UUID& id) {
        std::erase_if(memory->rules, [&](const Rule& r) { return r.id == id; });
        return memory->rules;
    };
    d.addZone = [memory](const SensitiveZone& zone) -> AppStateDependencies::Changed<Zones> {
        // The path is checked against the zone's monitoring level before anything is added, so a
        // refusal leaves the list as it was. The zone is then kept with the path this check
        // returned, not the one it came with.
        auto path = SensitiveZonesStore::storedPath(zone.path, zone.monitoring);
        if (!path) return std::unexpected(path.error());
        memory->zones.push_back(zone);
        memory->zones.back().path = *path;
        return memory->zones;
    };
    d.removeZone = [memory](const UUID& id) {
        std::erase_if(memory->zones, [&](const SensitiveZone& z) { return z.id == id; });
        return memory->zones;
    };
    d.updateZoneMonitoring = [memory](const UUID& id,
                                      SensitiveZone::Monitoring level) -> AppStateDependencies::Changed<Zones> {
        for (auto& zone : memory->zones) {
            if (zone.id != id) continue;
            // The path is worked out again because it depends on the level as well. Path and level
            // are set only once the new path is accepted, so a refused zone keeps its old pair.
            auto path = SensitiveZonesStore::storedPath(zone.path, level);
            if (!path) return std::unexpected(path.error());
            zone.path = *path;
            zone.monitoring = level;
        }
        return memory->zones;
    };
    d.saveAlertStatus = [](SecurityAlert::Status, const std::vector<UUID>&) {};
    d.buildChangedSinceLastLaunch = false;
    d.reRegisterDaemon = [](std::function<void()> done) { done(); };
    d.registerDaemon = [](std::function<void()> done) { done(); };
    d.serviceDefinitionIsCurrent = [] { return true; };
    // Empty rather than false: false would say that the user has not enabled the background
    // service, while here nothing is known.
    d.daemonRegistered = [] { return std::optional<bool>(); };
    d.waitForDaemon = [](Client, std::optional<std::int64_t>, std::function<void(std::optional<DaemonPing>)> done) {
        done(std::nullopt);
    };
    d.managesRealDaemon = [](const DaemonServiceProtocol&) { return false; };

    d.makeService = [] { return std::make_shared<NoDaemonService>(); };
    d.makeClient = [] { return std::make_shared<const XPCDaemonClient>(XPCDaemonClient::Environment{}); };
    d.isDemonstrationService = isDemonstration;
    // False even for a real XPCDaemonService, so a state given one still does not treat it as a
    // daemon to manage.
    d.isXPCDaemonService = [](const DaemonServiceProtocol&) { return false; };
    d.freshness = [](const DaemonPing&) { return std::optional<DaemonFreshness>{}; };
    d.restartDaemon = [](Client, std::optional<std::int64_t>, std::function<void(DaemonUpdater::Outcome)> done) {
        done(DaemonUpdater::Outcome::noAnswer());
    };
    d.clearDaemonHistory = [](Client, std::function<void(XPCDaemonClient::Result<bool>)> done) {
        done(std::unexpected(XPCClientError::noReply()));
    };
    d.clearStoredAlerts = [] { return true; };

    d.mainThread = unowned<Scheduler>(MainThreadScheduler::shared());
    // The work is finished when this returns, so a test can check its effects at once; work that
    // blocks also blocks the caller.
    d.background = [](std::function<void()> work) { work(); };
    d.now = Clock::live().wallNow;
    d.defaults = std::make_shared<UserDefaults>("");  // in memory only
    d.loadSettings = [memory] { return memory->settings; };
    d.saveSettings = [memory](const AppSettings& settings) { memory->settings = settings; };
    d.protectionEnabled = [memory] { return memory->protectionEnabled; };
    d.setProtectionEnabled = [memory](bool on) {
        memory->protectionEnabled = on;
        return true;
    };
    // Empty until setProtectionAsk is first called, which keeps "never chosen" apart from a chosen
    // false.
    d.protectionAsk = [memory] { return memory->ask; };
    d.setProtectionAsk = [memory](bool on) {
        memory->ask = on;
        return true;
    };
    return d;
}

}  // namespace quorrin

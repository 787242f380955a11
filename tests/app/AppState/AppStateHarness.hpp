/*
 * Lets tests drive an AppState deterministically: background work runs inline, while main-thread
 * work and time move only when the test moves the manual scheduler. The fixture wires the state's
 * dependencies to closures that take canned answers from one script and write down what was asked.
 * A test fills the script, the service and the defaults, builds a state with make(), then drains
 * or advances the scheduler and checks the records. States built in the same test share these
 * objects, so a later one sees what an earlier one wrote.
 */
#pragma once
// A scripted daemon service and an AppState wired to a manual main thread, scripted pings,
// restarts and stores, so that the state's loops and decisions run without sleeping.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/AppState/AppState.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/ManualScheduler.hpp"

namespace quorrin::test {

// Records ids and counts calls, and answers from public fields that a test can replace between
// calls. Answers are not consumed: the same snapshot comes back until the field is changed.
class FakeService final : public DaemonServiceProtocol {
public:
    const std::string& identifier() const override { return id; }
    DaemonStatus status() override {
        ++statusCalls;
        return statusValue;
    }
    DaemonServiceResult<DaemonSnapshot> loadSnapshot() override {
        ++snapshotCalls;
        return snapshot;
    }
    DaemonServiceResult<Rule> toggleRule(const UUID& ruleID) override {
        toggledRules.push_back(ruleID);
        // The id is recorded but the answer is a failure every time; rules that really flip come
        // from the toggleRule dependency in the fixture.
        return std::unexpected(DaemonServiceError::ruleNotFound(ruleID));
    }
    DaemonServiceResult<void> removeSensitiveZone(const UUID& zoneID) override {
        removedZones.push_back(zoneID);
        return {};
    }
    DaemonServiceResult<std::vector<AIApp>> rescanAIApps() override { return rescan; }
    DaemonServiceResult<void> updateAlertStatus(const UUID& alertID, SecurityAlert::Status) override {
        // Recorded before the lookup, so an alert whose update fails also appears in
        // updatedAlerts.
        updatedAlerts.push_back(alertID);
        if (auto it = alertFailures.find(alertID); it != alertFailures.end()) return std::unexpected(it->second);
        return {};
    }

    std::string id = "Fake";
    DaemonStatus statusValue = DaemonStatus::running;
    DaemonServiceResult<DaemonSnapshot> snapshot = DaemonSnapshot{};
    DaemonServiceResult<std::vector<AIApp>> rescan = std::vector<AIApp>{};
    std::map<UUID, DaemonServiceError> alertFailures;
    int statusCalls = 0;
    int snapshotCalls = 0;
    std::vector<UUID> toggledRules;
    std::vector<UUID> removedZones;
    std::vector<UUID> updatedAlerts;
};

// The pid is the only part a caller picks, so two pings can stand for two different daemon
// processes.
inline DaemonPing ping(std::int64_t pid = 100) {
    DaemonPing p;
    p.version = "1.0";
    p.build = "10";
    p.pid = pid;
    p.fdaStatus = FullDiskAccessStatus::granted;
    return p;
}

// The id is not set here: tests that compare ids rely on two calls giving different ones.
inline SecurityAlert alert(std::string title, double timestamp, DSStatusKind severity = DSStatusKind::warning,
                           SecurityAlert::Status status = SecurityAlert::Status::new_, std::string appName = "Claude") {
    SecurityAlert a;
    a.title = std::move(title);
    a.body = "corps";
    a.timestamp = timestamp;
    a.severity = severity;
    a.status = status;
    a.appName = std::move(appName);
    return a;
}

// What the dependencies were asked, and what they answer.
struct Script {
    // Pings answer in order; when none is left they fail with no reply, or stay pending in
    // `pendingPings` while `holdPings` is set.
    std::deque<AppStateDependencies::PingResult> pings;
    bool holdPings = false;
    std::vector<std::function<void(AppStateDependencies::PingResult)>> pendingPings;
    int pingCount = 0;

    std::vector<SensitiveZone> zones;
    std::vector<Rule> rules;
    std::vector<std::vector<SecurityAlert>> merged;  // inputs of mergeAlertHistory
    std::vector<SecurityAlert> history;              // its answer when set
    // While false, the merge hands back its input and history is ignored, so an empty history can
    // also be scripted as a real answer.
    bool answerHistory = false;
    int dispatched = 0;
    std::vector<double> interruptionsNoticed;  // noticeProtectionInterrupted's instants
    std::vector<std::pair<SecurityAlert::Status, std::vector<UUID>>> savedStatuses;

    bool buildChanged = false;
    bool definitionCurrent = true;
    bool realDaemon = true;  // managesRealDaemon and isXPCDaemonService
    bool demonstration = false;
    int reRegistrations = 0;
    int registrations = 0;  // without stopping the daemon
    std::vector<std::optional<std::int64_t>> waits;
    std::optional<DaemonPing> waitAnswer;
    std::vector<std::optional<std::int64_t>> restarts;
    // Taken from the front, one per restart. When empty, a restart is left hanging in
    // pendingRestarts for the test to finish by hand, unlike a ping, which fails by default.
    std::deque<DaemonUpdater::Outcome> restartOutcomes;
    std::vector<std::function<void(DaemonUpdater::Outcome)>> pendingRestarts;
    std::optional<DaemonFreshness> freshness = DaemonFreshness::current;

    // Unset means that the clear request fails with no reply.
    std::optional<XPCDaemonClient::Result<bool>> clearAnswer;
    int clearCalls = 0;
    bool storesCleared = true;

    // False makes both protection writes report failure and leave the values as they were, while
    // protectionWrites still counts the attempts.
    bool protectionFileTakes = true;
    bool protectionEnabled = false;
    std::optional<bool> ask;
    int protectionWrites = 0;
    std::vector<AppSettings> savedSettings;
};

class AppStateTest : public ::testing::Test {
protected:
    // The translation table is static and outlives a test, so it is emptied each time, which
    // leaves the French source texts.
    void SetUp() override { Localized::setTable({}); }

    AppStateDependencies dependencies(bool autoRefresh = false) {
        auto d = AppStateDependencies::inert();
        // The closures hold a bare pointer, not a share of the script, so a state must not outlive
        // the fixture. States local to a test body meet this.
        Script* sc = script.get();
        d.mainThread = main;
        // Runs the work on the calling thread before returning, so no thread has to be awaited;
        // whatever is posted to the main thread still needs a drain.
        d.background = [](std::function<void()> work) { work(); };
        d.now = [this] { return main->wallNow(); };
        d.startsAutoRefresh = autoRefresh;
        d.defaults = defaults;
        d.zones = [sc] { return sc->zones; };
        d.rules = [sc] { return sc->rules; };
        d.mergeAlertHistory = [sc](std::vector<SecurityAlert> alerts) {
            sc->merged.push_back(alerts);
            return sc->answerHistory ? sc->history : alerts;
        };
        d.applyAlertStatuses = [](std::vector<SecurityAlert> alerts) { return alerts; };
        d.dispatchNotifications = [sc](const std::vector<SecurityAlert>&, const AppSettings&) { ++sc->dispatched; };
        d.noticeProtectionInterrupted = [sc](double since) { sc->interruptionsNoticed.push_back(since); };
        d.ping = [sc](AppStateDependencies::Client, std::function<void(AppStateDependencies::PingResult)> done) {
            ++sc->pingCount;
            if (sc->pings.empty()) {
                if (sc->holdPings)
                    sc->pendingPings.push_back(std::move(done));
                else
                    done(std::unexpected(XPCClientError::noReply()));
                return;
            }
            // The answer leaves the queue before the callback runs, so a callback that pings again
            // gets the next answer and not the same one.
            auto result = sc->pings.front();
            sc->pings.pop_front();
            done(result);
        };
        d.toggleRule = [sc](const UUID& id) {
            for (auto& r : sc->rules)
                if (r.id == id) r.enabled = !r.enabled;
            return sc->rules;
        };
        d.saveAlertStatus = [sc](SecurityAlert::Status status, const std::vector<UUID>& ids) {
            sc->savedStatuses.emplace_back(status, ids);
        };
        // Copied when dependencies() runs, whereas the closures read the script at call time.
        // Setting buildChanged after make() has no effect on that state.
        d.buildChangedSinceLastLaunch = sc->buildChanged;
        d.reRegisterDaemon = [sc](std::function<void()> done) {
            ++sc->reRegistrations;
            done();
        };
        d.registerDaemon = [sc](std::function<void()> done) {
            ++sc->registrations;
            done();
        };
        d.serviceDefinitionIsCurrent = [sc] { return sc->definitionCurrent; };
        d.waitForDaemon = [sc](AppStateDependencies::Client, std::optional<std::int64_t> previous,
                               std::function<void(std::optional<DaemonPing>)> done) {
            sc->waits.push_back(previous);
            done(sc->waitAnswer);
        };
        d.managesRealDaemon = [sc](const DaemonServiceProtocol&) { return sc->realDaemon; };
        d.isXPCDaemonService = [sc](const DaemonServiceProtocol&) { return sc->realDaemon; };
        d.isDemonstrationService = [sc](const DaemonServiceProtocol&) { return sc->demonstration; };
        d.freshness = [sc](const DaemonPing&) { return sc->freshness; };
        d.restartDaemon = [sc](AppStateDependencies::Client, std::optional<std::int64_t> previous,
                               std::function<void(DaemonUpdater::Outcome)> done) {
            sc->restarts.push_back(previous);
            if (sc->restartOutcomes.empty()) {
                sc->pendingRestarts.push_back(std::move(done));
                return;
            }
            auto outcome = sc->restartOutcomes.front();
            sc->restartOutcomes.pop_front();
            done(outcome);
        };
        d.clearDaemonHistory = [sc](AppStateDependencies::Client,
                                    std::function<void(XPCDaemonClient::Result<bool>)> done) {
            ++sc->clearCalls;
            done(sc->clearAnswer.value_or(std::unexpected(XPCClientError::noReply())));
        };
        d.clearStoredAlerts = [sc] { return sc->storesCleared; };
        // Saved settings are not read back: each state built here starts from the default ones.
        d.loadSettings = [] { return AppSettings{}; };
        d.saveSettings = [sc](const AppSettings& settings) { sc->savedSettings.push_back(settings); };
        d.protectionEnabled = [sc] { return sc->protectionEnabled; };
        d.setProtectionEnabled = [sc](bool on) {
            ++sc->protectionWrites;
            if (sc->protectionFileTakes) sc->protectionEnabled = on;
            return sc->protectionFileTakes;
        };
        d.protectionAsk = [sc] { return sc->ask; };
        d.setProtectionAsk = [sc](bool on) {
            ++sc->protectionWrites;
            if (sc->protectionFileTakes) sc->ask = on;
            return sc->protectionFileTakes;
        };
        return d;
    }

    std::unique_ptr<AppState> make(bool autoRefresh = false) {
        auto state = std::make_unique<AppState>(service, dependencies(autoRefresh));
        // Connected after construction, so notifications sent by the constructor are not counted.
        // States built by make() in one test add to the same counter.
        QObject::connect(state.get(), &AppState::changed, [this] { ++changes; });
        return state;
    }

    // Runs everything posted to the main thread (and what that posts in turn).
    void drain() { main->runPending(); }

    // One refresh, run to its end.
    void refresh(AppState& state) {
        // The callback refers to this local, so it has to run before the function returns; drain()
        // gives it the chance, and the assertion reports a refresh that did not end.
        bool finished = false;
        state.refresh([&] { finished = true; });
        drain();
        ASSERT_TRUE(finished);
    }

    std::shared_ptr<ManualScheduler> main = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>("");
    std::shared_ptr<Script> script = std::make_shared<Script>();
    int changes = 0;
};

}  // namespace quorrin::test

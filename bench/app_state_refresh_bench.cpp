// One refresh of the app state with the daemon's usual load: 200 events with 250–600-byte
// accented paths and 1,000 alerts (their bodies filled from the four body templates, some in
// English), then one read of every derived value, as the screens do after a notification.
// Three cases: the same data again, new data, and the cost of building the alert groups once
// (what every read of them used to cost). The anchor is a plain copy of the snapshot the
// refresh brings, measured in the same run.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Shared/App/DaemonEventText.hpp"
#include "Shared/App/TextTemplate.hpp"
#include "app/AppState/AppState.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/ManualScheduler.hpp"

using namespace quorrin;

namespace {

// Takes the daemon's place: loadSnapshot hands out whatever main last assigned to the public
// snapshot, and the other calls give fixed answers that leave it unchanged. No socket or process
// is involved, so the times are those of the app state itself.
class SnapshotService final : public DaemonServiceProtocol {
public:
    const std::string& identifier() const override { return id_; }
    DaemonStatus status() override { return DaemonStatus::running; }
    // Returned by value, so each load copies the whole snapshot. That copy is the work the anchor
    // in main measures alone.
    DaemonServiceResult<DaemonSnapshot> loadSnapshot() override { return snapshot; }
    DaemonServiceResult<Rule> toggleRule(const UUID& ruleID) override {
        return std::unexpected(DaemonServiceError::ruleNotFound(ruleID));
    }
    DaemonServiceResult<void> removeSensitiveZone(const UUID&) override { return {}; }
    DaemonServiceResult<std::vector<AIApp>> rescanAIApps() override { return std::vector<AIApp>{}; }
    DaemonServiceResult<void> updateAlertStatus(const UUID&, SecurityAlert::Status) override { return {}; }

    DaemonSnapshot snapshot;

private:
    std::string id_ = "bench";
};

// The argument changes only the times set here; texts and counts stay the same. Generation 0
// starts from 1,800,000,000 and generation 1 from 1,800,001,000. As the 1,000 alerts reach back
// 999 seconds, the alert times of the two never overlap.
DaemonSnapshot makeSnapshot(int generation) {
    DaemonSnapshot s;
    for (int i = 0; i < 6; ++i) {
        AIApp app;
        app.name = "App " + std::to_string(i);
        app.isRunning = i % 2 == 0;
        // Server counts run from 0 to 5, 15 in all, with one app that has none.
        app.mcpServers.resize(static_cast<std::size_t>(i));
        s.aiApps.push_back(app);
    }
    const std::string segment = "Dossiers client\xC3\xA9s/R\xC3\xA9sum\xC3\xA9s \xC3\xA0 revoir/";
    const double base = 1'800'000'000 + generation * 1000;
    for (int i = 0; i < 200; ++i) {
        ActivityEvent e;
        e.timestamp = base - i;
        e.appName = "Claude Code";
        e.kind = ActivityEvent::Kind::fileWrite;
        // Whole segments are appended until a floor of 250 to 600 bytes is reached, so a path ends
        // a little above it. For i = 0 the 22 bytes here and six segments of 39 bytes make 256,
        // before the file name. Each accented letter counts as two bytes.
        std::string path = "/home/alice/Documents/";
        while (path.size() < 250 + static_cast<std::size_t>(i % 8) * 50) path += segment;
        e.target = path + "fichier-" + std::to_string(i) + ".txt";
        e.details = "Modification dans Documents";
        s.events.push_back(std::move(e));
    }
    const auto& templates = AlertBodyText::templates();
    for (int i = 0; i < 1000; ++i) {
        SecurityAlert a;
        a.timestamp = base - i;
        a.appName = i % 3 ? "Claude Code" : "Cursor";
        // Of the 1,000 alerts 250 are critical and 200 resolved; the 50 whose index is a multiple
        // of 20 are both.
        a.severity = i % 4 ? DSStatusKind::warning : DSStatusKind::critical;
        a.status = i % 5 ? SecurityAlert::Status::new_ : SecurityAlert::Status::resolved;
        // Forty targets with 25 alerts each. As 40 is a multiple of 4 and of 5, alerts on one
        // target share severity, status and template, while app name and language vary among them.
        const std::string target = "/home/alice/Documents/projet-" + std::to_string(i % 40) + "/notes.md";
        const auto& t = templates[static_cast<std::size_t>(i % 4)];
        const bool english = i % 7 == 0;
        a.title = english ? "Change in a sensitive zone" : "Changement dans une zone sensible";
        const std::string form = english ? Localized::english(t) : t;
        // The template at index 3 takes two values, the app name first and then the target; the
        // others take the target alone.
        a.body = i % 4 == 3 ? TextTemplate::fill(form, {a.appName, target}) : TextTemplate::fill(form, {target});
        a.target = target;
        s.alerts.push_back(std::move(a));
    }
    s.snapshotDate = base;
    s.scanStates = {{ScanSource::mcp, ScanState::partial("lent")}};
    return s;
}

double milliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
    // Work given to this scheduler waits for runPending, so the bench decides when the main
    // thread's part of a refresh happens.
    auto main = std::make_shared<ManualScheduler>();
    auto service = std::make_shared<SnapshotService>();
    auto dependencies = AppStateDependencies::inert();
    dependencies.mainThread = main;
    dependencies.now = [main] { return main->wallNow(); };
    // Answers before it returns, with a fixed reply, so no wait for a daemon enters the times.
    dependencies.ping = [](AppStateDependencies::Client, std::function<void(AppStateDependencies::PingResult)> done) {
        DaemonPing ping;
        ping.version = "1.0";
        ping.pid = 42;
        ping.fdaStatus = FullDiskAccessStatus::granted;
        done(ping);
    };
    AppState state(service, dependencies);
    int notifications = 0;
    QObject::connect(&state, &AppState::changed, [&] { ++notifications; });

    // Collects sizes from every measured step and decides the exit code at the end, so that the
    // compiler cannot drop the reads as unused.
    std::size_t sink = 0;
    auto readDerived = [&] {
        sink += state.criticalAlerts().size() + state.unresolvedAlerts().size() + state.alertGroups().size();
        sink += state.activeAIApps().size() + state.incompleteScans().size() + state.systemLimitScans().size();
        sink += static_cast<std::size_t>(state.mcpServersCount() + state.activeRulesCount() + state.monitoredZonesCount());
    };
    // The order matters: runPending carries out what the refresh queued, and only then are the
    // derived values read. Reading earlier could time the previous data.
    auto refresh = [&] {
        state.refresh();
        main->runPending();
        readDerived();
    };

    const std::vector<DaemonSnapshot> generations{makeSnapshot(0), makeSnapshot(1)};
    const int rounds = 20;

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        DaemonSnapshot copy = generations[static_cast<std::size_t>(i % 2)];
        sink += copy.alerts.size();
    }
    const double anchorMs = milliseconds(start) / rounds;

    // One refresh outside the clock puts generation 0 in place, so that the timed rounds bring
    // nothing new. The counter is reset after it to leave its notifications out.
    service->snapshot = generations[0];
    refresh();
    notifications = 0;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) refresh();
    const double sameMs = milliseconds(start) / rounds;
    const int sameNotifications = notifications;

    notifications = 0;
    double newMs = 0;
    for (int i = 0; i < rounds; ++i) {
        // Starts with generation 1, because the state still holds generation 0, and then
        // alternates, so every round brings other data than the last. The assignment copies a
        // snapshot and therefore stays outside the clock.
        service->snapshot = generations[static_cast<std::size_t>((i + 1) % 2)];
        start = std::chrono::steady_clock::now();
        refresh();
        newMs += milliseconds(start);
    }
    newMs /= rounds;
    const int newNotifications = notifications;

    start = std::chrono::steady_clock::now();
    // Groups the alerts directly, without going through the state's own alertGroups.
    for (int i = 0; i < rounds; ++i) sink += AlertGroup::grouping(state.alerts()).size();
    const double groupingMs = milliseconds(start) / rounds;

    std::printf("app state refresh, 200 events and 1,000 alerts, derived values read once after:\n");
    std::printf("  anchor, one copy of the snapshot: %.3f ms\n", anchorMs);
    std::printf("  same data:  %.3f ms (%.1fx the anchor; target <= 2 ms), %.2f notifications per refresh\n", sameMs,
                sameMs / anchorMs, double(sameNotifications) / rounds);
    std::printf("  new data:   %.3f ms (%.1fx the anchor; target <= 20 ms), %.2f notifications per refresh\n", newMs,
                newMs / anchorMs, double(newNotifications) / rounds);
    std::printf("  alert groups built once: %.3f ms (%.1fx the anchor)\n", groupingMs, groupingMs / anchorMs);
    return sink == 0xFFFFFFFF ? 1 : 0;
}

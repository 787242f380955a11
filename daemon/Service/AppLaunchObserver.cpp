#include "daemon/Service/AppLaunchObserver.hpp"

#include "daemon/Service/ActivityEventCollector.hpp"
#include "platform/core/RunLoop.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"

namespace quorrin {

AppLaunchObserver::Environment AppLaunchObserver::Environment::live() {
    Environment env;
    env.processes = ProcessInfo::live();
    // The main run loop lives as long as the process: a reference without ownership.
    env.queue = std::shared_ptr<Scheduler>(std::shared_ptr<Scheduler>(), &RunLoop::main());
    env.clock = Clock::live();
    env.add = [](const ActivityEventRecord& r) { ActivityEventCollector::shared().add(r); };
    return env;
}

AppLaunchObserver::AppLaunchObserver(Environment env) : env_(std::move(env)) {
    monitor_ = std::make_unique<applaunch::AppLaunchMonitor>(
        env_.processes, env_.queue, [this](const applaunch::RunningApplication& a) { handle(a, true); },
        [this](const applaunch::RunningApplication& a) { handle(a, false); },
        applaunch::AppLaunchMonitor::Options{.pollInterval = env_.pollInterval, .user = std::nullopt});
    monitor_->start();
    logger_.notice("[activity.app-launch] observer prêt (didLaunch + didTerminate)");
}

AppLaunchObserver::~AppLaunchObserver() { monitor_->stop(); }

void AppLaunchObserver::handle(const applaunch::RunningApplication& app, bool isLaunch) {
    if (!app.bundleIdentifier) return;
    auto entry = AIAppCatalog::signature(*app.bundleIdentifier);
    if (!entry) return;
    ActivityEventRecord r;
    r.timestamp = env_.clock.wallNow();
    r.appName = entry->name;
    r.appIconSymbol = entry->iconSymbol;
    r.bundleIdentifier = *app.bundleIdentifier;
    r.kindRaw = "Exécution process";
    r.target = entry->name;
    r.details = (isLaunch ? "Lancement de " : "Arrêt de ") + entry->name;
    r.severityRaw = "info";
    if (env_.add) env_.add(r);
}

}  // namespace quorrin

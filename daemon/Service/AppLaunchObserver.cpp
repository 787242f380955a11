#include "daemon/Service/AppLaunchObserver.hpp"

#include <string_view>
#include <utility>

#include "daemon/Service/ActivityEventCollector.hpp"
#include "platform/core/RunLoop.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"

namespace quorrin {

namespace {

// The catalogue's row for a name Linux gives a program, when that row is an app a desktop
// starts (it has a desktop entry or a Flatpak): command-line tools, whose runs the root
// program follows, are not journaled as app launches.
std::optional<AIAppSignature> desktopApp(LinuxIdentityKind kind, std::string_view value) {
    auto entry = AIAppCatalog::signature(kind, value);
    if (!entry) return std::nullopt;
    const auto* ids = AIAppCatalog::linuxIdentities(entry->bundleIdentifier);
    if (!ids || (ids->desktopFileIds.empty() && ids->flatpakIds.empty())) return std::nullopt;
    return entry;
}

}  // namespace

std::optional<AIAppSignature> AppLaunchObserver::catalogueMatch(const applaunch::LaunchIdentity& identity) {
    using Kind = LinuxIdentityKind;
    if (identity.scope) {
        if (identity.scope->snapName)
            if (auto s = desktopApp(Kind::snapName, *identity.scope->snapName)) return s;
        if (identity.scope->flatpakId)
            if (auto s = desktopApp(Kind::flatpakId, *identity.scope->flatpakId)) return s;
    }
    if (identity.desktopId) {
        // A desktop id as a scope or an entry gives it, without ".desktop"; a Flatpak app's
        // is its Flatpak id.
        std::string id = *identity.desktopId;
        if (id.ends_with(".desktop")) id.resize(id.size() - 8);
        if (auto s = desktopApp(Kind::desktopFileId, id + ".desktop")) return s;
        if (auto s = desktopApp(Kind::flatpakId, id)) return s;
    }
    if (!identity.executablePath.empty())
        if (auto s = desktopApp(Kind::executablePath, identity.executablePath)) return s;
    return std::nullopt;
}

AppLaunchObserver::Environment AppLaunchObserver::Environment::live() {
    Environment env;
    // The main run loop lives as long as the process: a reference without ownership.
    env.queue = std::shared_ptr<Scheduler>(std::shared_ptr<Scheduler>(), &RunLoop::main());
    env.clock = Clock::live();
    env.add = [](const ActivityEventRecord& r) { ActivityEventCollector::shared().add(r); };
    env.sources = applaunch::LaunchSources::live();
    return env;
}

AppLaunchObserver::AppLaunchObserver(Environment env) : env_(std::move(env)) {
    auto recognise = [match = env_.match](const applaunch::LaunchIdentity& id) -> std::optional<std::string> {
        if (!match) return std::nullopt;
        auto entry = match(id);
        if (!entry) return std::nullopt;
        return entry->bundleIdentifier;
    };
    monitor_ = applaunch::AppLaunchMonitor::create(
        env_.queue, recognise, [this](const applaunch::RunningApplication& a) { handle(a, true); },
        [this](const applaunch::RunningApplication& a) { handle(a, false); }, env_.sources);
    if (!monitor_->start())
        logger_.error("[activity.app-launch] surveillance des lancements indisponible (inotify refusé)");
    else if (!monitor_->watchesScopes())
        logger_.notice("[activity.app-launch] portées d'applications indisponibles : lancements suivis par exécutable");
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
    r.facts = ActivityFacts{.action = isLaunch ? ActivityFacts::Action::launch : ActivityFacts::Action::exit};
    r.severityRaw = "info";
    if (env_.add) env_.add(r);
}

}  // namespace quorrin

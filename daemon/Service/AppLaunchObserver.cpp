#include "daemon/Service/AppLaunchObserver.hpp"

#include <string_view>
#include <utility>

#include "daemon/Service/ActivityEventCollector.hpp"
#include "platform/core/RunLoop.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"

namespace quorrin {

namespace {

// The names that catalogued apps have on a Linux desktop, as their packages install them:
// desktop-file ids (Flatpak ids among them), Snap names and executable names.
struct LinuxName {
    enum Kind { desktop, snap, executable } kind;
    std::string_view name;
    std::string_view identifier;  // the catalogue's
};

constexpr LinuxName kLinuxNames[] = {
    {LinuxName::desktop, "claude-desktop", "com.anthropic.claudefordesktop"},
    {LinuxName::executable, "claude-desktop", "com.anthropic.claudefordesktop"},
    {LinuxName::desktop, "cursor", "com.todesktop.230313mzl4w4u92"},
    {LinuxName::executable, "cursor", "com.todesktop.230313mzl4w4u92"},
    {LinuxName::desktop, "code", "com.microsoft.VSCode"},
    {LinuxName::desktop, "com.visualstudio.code", "com.microsoft.VSCode"},
    {LinuxName::snap, "code", "com.microsoft.VSCode"},
    {LinuxName::executable, "code", "com.microsoft.VSCode"},
    {LinuxName::desktop, "windsurf", "com.exafunction.windsurf"},
    {LinuxName::executable, "windsurf", "com.exafunction.windsurf"},
    {LinuxName::desktop, "antigravity", "com.google.antigravity"},
    {LinuxName::executable, "antigravity", "com.google.antigravity"},
    {LinuxName::desktop, "lm-studio", "ai.elementlabs.lmstudio"},
    {LinuxName::executable, "lm-studio", "ai.elementlabs.lmstudio"},
};

std::optional<AIAppSignature> lookUp(LinuxName::Kind kind, std::string_view name) {
    for (const auto& n : kLinuxNames)
        if (n.kind == kind && n.name == name) return AIAppCatalog::signature(n.identifier);
    return std::nullopt;
}

}  // namespace

std::optional<AIAppSignature> AppLaunchObserver::catalogueMatch(const applaunch::LaunchIdentity& identity) {
    if (identity.scope && identity.scope->snapName)
        if (auto s = lookUp(LinuxName::snap, *identity.scope->snapName)) return s;
    if (identity.desktopId)
        if (auto s = lookUp(LinuxName::desktop, *identity.desktopId)) return s;
    if (!identity.executablePath.empty()) {
        auto slash = identity.executablePath.rfind('/');
        if (auto s = lookUp(LinuxName::executable, identity.executablePath.substr(slash + 1))) return s;
    }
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
    r.details = (isLaunch ? "Lancement de " : "Arrêt de ") + entry->name;
    r.severityRaw = "info";
    if (env_.add) env_.add(r);
}

}  // namespace quorrin

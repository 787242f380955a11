#pragma once
// Records every launch and termination of an application that the AI app catalogue knows
// as an "Exécution process" activity record. The notifications come from the platform's
// app-launch monitor (by executable file and by app scope), delivered on the daemon's main
// run loop; an app of many processes is one launch and one termination.
#include <functional>
#include <memory>
#include <optional>

#include "platform/applaunch/AppLaunchMonitor.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/AIAppSignature.hpp"

namespace quorrin {

class AppLaunchObserver {
public:
    // Which catalogue entry a running program or app scope is; nothing for anything else.
    using Match = std::function<std::optional<AIAppSignature>(const applaunch::LaunchIdentity&)>;

    struct Environment {
        std::shared_ptr<Scheduler> queue;  // where notifications are delivered (the main run loop)
        Clock clock;
        std::function<void(const ActivityEventRecord&)> add;
        Match match = catalogueMatch;
        applaunch::LaunchSources sources;

        // This user's desktop, the main run loop, the live clock and the shared event store.
        static Environment live();
    };

    // Registers for launches and terminations and logs that it is ready.
    explicit AppLaunchObserver(Environment env);
    ~AppLaunchObserver();
    AppLaunchObserver(const AppLaunchObserver&) = delete;
    AppLaunchObserver& operator=(const AppLaunchObserver&) = delete;

    // One notification: a catalogued application adds one record; anything else nothing.
    void handle(const applaunch::RunningApplication& app, bool isLaunch);

    // The catalogue entry of a Linux identity: its desktop-file id, Flatpak id, Snap name or
    // executable name, each compared exactly with the names the entry is known by on Linux.
    static std::optional<AIAppSignature> catalogueMatch(const applaunch::LaunchIdentity& identity);

    applaunch::AppLaunchMonitor& monitor() { return *monitor_; }

private:
    Logger logger_{"fr.quorrin.daemon", "activity.app-launch"};
    Environment env_;
    std::shared_ptr<applaunch::AppLaunchMonitor> monitor_;
};

}  // namespace quorrin

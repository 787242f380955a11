#pragma once
// Records every launch and termination of an application that the AI app catalogue knows
// as an "Exécution process" activity record. The notifications come from the platform's
// app-launch monitor, delivered on the daemon's main run loop.
#include <functional>
#include <memory>

#include "platform/applaunch/AppLaunchMonitor.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"

namespace quorrin {

class AppLaunchObserver {
public:
    struct Environment {
        std::shared_ptr<ProcessInfo> processes;
        std::shared_ptr<Scheduler> queue;  // where notifications are delivered (the main run loop)
        Clock clock;
        std::function<void(const ActivityEventRecord&)> add;
        Seconds pollInterval{1.0};

        // /proc, the main run loop, the live clock and the shared event store.
        static Environment live();
    };

    // Registers for launches and terminations and logs that it is ready.
    explicit AppLaunchObserver(Environment env);
    ~AppLaunchObserver();
    AppLaunchObserver(const AppLaunchObserver&) = delete;
    AppLaunchObserver& operator=(const AppLaunchObserver&) = delete;

    // One notification: a catalogued application adds one record; anything else nothing.
    void handle(const applaunch::RunningApplication& app, bool isLaunch);

    // The monitor (tests drive its polls).
    applaunch::AppLaunchMonitor& monitor() { return *monitor_; }

private:
    Logger logger_{"fr.quorrin.daemon", "activity.app-launch"};
    Environment env_;
    std::unique_ptr<applaunch::AppLaunchMonitor> monitor_;
};

}  // namespace quorrin

#pragma once
// Whether the daemon that answers is this app's own current build, and restarting it when
// it is not: the process its ping named is stopped, the daemon program of this app bundle
// is started, then pings follow until a new daemon process answers.
//
// The operations never fail: restart answers an Outcome. They run on the updater's own
// queue (the environment's scheduler); completions run there too, and callers on the main
// thread hop back themselves.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Core/DaemonFreshness.hpp"
#include "app/Services/DaemonPing.hpp"
#include "app/Services/XPCDaemonClient.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "platform/launch/ProcessLauncher.hpp"

namespace quorrin {

class DaemonUpdater {
public:
    struct Outcome {
        enum class Case { restarted, launchctlFailed, noAnswer };
        Case kind = Case::noAnswer;
        std::optional<DaemonPing> ping;  // restarted only
        std::string detail;              // launchctlFailed only

        static Outcome restarted(DaemonPing ping) { return {Case::restarted, std::move(ping), {}}; }
        static Outcome launchctlFailed(std::string detail) { return {Case::launchctlFailed, std::nullopt, std::move(detail)}; }
        static Outcome noAnswer() { return {Case::noAnswer, std::nullopt, {}}; }
        bool operator==(const Outcome&) const = default;
    };

    using PingResult = XPCDaemonClient::Result<DaemonPing>;

    struct Environment {
        // The app's version and build (nothing when its version information lacks them) and
        // the daemon's program of the app's installation.
        std::optional<std::string> appVersion;
        std::optional<std::string> appBuild;
        std::string daemonPath;
        // One ping of the daemon; the result is delivered on `scheduler`.
        std::function<void(std::function<void(PingResult)>)> ping;
        // Stops the daemon process `previousPID` (when given) and starts the bundle's daemon;
        // the failure text, or nothing. The result may come on any thread.
        std::function<void(std::optional<std::int64_t> previousPID, std::function<void(std::optional<std::string>)>)>
            restartProcess;
        std::shared_ptr<Scheduler> scheduler;
        Clock clock;

        // The main bundle's facts, pings through `client` on a worker thread, the restart of
        // the process on a worker thread (liveRestart), a queue of the updater's own.
        static Environment live(std::shared_ptr<const XPCDaemonClient> client);
    };

    // Stops `previousPID` when it runs `daemonProgram` (waiting for its end), then starts
    // `daemonProgram`. The failure text, or nothing. Blocking.
    static std::optional<std::string> liveRestart(std::optional<std::int64_t> previousPID,
                                                  const std::string& daemonProgram);
    static constexpr double retryDelay = 0.5;  // seconds between two attempts

    explicit DaemonUpdater(Environment environment);

    // Nothing when the app's own version or build is unknown.
    std::optional<DaemonFreshness> freshness(const DaemonPing& ping) const;
    void restart(std::optional<std::int64_t> previousPID, double timeout, std::function<void(Outcome)> completion);
    // The first ping from a process other than `previousPID` (any process when none is
    // given) before `timeout` seconds have passed; nothing otherwise.
    void waitForNewProcess(std::optional<std::int64_t> previousPID, double timeout,
                           std::function<void(std::optional<DaemonPing>)> completion);

private:
    // Shared with the work under way, which may outlive this object.
    std::shared_ptr<const Environment> environment_;
    std::shared_ptr<const Logger> logger_;
};

}  // namespace quorrin

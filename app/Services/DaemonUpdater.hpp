#pragma once
// Whether the daemon that answers is this app's own current build, and restarting it
// through launchd when it is not: `launchctl kickstart -k` on its label, then pings until a
// new daemon process answers.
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
        // The app's version and build (nothing when the bundle information lacks them) and
        // its bundle folder.
        std::optional<std::string> appVersion;
        std::optional<std::string> appBuild;
        std::string bundlePath;
        // One ping of the daemon; the result is delivered on `scheduler`.
        std::function<void(std::function<void(PingResult)>)> ping;
        // Runs a program to its end (ProcessLauncher::run); the result may come on any thread.
        std::function<void(const std::string&, const std::vector<std::string>&,
                           std::function<void(ProcessLauncher::RunResult)>)>
            run;
        std::uint32_t uid = 0;  // the real user id of the app's process
        std::shared_ptr<Scheduler> scheduler;
        Clock clock;

        // The main bundle's facts, pings through `client` on a worker thread, launchctl
        // through ProcessLauncher, a queue of the updater's own.
        static Environment live(std::shared_ptr<const XPCDaemonClient> client);
    };

    static constexpr const char* launchctlPath = "/bin/launchctl";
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

/*
 * Restarts the daemon and polls it until a different process answers, and judges whether an
 * answering daemon matches this app. restart() goes through kickstart(), which stops the old
 * process and launches the program, then through attempt(), which pings until a new PID appears or
 * the deadline passes. Callbacks hold shared pointers to the environment and logger instead of the
 * updater, so work under way survives its destruction. The blocking steps run on detached threads
 * and their results return to the scheduler's queue.
 */
#include "app/Services/DaemonUpdater.hpp"

#include <unistd.h>

#include <thread>

#include "Shared/Core/DaemonLaunchd.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/Installation.hpp"
#include "platform/core/SerialQueue.hpp"
#include "platform/launch/ProcessControl.hpp"

namespace quorrin {

namespace {

using Env = DaemonUpdater::Environment;

// Success, or the failure's detail.
void kickstart(const std::shared_ptr<const Env>& env, std::optional<std::int64_t> previousPID,
               std::function<void(std::optional<std::string>)> completion) {
    // restartProcess may answer on any thread, so the result hops to the scheduler before
    // completion runs.
    env->restartProcess(previousPID, [env, completion = std::move(completion)](std::optional<std::string> failure) {
        env->scheduler->async([completion, failure] { completion(failure); });
    });
}

// Each try schedules the next one instead of sleeping, which leaves the queue free in between. The
// deadline is an absolute time fixed once by the caller, so retries do not extend it.
void attempt(const std::shared_ptr<const Env>& env, std::optional<std::int64_t> previousPID, double deadline,
             std::function<void(std::optional<DaemonPing>)> completion) {
    // Checked only before a ping is sent: one sent in time still counts if it answers late. With a
    // deadline of 100, a ping that fails at 99.8 is retried at 100.3, which ends with nothing.
    if (!(env->clock.wallNow() < deadline)) {
        completion(std::nullopt);
        return;
    }
    env->ping([env, previousPID, deadline, completion](DaemonUpdater::PingResult result) {
        // The old process may still answer while it shuts down, so a reply counts only if its PID
        // differs from the previous one.
        if (result && (!previousPID || result->pid != *previousPID)) {
            completion(*result);
            return;
        }
        // A failed ping or the old process: try again a little later.
        env->scheduler->after(Seconds(DaemonUpdater::retryDelay), [env, previousPID, deadline, completion] {
            attempt(env, previousPID, deadline, completion);
        });
    });
}

}  // namespace

DaemonUpdater::Environment DaemonUpdater::Environment::live(std::shared_ptr<const XPCDaemonClient> client) {
    Environment e;
    if (const auto installation = Installation::ofRunningProgram())
        e.daemonPath = installation->program(DaemonLaunchd::executableName);
    if (auto info = BundleInfo::ofMainProgram()) {
        e.appVersion = info->shortVersion();
        e.appBuild = info->version();
    }
    // One queue serves every live environment and lasts until the program ends. Being static, it
    // is usable in the ping callback without a capture.
    static const std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("fr.quorrin.app.daemon.updater");
    e.scheduler = queue;
    e.ping = [client](std::function<void(PingResult)> done) {
        std::thread([client, done = std::move(done)] {
            auto result = client->ping();
            queue->async([done, result = std::move(result)] { done(result); });
        }).detach();
    };
    // Copies the path now, so daemonPath must be set before this point.
    e.restartProcess = [daemon = e.daemonPath](
                           std::optional<std::int64_t> previousPID, std::function<void(std::optional<std::string>)> done) {
        std::thread([daemon, previousPID, done = std::move(done)] { done(liveRestart(previousPID, daemon)); }).detach();
    };
    e.clock = Clock::live();
    return e;
}

DaemonUpdater::DaemonUpdater(Environment environment)
    : environment_(std::make_shared<const Environment>(std::move(environment))),
      logger_(std::make_shared<const Logger>("fr.quorrin.app", "daemon.updater")) {}

std::optional<DaemonFreshness> DaemonUpdater::freshness(const DaemonPing& ping) const {
    // Without both values there is nothing to compare the daemon with, so no verdict is given.
    if (!environment_->appVersion || !environment_->appBuild) return std::nullopt;
    return judge(*environment_->appVersion, *environment_->appBuild,
                 environment_->daemonPath, ping.report());
}

void DaemonUpdater::restart(std::optional<std::int64_t> previousPID, double timeout,
                            std::function<void(Outcome)> completion) {
    logger_->notice("[updater] redémarrage du daemon (PID actuel {})", {pub(previousPID.value_or(0))});
    auto env = environment_;
    auto logger = logger_;
    kickstart(env, previousPID, [env, logger, previousPID, timeout, completion](std::optional<std::string> failure) {
        if (failure) {
            logger->error("[updater] redémarrage refusé : {}", {pub(*failure)});
            completion(Outcome::launchctlFailed(*failure));
            return;
        }
        // The time allowed starts once the launch has succeeded, so the time spent stopping the
        // old process is not deducted from it.
        attempt(env, previousPID, env->clock.wallNow() + timeout,
                [logger, completion](std::optional<DaemonPing> ping) {
                    if (!ping) {
                        logger->error("[updater] le daemon n'a pas répondu après le redémarrage");
                        completion(Outcome::noAnswer());
                        return;
                    }
                    logger->notice("[updater] daemon redémarré (PID {}, build {})",
                                   {pub(ping->pid), pub(ping->build.value_or("?"))});
                    completion(Outcome::restarted(*ping));
                });
    });
}

std::optional<std::string> DaemonUpdater::liveRestart(std::optional<std::int64_t> previousPID,
                                                      const std::string& daemonProgram) {
    // A reply without a PID decodes to 0, and zero or a negative number does not name a single
    // process, so these skip the stop. A failed stop returns before the launch, which avoids
    // starting a second daemon beside the old one.
    if (previousPID && *previousPID > 0)
        if (auto failure = ProcessControl::terminate(static_cast<pid_t>(*previousPID), daemonProgram)) return failure;
    return ProcessLauncher::spawnDetached(daemonProgram, {});
}

void DaemonUpdater::waitForNewProcess(std::optional<std::int64_t> previousPID, double timeout,
                                      std::function<void(std::optional<DaemonPing>)> completion) {
    // The same polling as after a restart, but nothing is stopped or started here.
    attempt(environment_, previousPID, environment_->clock.wallNow() + timeout, std::move(completion));
}

}  // namespace quorrin

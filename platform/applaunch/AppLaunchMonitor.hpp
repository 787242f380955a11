#pragma once
// App launches and terminations, in place of the workspace's notifications.
//
// An "application" is a process of the watched user whose executable lies directly in an
// app bundle's "Contents/MacOS" folder; it is named by that bundle's identifier (the
// "CFBundleIdentifier" of "Contents/Info.plist"). The monitor polls the process list at a
// fixed interval on its queue: the first poll only takes the baseline (applications that
// already run are not reported as launched); every later poll reports the applications
// that appeared and those that ended since the previous one. A process is one
// (pid, start time) pair, so a reused pid is a new launch.
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Clock.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace quorrin::applaunch {

struct RunningApplication {
    pid_t pid = 0;
    std::optional<std::string> bundleIdentifier;  // nothing: the bundle declares none
    std::string bundlePath;                       // the ".../Name.app" folder
    std::string executablePath;
    std::string localizedName;                    // "CFBundleName", else the bundle folder's name
    bool operator==(const RunningApplication&) const = default;
};

// The bundle folder of an executable that lies directly in "<bundle>/Contents/MacOS/";
// nothing otherwise.
std::optional<std::string> bundleOfExecutable(const std::string& executablePath);

// Reads the identifier and name of a bundle from its "Contents/Info.plist" (XML or binary).
struct BundleFacts {
    std::optional<std::string> identifier;
    std::optional<std::string> name;
};
BundleFacts readBundleFacts(const std::string& bundlePath);

// The application that process `pid` runs, when its executable lies in a bundle.
std::optional<RunningApplication> applicationFor(const ProcessInfo& processes, pid_t pid,
                                                const std::function<BundleFacts(const std::string&)>& facts);

class AppLaunchMonitor {
public:
    using Handler = std::function<void(const RunningApplication&)>;

    struct Options {
        Seconds pollInterval{1.0};
        std::optional<uid_t> user;  // nothing: the real user id of this process
    };

    // Handlers run on `queue`.
    AppLaunchMonitor(std::shared_ptr<ProcessInfo> processes, std::shared_ptr<Scheduler> queue, Handler didLaunch,
                     Handler didTerminate, Options options);
    AppLaunchMonitor(std::shared_ptr<ProcessInfo> processes, std::shared_ptr<Scheduler> queue, Handler didLaunch,
                     Handler didTerminate)
        : AppLaunchMonitor(std::move(processes), std::move(queue), std::move(didLaunch), std::move(didTerminate),
                           Options{}) {}
    ~AppLaunchMonitor();
    AppLaunchMonitor(const AppLaunchMonitor&) = delete;
    AppLaunchMonitor& operator=(const AppLaunchMonitor&) = delete;

    // Takes the baseline now and polls every interval on the queue from then on.
    void start();
    void stop();
    // One poll now, on the calling thread: reports launches and terminations since the last.
    void poll();

    // The applications of the last poll, by pid.
    std::vector<RunningApplication> runningApplications() const;

    // The applications of `user` running now.
    static std::vector<RunningApplication> currentApplications(const ProcessInfo& processes, uid_t user);

private:
    using Key = std::pair<pid_t, std::uint64_t>;
    std::map<Key, RunningApplication> scanNow();

    std::shared_ptr<ProcessInfo> processes_;
    std::shared_ptr<Scheduler> queue_;
    Handler didLaunch_, didTerminate_;
    Options options_;
    uid_t user_;
    mutable std::mutex lock_;
    std::map<Key, RunningApplication> known_;
    bool baselined_ = false;
    std::shared_ptr<Timer> timer_;
    std::map<std::string, BundleFacts> factsCache_;
};

}  // namespace quorrin::applaunch

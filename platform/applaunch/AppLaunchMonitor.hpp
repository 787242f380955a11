#pragma once
// App launches and terminations, in place of the workspace's notifications.
//
// An app is known on Linux in two ways, both told by the kernel as they happen, with no
// polling:
//  - by its executable file. The executables that the desktop entries start (and those seen
//    running in an app's scope) get an inotify watch: an exec opens the file, and the open
//    wakes the monitor, which then looks for the user's processes that run that file (by
//    device and inode, read through /proc/<pid>/exe) and keeps a pidfd of each, which
//    becomes readable when the process ends. Neither inotify nor an unprivileged fanotify
//    group says who opened the file, hence the look: soon after the open and again a little
//    later (the exec replaces the process's executable only after the open).
//  - by its app scope (AppScope.hpp): the user's service manager holds one control group
//    per app a desktop launched; the monitor watches the folders that hold them and each
//    scope's "cgroup.events", whose "populated" line changes when its first process
//    arrives and its last one leaves.
// `recognise` turns what is known of a process or a scope into the key of an app (the
// catalogue's identifier), or nothing for anything else. An app runs while one of its
// processes or populated scopes lives: its launch is reported when the first appears and
// its termination when the last is gone, so an app of dozens of helper processes, or a
// second window that arrives as a new process, is one launch and one termination.
// Helpers whose executable is another file are not the app's and are not looked at.
//
// start() takes the baseline: apps already running are not reported as launched (their
// termination is). Events are read on a thread of the monitor's own; everything else,
// handlers included, runs on `queue`.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/applaunch/AppScope.hpp"
#include "platform/applaunch/DesktopPrograms.hpp"
#include "platform/core/Clock.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace quorrin::applaunch {

// What is known of a running program, for recognising the app.
struct LaunchIdentity {
    std::string executablePath;              // empty for a scope seen without its processes
    std::optional<std::string> desktopId;    // of its app scope, else of the entry that starts it
    std::optional<AppScope> scope;           // the app scope it runs in
    bool operator==(const LaunchIdentity&) const = default;
};

struct RunningApplication {
    pid_t pid = 0;                                // the first process seen (0: a scope)
    std::optional<std::string> bundleIdentifier;  // the key `recognise` gave
    std::string bundlePath;                       // the ".../Name.app" folder (bundles only)
    std::string executablePath;
    std::string localizedName;
    std::optional<LaunchIdentity> identity;       // what it was recognised by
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

// Where the monitor reads, and how long it waits; live() is this user's desktop.
struct LaunchSources {
    std::string procRoot = "/proc";
    // The folders that hold the user's app scopes (the service manager's own folder and its
    // "app.slice"); empty when the unified cgroup hierarchy or the manager is not there.
    std::vector<std::string> scopeFolders;
    // The desktop entries' folders, watched for entries that come and go.
    std::vector<std::string> applicationFolders;
    std::string searchPath;  // $PATH, for the entries' programs
    uid_t user = ::getuid();
    // After an exec of a watched executable: when to look for its process (the exec may
    // finish a while after the open that told of it, on a loaded machine).
    std::vector<Seconds> looks{Seconds(0.05), Seconds(1.0), Seconds(5.0)};
    // After a change in the applications folders, before they are read again.
    Seconds entriesSettle{2.0};

    static LaunchSources live();
    // Where the unified cgroup hierarchy is mounted; nothing without one.
    static std::optional<std::string> unifiedHierarchy();
    // The folders of `uid`'s app scopes under the unified hierarchy mounted at `cgroupRoot`.
    static std::vector<std::string> scopeFoldersOf(const std::string& cgroupRoot, uid_t uid);
};

class AppLaunchMonitor : public std::enable_shared_from_this<AppLaunchMonitor> {
public:
    using Handler = std::function<void(const RunningApplication&)>;
    using Recognise = std::function<std::optional<std::string>(const LaunchIdentity&)>;

    // Handlers run on `queue`.
    static std::shared_ptr<AppLaunchMonitor> create(std::shared_ptr<Scheduler> queue, Recognise recognise,
                                                    Handler didLaunch, Handler didTerminate, LaunchSources sources);
    ~AppLaunchMonitor();
    AppLaunchMonitor(const AppLaunchMonitor&) = delete;
    AppLaunchMonitor& operator=(const AppLaunchMonitor&) = delete;

    // Takes the baseline (on the calling thread) and starts watching. False when the kernel
    // refused the watching itself (inotify or epoll): nothing will be reported.
    bool start();
    void stop();

    // The apps running now, by key.
    std::vector<RunningApplication> runningApplications() const;
    // The executables watched for their exec, and whether scopes are watched.
    std::vector<std::string> watchedExecutables() const;
    bool watchesScopes() const;

    // The applications of `user` running now whose executable lies in a bundle.
    static std::vector<RunningApplication> currentApplications(const ProcessInfo& processes, uid_t user);

    struct State;

private:
    AppLaunchMonitor() = default;
    std::shared_ptr<State> state_;
};

}  // namespace quorrin::applaunch

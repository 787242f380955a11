/*
 * Follows which recognised apps the user has running and calls a handler when an app's first
 * process or scope appears and when its last one is gone. A reader thread only waits on epoll and
 * posts work to the queue; there, under one lock, State's maps are changed by inotify events,
 * pidfds and looks through the process folder. Both routes, by executable and by scope, meet in
 * join() and leave(), which collect reports that are delivered once the lock is released. start()
 * takes the baseline before the reader runs, and stop() is final. The bundle functions stand apart
 * and work from a ProcessInfo alone.
 */
#include "platform/applaunch/AppLaunchMonitor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/core/BundleInfo.hpp"

namespace quorrin::applaunch {

namespace {

std::string lastComponent(const std::string& p) {
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Gives an empty string for a bare name and for an entry directly under the root: "/a/b" gives
// "/a", while "/a" and "a" give "". Callers take empty as "no parent".
std::string parentOf(const std::string& p) {
    auto slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    return p.substr(0, slash);
}

using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

// stat() follows links, so "/proc/<pid>/exe" yields the key of the executable itself. That lets a
// process match a watched file even when the two paths differ.
std::optional<FileKey> fileKeyOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileKey{st.st_dev, st.st_ino};
}

// readlink() adds no terminating zero, so the string is built from the returned length.
std::optional<std::string> readLink(const std::string& path) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// A small file of the kernel's (/proc, the cgroup tree): these say their size is 0, so
// they are read to their end, up to a cap, not up to their size.
std::optional<std::string> smallText(const std::string& path) {
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from hanging
    // on a FIFO before the fstat() below turns it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // Tested after the append, so the text can pass 64 KiB by less than one buffer.
        if (out.size() >= 64 * 1024) break;
    }
    ::close(fd);
    return out;
}

// "populated 1" in a cgroup.events text.
bool populatedIn(const std::string& text) {
    std::stringstream in(text);
    std::string line;
    // "populated " is 10 characters, so substr(10) is the value alone. A text without that line
    // counts as not populated.
    while (std::getline(in, line))
        if (line.starts_with("populated ")) return line.substr(10) == "1";
    return false;
}

// Tags tell the reader thread which descriptor woke it. A pidfd is tagged 16 plus its number, so
// descriptor 0 or 1 can't be mistaken for the stop or inotify tag.
constexpr std::uint64_t kStopTag = 0;
constexpr std::uint64_t kInotifyTag = 1;
constexpr std::uint64_t kPidfdBase = 16;

// IN_OPEN also fires when a program merely reads the file, so an event is only a reason to look,
// not proof of a launch.
constexpr std::uint32_t kExecMask = IN_OPEN;
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
// IN_CLOSE_WRITE adds entries that are rewritten in place, which create or move no name in the
// folder.
constexpr std::uint32_t kEntriesMask = kFolderMask | IN_CLOSE_WRITE;

}  // namespace

// Works on the text of the path only. "/x/Foo.app/Contents/MacOS/Foo" gives "/x/Foo.app";
// "/Contents/MacOS/Foo" gives nothing, because what is left above "Contents" is empty.
std::optional<std::string> bundleOfExecutable(const std::string& executablePath) {
    std::string macos = parentOf(executablePath);
    if (lastComponent(macos) != "MacOS") return std::nullopt;
    std::string contents = parentOf(macos);
    if (lastComponent(contents) != "Contents") return std::nullopt;
    std::string bundle = parentOf(contents);
    if (bundle.empty()) return std::nullopt;
    return bundle;
}

// A bundle whose information can't be had gives facts with both fields unset, which
// applicationFor() copes with.
BundleFacts readBundleFacts(const std::string& bundlePath) {
    BundleFacts facts;
    auto info = BundleInfo::ofUntrustedBundle(bundlePath);
    if (!info) return facts;
    facts.identifier = info->identifier();
    facts.name = info->string("CFBundleName");
    return facts;
}

// `facts` is called only once the path has proved to lie in a bundle, so other processes cost no
// bundle read.
std::optional<RunningApplication> applicationFor(const ProcessInfo& processes, pid_t pid,
                                                const std::function<BundleFacts(const std::string&)>& facts) {
    auto exe = processes.executablePath(pid);
    if (!exe) return std::nullopt;
    auto bundle = bundleOfExecutable(*exe);
    if (!bundle) return std::nullopt;
    BundleFacts f = facts(*bundle);
    RunningApplication app;
    app.pid = pid;
    app.bundleIdentifier = f.identifier;
    app.bundlePath = *bundle;
    app.executablePath = *exe;
    std::string folder = lastComponent(*bundle);
    // Without a bundle name the folder's name serves: "Foo.app" becomes "Foo". A folder called
    // just ".app" keeps its name rather than ending up empty.
    if (folder.size() > 4 && folder.ends_with(".app")) folder.resize(folder.size() - 4);
    app.localizedName = f.name.value_or(folder);
    return app;
}

std::vector<RunningApplication> AppLaunchMonitor::currentApplications(const ProcessInfo& processes, uid_t user) {
    std::vector<RunningApplication> out;
    for (pid_t pid : processes.allPids()) {
        auto rec = processes.record(pid);
        // A process can end between the listing and this call; it then has no record and is passed
        // over.
        if (!rec || rec->effectiveUID != user) continue;
        if (auto app = applicationFor(processes, pid, readBundleFacts)) out.push_back(std::move(*app));
    }
    return out;
}

// --- where ---------------------------------------------------------------------------------

std::vector<std::string> LaunchSources::scopeFoldersOf(const std::string& cgroupRoot, uid_t uid) {
    const std::string manager =
        cgroupRoot + "/user.slice/user-" + std::to_string(uid) + ".slice/user@" + std::to_string(uid) + ".service";
    struct stat st {};
    if (cgroupRoot.empty() || ::stat(manager.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // Only the manager's folder is checked. "app.slice" may not exist yet; scopeAppeared() starts
    // watching it when it is created.
    return {manager, manager + "/app.slice"};
}

std::optional<std::string> LaunchSources::unifiedHierarchy() {
    // "… <mount point> … - cgroup2 …" in mountinfo.
    auto text = smallText("/proc/self/mountinfo");
    if (!text) return std::nullopt;
    std::stringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        auto dash = line.find(" - cgroup2 ");
        if (dash == std::string::npos) continue;
        std::stringstream fields(line.substr(0, dash));
        std::string f, mountPoint;
        // The mount point is the fifth field: "30 23 0:26 / /sys/fs/cgroup rw" gives
        // "/sys/fs/cgroup".
        for (int i = 0; i < 5 && fields >> f; ++i)
            if (i == 4) mountPoint = f;
        // mountinfo writes spaces and the like as backslash escapes. They are not decoded here, so
        // such a mount point is skipped and the search goes on.
        if (!mountPoint.empty() && mountPoint.find('\\') == std::string::npos) return mountPoint;
    }
    return std::nullopt;
}

LaunchSources LaunchSources::live() {
    LaunchSources s;
    s.user = ::getuid();
    s.applicationFolders = applaunch::applicationFolders();
    const char* path = std::getenv("PATH");
    s.searchPath = path ? path : "/usr/local/bin:/usr/bin:/bin";
    if (auto root = unifiedHierarchy()) s.scopeFolders = scopeFoldersOf(*root, s.user);
    return s;
}

// --- the monitor -----------------------------------------------------------------------------

struct AppLaunchMonitor::State : std::enable_shared_from_this<AppLaunchMonitor::State> {
    std::shared_ptr<Scheduler> queue;
    Recognise recognise;
    Handler didLaunch, didTerminate;
    LaunchSources sources;

    int inotifyFd = -1, epollFd = -1, stopFd = -1;
    std::thread reader;

    enum class Watch { executable, scopeFolder, scopeEvents, entries };
    struct Watched {
        Watch kind;
        std::string path;  // the executable, the folder, or the scope folder
    };
    struct Executable {
        std::string path;
        std::optional<std::string> desktopId;
    };
    struct Scope {
        std::string key;
        AppScope scope;
        int wd = -1;
        bool populated = false;
    };
    struct Process {
        std::string key;
        int pidfd = -1;
    };
    // The app counts as running while either set has a member. `app` stays as the first join() set
    // it, even after that first process has ended.
    struct App {
        RunningApplication app;
        std::set<std::string> scopes;
        std::set<pid_t> pids;
    };

    mutable std::mutex lock;  // everything below; handlers are called without it
    // Keyed by inotify watch descriptor, the only thing an event carries to say what it is about.
    std::map<int, Watched> watches;
    std::map<FileKey, Executable> executables;
    std::map<std::string, Scope> scopes;  // by folder
    std::map<pid_t, Process> processes;
    // The way back from a pidfd to its pid. It must stay in step with `processes`: follow() fills
    // both and processEnded() empties both.
    std::map<int, pid_t> pidfds;
    std::map<std::string, App> apps;
    std::vector<std::pair<bool, RunningApplication>> reports;  // (launch?, app), to deliver
    // One flag per entry of `sources.looks`, by index. Entries beyond the fourth have no flag and
    // are not scheduled.
    std::array<bool, 4> lookPending{};
    bool entriesPending = false;
    bool stopped = false;

    ~State() { closeAll(); }

    // Run this only when the reader thread is not running, since epoll_wait() uses epollFd without
    // the lock. `apps` and `executables` are left alone, so the lists can still be read after a
    // stop.
    void closeAll() {
        for (auto& [fd, pid] : pidfds) ::close(fd);
        pidfds.clear();
        processes.clear();
        for (int* fd : {&inotifyFd, &epollFd, &stopFd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    // Runs `work` under the lock on the queue, then delivers what it reported.
    template <class F>
    void onQueue(F work) {
        // The task holds only a weak pointer, so work waiting in the queue doesn't keep State
        // alive; it does nothing if State has gone by then.
        std::weak_ptr<State> weak = weak_from_this();
        queue->async([weak, work] {
            if (auto self = weak.lock()) self->locked(work);
        });
    }
    template <class F>
    void locked(F work) {
        std::vector<std::pair<bool, RunningApplication>> out;
        {
            std::lock_guard g(lock);
            // Work queued before stop() still arrives here and is dropped, so it never touches
            // closed descriptors.
            if (stopped) return;
            work(*this);
            // Taking the reports out under the lock means each is delivered once, in the order it
            // was made. The handlers then run unlocked and may call runningApplications(), which
            // takes this same non-recursive mutex.
            out.swap(reports);
        }
        for (const auto& [launch, app] : out) {
            const auto& handler = launch ? didLaunch : didTerminate;
            if (handler) handler(app);
        }
    }
    template <class F>
    void after(Seconds delay, F work) {
        std::weak_ptr<State> weak = weak_from_this();
        queue->after(delay, [weak, work] {
            if (auto self = weak.lock()) self->locked(work);
        });
    }

    // --- executables ---

    void watchExecutable(const std::string& path, const std::optional<std::string>& desktopId) {
        auto key = fileKeyOf(path);
        // Keyed by file, not path: two entries that lead to the same file share one watch, and the
        // desktop id of the first is kept.
        if (!key || executables.count(*key)) return;
        int wd = ::inotify_add_watch(inotifyFd, path.c_str(), kExecMask);
        if (wd < 0) return;
        executables[*key] = {path, desktopId};
        watches[wd] = {Watch::executable, path};
    }

    // Only adds. A program whose entry has disappeared stays watched until its file's watch ends.
    void readEntries() {
        for (const auto& program : desktopPrograms(sources.applicationFolders, sources.searchPath)) {
            LaunchIdentity id{program.executable, program.desktopId, std::nullopt};
            if (recognise && recognise(id)) watchExecutable(program.executable, program.desktopId);
        }
    }

    // --- processes ---

    // The processes of the user that run a watched executable and are not followed yet.
    void look(bool report) {
        const std::string& proc = sources.procRoot;
        DIR* dir = ::opendir(proc.c_str());
        if (!dir) return;
        while (dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            // Passes over names that aren't wholly a number, such as "self", and processes already
            // followed, so repeated looks don't open a second pidfd.
            if (pid <= 0 || *end != '\0' || processes.count(static_cast<pid_t>(pid))) continue;
            const std::string base = proc + "/" + e->d_name;
            struct stat st {};
            if (::stat(base.c_str(), &st) != 0 || st.st_uid != sources.user) continue;
            auto exe = fileKeyOf(base + "/exe");
            if (!exe) continue;
            auto known = executables.find(*exe);
            if (known == executables.end()) continue;
            // The file's key goes along so that follow() can check it again once the pidfd pins
            // down the process.
            follow(static_cast<pid_t>(pid), known->second.desktopId, *exe, std::nullopt, report);
        }
        ::closedir(dir);
    }

    // Follows one process of a recognised app until it ends.
    void follow(pid_t pid, std::optional<std::string> desktopId, std::optional<FileKey> expected,
                std::optional<std::string> scopeKey, bool report) {
        const std::string base = sources.procRoot + "/" + std::to_string(pid);
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) return;
        // The pidfd names the process now; the pid might have been reused since it was read.
        auto exeKey = fileKeyOf(base + "/exe");
        auto path = readLink(base + "/exe");
        struct stat st {};
        // Any failed read here means the process ended or is out of reach. A different file than
        // expected means the pid was reused or the process ran something else since look() saw it.
        if (!exeKey || !path || (expected && *exeKey != *expected) || ::stat(base.c_str(), &st) != 0 ||
            st.st_uid != sources.user) {
            ::close(fd);
            return;
        }
        // The entry that starts the file names it first; the scope it runs in is told apart
        // (a catalogued program started from a terminal runs in the terminal's scope).
        LaunchIdentity id{*path, desktopId, std::nullopt};
        if (auto cgroup = smallText(base + "/cgroup")) {
            id.scope = appScopeOfCgroup(*cgroup);
            // A desktop id from the entry wins; the scope's fills in only when there is none.
            if (!id.desktopId && id.scope) id.desktopId = id.scope->desktopId;
        }
        std::optional<std::string> key = recognise ? recognise(id) : std::nullopt;
        // A process of an app's scope is followed, and its file known from then on, only when
        // that file is the app's by itself: the scope also holds the launcher's wrapper
        // scripts and shells, which are no more the app's than any other shell.
        if (scopeKey && recognise && recognise(LaunchIdentity{*path, std::nullopt, std::nullopt}) != scopeKey)
            key.reset();
        if (!key) {
            ::close(fd);
            return;
        }
        epoll_event ev{};
        // An ended process leaves its pidfd readable. One-shot makes epoll report it once, instead
        // of waking the reader again and again until the queue closes it.
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = kPidfdBase + static_cast<std::uint64_t>(fd);
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            return;
        }
        // From here on the descriptor belongs to the maps; the earlier exits had to close it
        // themselves.
        processes[pid] = {*key, fd};
        pidfds[fd] = pid;
        if (scopeKey) watchExecutable(*path, id.desktopId);  // seen in its scope: known from now on
        RunningApplication app;
        app.pid = pid;
        app.bundleIdentifier = *key;
        app.executablePath = *path;
        app.localizedName = lastComponent(*path);
        app.identity = id;
        // Joined without a scope even when found through one: the scope has its own membership, so
        // either can end first.
        join(*key, app, pid, std::nullopt, report);
    }

    void processEnded(int fd) {
        auto it = pidfds.find(fd);
        if (it == pidfds.end()) return;
        pollfd p{fd, POLLIN, 0};
        // A zero timeout only asks whether the process has ended. If the number now belongs to the
        // pidfd of a live process, nothing is touched and that process's own event comes later.
        if (::poll(&p, 1, 0) != 1) return;  // not this process's end (a reused descriptor)
        pid_t pid = it->second;
        pidfds.erase(it);
        ::close(fd);
        auto proc = processes.find(pid);
        if (proc == processes.end()) return;
        std::string key = proc->second.key;
        // Removed before leave(), which may look through the processes again: look() skips pids
        // still listed here.
        processes.erase(proc);
        leave(key, pid, std::nullopt);
    }

    // --- scopes ---

    void watchScopeFolder(const std::string& folder, bool report) {
        // The watch comes before the listing, so a scope created in between is not missed. If it
        // is seen both ways, scopeAppeared() ignores the second.
        int wd = ::inotify_add_watch(inotifyFd, folder.c_str(), kFolderMask);
        if (wd < 0) return;
        watches[wd] = {Watch::scopeFolder, folder};
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir))
            if (e->d_type == DT_DIR && e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(dir);
        for (const auto& name : names) scopeAppeared(folder, name, report);
    }

    void scopeAppeared(const std::string& folder, const std::string& name, bool report) {
        const std::string path = folder + "/" + name;
        if (name == "app.slice") {
            bool watched = false;
            // The slice can be met twice, through its parent's listing and through an event; a
            // second pass would list its scopes again for nothing.
            for (const auto& [wd, w] : watches) watched = watched || (w.kind == Watch::scopeFolder && w.path == path);
            if (!watched) watchScopeFolder(path, report);
            return;
        }
        if (scopes.count(path)) return;
        auto scope = parseAppUnit(name);
        if (!scope) return;
        // Recognised by desktop id and scope alone, with an empty path, as no process has been
        // looked at yet.
        LaunchIdentity id{"", scope->desktopId, scope};
        auto key = recognise ? recognise(id) : std::nullopt;
        if (!key) return;
        // Watched before scopeChanged() first reads it, so a change between the two still brings
        // an event.
        int wd = ::inotify_add_watch(inotifyFd, (path + "/cgroup.events").c_str(), IN_MODIFY);
        if (wd < 0) return;
        watches[wd] = {Watch::scopeEvents, path};
        // Starts as not populated whatever the file says, so that the call below sees a populated
        // scope as a change and joins it.
        scopes[path] = {*key, *scope, wd, false};
        scopeChanged(path, report);
    }

    void scopeChanged(const std::string& path, bool report) {
        auto it = scopes.find(path);
        if (it == scopes.end()) return;
        auto text = smallText(path + "/cgroup.events");
        // An unreadable file counts as not populated, which lets a scope that has vanished leave
        // its app.
        bool populated = text && populatedIn(*text);
        Scope& s = it->second;
        // The file can be modified without this value changing; acting only on a change keeps
        // join() and leave() paired.
        if (populated == s.populated) return;
        s.populated = populated;
        const std::string key = s.key;
        if (populated) {
            RunningApplication app;
            app.bundleIdentifier = key;
            app.localizedName = s.scope.desktopId.value_or(s.scope.unit);
            app.identity = LaunchIdentity{"", s.scope.desktopId, s.scope};
            // Joined before its processes, so a launch told by a scope carries pid 0 and an empty
            // executable path. The processes then only add their pids to the app.
            join(key, app, 0, path, report);
            // Its processes and their executable: followed, and known when they run again
            // outside a scope.
            if (auto procs = smallText(path + "/cgroup.procs")) {
                std::stringstream in(*procs);
                pid_t pid = 0;
                int n = 0;
                // At most 64 pids are read. The rest are not followed from here, but the scope
                // itself still keeps the app running.
                while (in >> pid && n++ < 64)
                    if (!processes.count(pid)) follow(pid, std::nullopt, std::nullopt, key, report);
            }
        } else {
            leave(key, 0, path);
        }
    }

    void scopeGone(const std::string& path) {
        auto it = scopes.find(path);
        if (it == scopes.end()) return;
        // Copied out because the entry is erased before leave() needs them.
        bool was = it->second.populated;
        std::string key = it->second.key;
        if (it->second.wd >= 0) {
            ::inotify_rm_watch(inotifyFd, it->second.wd);
            watches.erase(it->second.wd);
        }
        scopes.erase(it);
        // A scope that was not populated had never joined, or had already left.
        if (was) leave(key, 0, path);
    }

    // --- one app's presence ---

    void join(const std::string& key, const RunningApplication& app, pid_t pid, std::optional<std::string> scope,
              bool report) {
        // Only the first sign of an app creates the entry and a launch report: a scope followed by
        // three of its processes is one launch. With `report` false the app is recorded silently,
        // as in the baseline.
        auto [it, isNew] = apps.try_emplace(key);
        if (isNew) it->second.app = app;
        if (pid) it->second.pids.insert(pid);
        if (scope) it->second.scopes.insert(*scope);
        if (isNew && report) reports.emplace_back(true, app);
    }

    void leave(const std::string& key, pid_t pid, std::optional<std::string> scope) {
        auto it = apps.find(key);
        if (it == apps.end()) return;
        if (pid) it->second.pids.erase(pid);
        if (scope) it->second.scopes.erase(*scope);
        if (!it->second.pids.empty() || !it->second.scopes.empty()) return;
        // Its last known process ended: one that the app forked without an exec may remain.
        look(true);
        // The look may have added a process to this same entry, so it is tested again. As the
        // entry was still there, that process is no new launch, and the app goes on without any
        // report.
        it = apps.find(key);
        if (it == apps.end() || !it->second.pids.empty() || !it->second.scopes.empty()) return;
        reports.emplace_back(false, it->second.app);
        apps.erase(it);
    }

    // --- events ---

    void execSeen() {
        for (std::size_t i = 0; i < sources.looks.size() && i < lookPending.size(); ++i) {
            // Opens in quick succession share a look. With the default delays, an open at 0 s
            // schedules looks at 0.05, 1 and 5 s; another at 2 s adds looks at 2.05 and 3 s, while
            // the third is still pending for 5 s.
            if (lookPending[i]) continue;
            lookPending[i] = true;
            after(sources.looks[i], [i](State& s) {
                s.lookPending[i] = false;
                s.look(true);
            });
        }
    }

    void entriesChanged() {
        // The wait runs from the first change and later ones don't extend it, so a package that
        // installs many entries causes one reading.
        if (entriesPending) return;
        entriesPending = true;
        after(sources.entriesSettle, [](State& s) {
            s.entriesPending = false;
            s.readEntries();
        });
    }

    void drainInotify() {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            // The descriptor is non-blocking, so an empty queue makes read() fail and ends the
            // loop.
            ssize_t n = ::read(inotifyFd, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                // Records vary in length: a header, then `len` bytes of padded name. The step is
                // taken before handle() so that it depends on nothing done there.
                p += sizeof(inotify_event) + ev->len;
                handle(*ev);
            }
        }
        // The one-shot event switched itself off when it fired. Re-arming checks readiness again,
        // so events that came in after the last read still wake the reader; without this no
        // further inotify event would.
        epoll_event again{};
        again.events = EPOLLIN | EPOLLONESHOT;
        again.data.u64 = kInotifyTag;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, inotifyFd, &again);
    }

    void handle(const inotify_event& ev) {
        // Tested before the lookup below, because an overflow record belongs to no watch.
        if (ev.mask & IN_Q_OVERFLOW) {
            // Events were lost: look again at everything.
            for (const auto& folder : sources.scopeFolders) {
                DIR* dir = ::opendir(folder.c_str());
                if (!dir) continue;
                std::vector<std::string> names;
                while (dirent* e = ::readdir(dir))
                    if (e->d_type == DT_DIR && e->d_name[0] != '.') names.emplace_back(e->d_name);
                ::closedir(dir);
                for (const auto& name : names) scopeAppeared(folder, name, true);
            }
            std::vector<std::string> paths;
            for (const auto& [path, scope] : scopes) paths.push_back(path);
            // Also covers scopes whose removal was lost: their file can't be read, so they count
            // as empty and leave.
            for (const auto& path : paths) scopeChanged(path, true);
            execSeen();
            return;
        }
        auto it = watches.find(ev.wd);
        if (it == watches.end()) return;
        // A copy, since the entry may be erased below while its path is still needed.
        const Watched w = it->second;
        // The kernel has dropped this watch, because its file is gone or scopeGone() removed it.
        // In the second case the entry is already erased and the lookup above returned.
        if (ev.mask & IN_IGNORED) {
            watches.erase(it);
            if (w.kind == Watch::executable) {
                for (auto e = executables.begin(); e != executables.end(); ++e)
                    if (e->second.path == w.path) {
                        executables.erase(e);
                        break;
                    }
            } else if (w.kind == Watch::scopeEvents) {
                // With -1, scopeGone() won't try to remove a watch that no longer exists.
                if (auto s = scopes.find(w.path); s != scopes.end()) s->second.wd = -1;
                scopeGone(w.path);
            }
            return;
        }
        const std::string name = ev.len ? std::string(ev.name) : std::string();
        switch (w.kind) {
        case Watch::executable:
            execSeen();
            break;
        case Watch::scopeEvents:
            scopeChanged(w.path, true);
            break;
        case Watch::entries:
            entriesChanged();
            break;
        case Watch::scopeFolder:
            if (name.empty()) break;
            if (ev.mask & (IN_CREATE | IN_MOVED_TO)) scopeAppeared(w.path, name, true);
            else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) scopeGone(w.path + "/" + name);
            break;
        }
    }

    void readLoop() {
        epoll_event events[16];
        for (;;) {
            // Waits without a timeout, so only an event ends it; stop() provides one through the
            // eventfd.
            int n = ::epoll_wait(epollFd, events, 16, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                if (tag == kStopTag) return;
                if (tag == kInotifyTag) {
                    // Nothing is read on this thread. One-shot arming keeps the still unread
                    // descriptor from waking it until drainInotify() has run.
                    onQueue([](State& s) { s.drainInotify(); });
                } else {
                    const int fd = static_cast<int>(tag - kPidfdBase);
                    onQueue([fd](State& s) { s.processEnded(fd); });
                }
            }
        }
    }
};

std::shared_ptr<AppLaunchMonitor> AppLaunchMonitor::create(std::shared_ptr<Scheduler> queue, Recognise recognise,
                                                           Handler didLaunch, Handler didTerminate,
                                                           LaunchSources sources) {
    // The constructor is private, so std::make_shared can't be used here.
    std::shared_ptr<AppLaunchMonitor> monitor(new AppLaunchMonitor());
    monitor->state_ = std::make_shared<State>();
    auto& s = *monitor->state_;
    s.queue = std::move(queue);
    s.recognise = std::move(recognise);
    s.didLaunch = std::move(didLaunch);
    s.didTerminate = std::move(didTerminate);
    s.sources = std::move(sources);
    return monitor;
}

AppLaunchMonitor::~AppLaunchMonitor() { stop(); }

bool AppLaunchMonitor::start() {
    auto& s = *state_;
    std::lock_guard g(s.lock);
    // A monitor starts once: a second call, or one after stop(), returns false.
    if (s.reader.joinable() || s.stopped || !s.queue) return false;
    s.inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    s.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    s.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.inotifyFd < 0 || s.epollFd < 0 || s.stopFd < 0) {
        s.closeAll();
        return false;
    }
    for (const auto& folder : s.sources.applicationFolders) {
        int wd = ::inotify_add_watch(s.inotifyFd, folder.c_str(), kEntriesMask);
        if (wd >= 0) s.watches[wd] = {State::Watch::entries, folder};
    }
    // Entries come before the look at processes, which can only match executables already in the
    // map.
    s.readEntries();
    for (const auto& folder : s.sources.scopeFolders) {
        bool watched = false;
        // The manager's folder and its "app.slice" are both listed, but watching the first already
        // takes in an existing second.
        for (const auto& [wd, w] : s.watches) watched = watched || w.path == folder;
        if (!watched) s.watchScopeFolder(folder, false);
    }
    s.look(false);
    s.reports.clear();

    epoll_event stopEv{}, inoEv{};
    stopEv.events = EPOLLIN;
    stopEv.data.u64 = kStopTag;
    // Armed after the baseline. Changes made meanwhile wait in the inotify queue and fire as soon
    // as the reader waits; their tasks block on the lock until start() returns.
    inoEv.events = EPOLLIN | EPOLLONESHOT;
    inoEv.data.u64 = kInotifyTag;
    if (::epoll_ctl(s.epollFd, EPOLL_CTL_ADD, s.stopFd, &stopEv) != 0 ||
        ::epoll_ctl(s.epollFd, EPOLL_CTL_ADD, s.inotifyFd, &inoEv) != 0) {
        s.closeAll();
        return false;
    }
    // A raw pointer is enough, because stop(), which the monitor's destructor calls, joins the
    // thread before State can go.
    State* raw = &s;
    s.reader = std::thread([raw] { raw->readLoop(); });
    return true;
}

void AppLaunchMonitor::stop() {
    auto& s = *state_;
    std::thread reader;
    {
        std::lock_guard g(s.lock);
        if (s.stopped) return;
        s.stopped = true;
        // Not open when start() was never called or failed. An eventfd takes writes of eight
        // bytes, hence the 64-bit value.
        if (s.stopFd >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(s.stopFd, &one, sizeof one);
        }
        // Moved out so that the join happens without the lock; queue work waiting for it can then
        // go on, see `stopped` and return.
        reader = std::move(s.reader);
    }
    if (reader.joinable()) reader.join();
    std::lock_guard g(s.lock);
    // Last, once no thread can be inside epoll_wait() on these descriptors.
    s.closeAll();
}

// Copies in order of key. After stop() it gives the apps as they were last known.
std::vector<RunningApplication> AppLaunchMonitor::runningApplications() const {
    std::lock_guard g(state_->lock);
    std::vector<RunningApplication> out;
    for (const auto& [key, app] : state_->apps) out.push_back(app.app);
    return out;
}

std::vector<std::string> AppLaunchMonitor::watchedExecutables() const {
    std::lock_guard g(state_->lock);
    std::vector<std::string> out;
    for (const auto& [key, e] : state_->executables) out.push_back(e.path);
    return out;
}

// True once at least one scope folder is watched, even if no scope in it has been recognised.
bool AppLaunchMonitor::watchesScopes() const {
    std::lock_guard g(state_->lock);
    for (const auto& [wd, w] : state_->watches)
        if (w.kind == State::Watch::scopeFolder) return true;
    return false;
}

}  // namespace quorrin::applaunch

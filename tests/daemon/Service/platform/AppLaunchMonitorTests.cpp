/*
 * Checks how a running program is matched to an app, first through parsers fed with tables of
 * text, then through the monitor on live processes. The monitor tests build a scratch tree of
 * desktop entries, programs and scope folders and point the monitor at it through LaunchSources.
 * The test thread drives it by advancing a ManualScheduler in eventually and settle; the callbacks
 * append to a Seen record whose counts are then compared. A monitor has to be started before the
 * launches it should report, since an app already running at the start yields an end without a
 * launch.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/applaunch/AppLaunchMonitor.hpp"
#include "platform/core/ManualScheduler.hpp"

// Handed to posix_spawn below, so spawned programs inherit the environment of the test.
extern char** environ;

namespace quorrin::applaunch {
namespace {

namespace fs = std::filesystem;
const std::string kApps = std::string(QUORRIN_FIXTURES) + "/daemon/apps";

// The file must sit right under Contents/MacOS: one folder more (sub) or a different folder
// (Resources) gives nullopt. "/Contents/MacOS/x" has the right tail but no bundle folder in front
// of it, so it is refused too.
TEST(AppLaunchBundle, ExecutableMustLieDirectlyInContentsMacOS) {
    EXPECT_EQ(bundleOfExecutable("/Applications/Claude.app/Contents/MacOS/Claude"), "/Applications/Claude.app");
    EXPECT_EQ(bundleOfExecutable("/Applications/Claude.app/Contents/MacOS/sub/Claude"), std::nullopt);
    EXPECT_EQ(bundleOfExecutable("/Applications/Claude.app/Contents/Resources/Claude"), std::nullopt);
    EXPECT_EQ(bundleOfExecutable("/usr/bin/python3"), std::nullopt);
    EXPECT_EQ(bundleOfExecutable("/Contents/MacOS/x"), std::nullopt);

    // A bundle without an identifier and a bundle that does not exist end alike, with an empty
    // identifier instead of a failure.
    auto facts = readBundleFacts(kApps + "/Claude.app");
    EXPECT_EQ(facts.identifier, "com.anthropic.claudefordesktop");
    EXPECT_EQ(facts.name, "Claude");
    EXPECT_EQ(readBundleFacts(kApps + "/NoId.app").identifier, std::nullopt);
    EXPECT_EQ(readBundleFacts(kApps + "/Missing.app").identifier, std::nullopt);
}

// Fields that a unit name does not carry must come back as nullopt, not as empty strings; the {}
// entries of the table stand for that.
TEST(AppScope, UnitNamesOfTheDesktopsLaunchers) {
    struct Case {
        const char* unit;
        std::optional<std::string> launcher, desktopId, flatpakId, snapName;
    };
    // In "app-gnome-google\x2dchrome-4242.scope" the plain dashes separate launcher, id and
    // trailing instance, and the escaped one belongs to the id, which becomes "google-chrome".
    // With one piece less, as in the konsole row, there is no launcher. A flatpak id fills both
    // desktopId and flatpakId, while a snap gives its name and no desktop id.
    const Case cases[] = {
        {"app-gnome-code-4242.scope", "gnome", "code", {}, {}},
        {"app-gnome-google\\x2dchrome-4242.scope", "gnome", "google-chrome", {}, {}},
        {"app-org.kde.konsole-4242.scope", {}, "org.kde.konsole", {}, {}},
        {"app-kde-claude\\x2ddesktop-a1b2c3.scope", "kde", "claude-desktop", {}, {}},
        {"app-gnome-org.gnome.Evince@12345.service", "gnome", "org.gnome.Evince", {}, {}},
        {"app-flatpak-com.visualstudio.code-98765.scope", "flatpak", "com.visualstudio.code", "com.visualstudio.code",
         {}},
        {"snap.code.code-0b1c7c6a-9f0e-4c3b-9a51-6d2f3e4a5b6c.scope", "snap", {}, {}, "code"},
        {"snap.lm-studio.lm-studio.0b1c7c6a-9f0e-4c3b-9a51-6d2f3e4a5b6c.scope", "snap", {}, {}, "lm-studio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        auto scope = parseAppUnit(c.unit);
        ASSERT_TRUE(scope);
        EXPECT_EQ(scope->unit, c.unit);
        EXPECT_EQ(scope->launcher, c.launcher);
        EXPECT_EQ(scope->desktopId, c.desktopId);
        EXPECT_EQ(scope->flatpakId, c.flatpakId);
        EXPECT_EQ(scope->snapName, c.snapName);
    }
    // "app-gnome-code.scope" has as many pieces as the accepted konsole name, but "code" does not
    // pass as the trailing instance. The others fail through a foreign prefix or type, a cut-off
    // escape (\x2), an escaped NUL, one dash too many (a-b-c) or a snap name without its UUID.
    for (const char* notApp : {"init.scope", "session-2.scope", "app.slice", "app-gnome-code.scope",
                               "dbus-:1.2-org.gnome.Shell@0.service", "app-gnome-code\\x2-4242.scope",
                               "app-gnome-a\\x00b-4242.scope", "app-a-b-c-4242.scope", "snap.code.code.scope",
                               "vte-spawn-0b1c7c6a-9f0e-4c3b-9a51-6d2f3e4a5b6c.scope"}) {
        SCOPED_TRACE(notApp);
        EXPECT_EQ(parseAppUnit(notApp), std::nullopt);
    }
    EXPECT_EQ(unescapeUnitName("a\\x2fb"), std::nullopt);  // no "/" hidden in a name

    // The unified hierarchy's line of /proc/<pid>/cgroup names the innermost app unit.
    const std::string cgroup =
        "12:pids:/user.slice\n"
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-cursor-77.scope/renderer\n";
    // The app unit is not the last path component here: "/renderer" follows it, so the search has
    // to look at the components above as well. The pids line before it must be passed over.
    EXPECT_EQ(appScopeOfCgroup(cgroup)->desktopId, "cursor");
    EXPECT_EQ(appScopeOfCgroup("0::/user.slice/user-1000.slice/session-2.scope\n"), std::nullopt);
    // The same unit on a line of a named version 1 hierarchy does not count; the line read is the
    // one that starts with "0::".
    EXPECT_EQ(appScopeOfCgroup("1:name=systemd:/app-gnome-cursor-77.scope\n"), std::nullopt);
}

TEST(DesktopPrograms, TheProgramOfAnEntryIsTheFileItsExecLineRuns) {
    // The process id in the folder name keeps test runs that overlap on one machine apart.
    const fs::path dir = fs::temp_directory_path() / ("desktop-programs-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    // Copies of /bin/true give real executable files to find; the space in "my app" makes the
    // quoting in an Exec line matter.
    fs::copy_file("/bin/true", dir / "bin" / "my app");
    fs::copy_file("/bin/true", dir / "bin" / "cursor");
    fs::create_symlink(dir / "bin" / "cursor", dir / "bin" / "cursor-link");
    // The missing first folder checks that the search goes on to the next one.
    const std::string path = "/nowhere:" + (dir / "bin").string();
    const std::string exe = (dir / "bin" / "cursor").string();
    const std::string head = "[Desktop Entry]\nType=Application\nName=X\n";
    struct Case {
        std::string text;
        std::optional<std::string> program;
    };
    // Field codes such as %F, options and the assignments after env are left out, and a link is
    // resolved to its target, hence exe for cursor-link. Entries give no program when they are
    // hidden, start through flatpak or snap, are not of type Application, or have their Exec line
    // in another group, as under "[Desktop Action new]".
    const Case cases[] = {
        {head + "Exec=cursor %F\n", exe},
        {head + "Exec=" + (dir / "bin" / "cursor-link").string() + " --new-window\n", exe},
        {head + "Exec=\"" + (dir / "bin" / "my app").string() + "\" %U\n", (dir / "bin" / "my app").string()},
        {head + "Exec=env ELECTRON_OZONE=wayland A=b cursor\n", exe},
        {"[Desktop Entry]\nType=Application\r\nExec=cursor\r\n", exe},
        {head + "Exec=cursor\nHidden=true\n", std::nullopt},
        {head + "Exec=cursor\nX-Flatpak=com.example.App\n", std::nullopt},
        {head + "Exec=/usr/bin/flatpak run com.example.App\n", std::nullopt},
        {head + "Exec=/snap/bin/code\n", std::nullopt},
        {"[Desktop Entry]\nType=Link\nExec=cursor\n", std::nullopt},
        {head + "[Desktop Action new]\nExec=cursor\n", std::nullopt},
        {head + "Exec=missing-program\n", std::nullopt},
        {head + "Exec=bin/cursor\n", std::nullopt},  // a relative path is no program
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(programOfEntry(c.text, path), c.program);
    }

    // Ids join sub-folders with "-"; the first folder that holds an id wins.
    fs::create_directories(dir / "a" / "vendor");
    // Both folders get a code.desktop with different programs: a/ runs cursor, b/ runs "my app".
    // One "code" with the cursor path must remain, which shows that the first folder won and that
    // no duplicate is listed.
    fs::create_directories(dir / "b");
    std::ofstream(dir / "a" / "vendor" / "cursor.desktop") << head << "Exec=cursor\n";
    std::ofstream(dir / "a" / "code.desktop") << head << "Exec=cursor\n";
    std::ofstream(dir / "b" / "code.desktop") << head << "Exec=\"" << (dir / "bin" / "my app").string() << "\"\n";
    auto programs = desktopPrograms({(dir / "a").string(), (dir / "b").string()}, path);
    // Sorted by id so that the comparison does not depend on the order in which the folders are
    // read.
    std::sort(programs.begin(), programs.end(), [](auto& x, auto& y) { return x.desktopId < y.desktopId; });
    EXPECT_EQ(programs, (std::vector<DesktopProgram>{{"code", exe}, {"vendor-cursor", exe}}));
    fs::remove_all(dir);
}

// --- the monitor, on real processes and a scratch scope tree ---

struct Seen {
    // Guards both vectors. It is not recursive, so launches() and ends() must not be called while
    // it is held.
    std::mutex lock;
    std::vector<RunningApplication> launched, ended;
    std::size_t launches() {
        std::lock_guard g(lock);
        return launched.size();
    }
    std::size_t ends() {
        std::lock_guard g(lock);
        return ended.size();
    }
};

// Runs the scheduler (virtual time a little ahead of real time) until `done` or a minute.
template <class F>
bool eventually(ManualScheduler& queue, F done) {
    // 1200 rounds of 50 ms make the minute of real time, in which the virtual clock moves 120
    // seconds. The condition is tested before the sleep, so a quick success costs little.
    for (int i = 0; i < 1200; ++i) {
        queue.advance(Seconds(0.1));
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Giving up with false lets the caller's ASSERT_TRUE end the test instead of hanging it.
    return false;
}
// Runs it for a while longer, for what should not happen.
void settle(ManualScheduler& queue) {
    // 30 rounds give 3 virtual seconds in about 0.6 real ones. An unwanted event has to show up
    // within that span to be caught by the checks after it.
    for (int i = 0; i < 30; ++i) {
        queue.advance(Seconds(0.1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Tests declare this first, so it is destroyed last and the tree outlives their handle on the
// monitor. The name depends on the process id alone, so tests of one process share the path and
// must not overlap.
struct Scratch {
    fs::path root = fs::temp_directory_path() / ("applaunch-" + std::to_string(::getpid()));
    Scratch() {
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(root);
        fs::create_directories(root / "applications");
        fs::create_directories(root / "bin");
        fs::create_directories(root / "manager" / "app.slice");
    }
    ~Scratch() { fs::remove_all(root); }
    LaunchSources sources() const {
        LaunchSources s;
        s.applicationFolders = {(root / "applications").string()};
        // Both the manager folder and the slice in it are listed; the scope test makes its scopes
        // in the slice.
        s.scopeFolders = {(root / "manager").string(), (root / "manager" / "app.slice").string()};
        s.searchPath = (root / "bin").string();
        s.user = ::getuid();
        return s;
    }
};

// Apps are known by desktop id or executable name "cursor" (a catalogued name).
std::optional<std::string> recogniseCursor(const LaunchIdentity& id) {
    // The slash is part of the match, so a file called "mycursor" is not taken for the app. The
    // returned name is what the tests later find as bundleIdentifier.
    if (id.desktopId == "cursor" || id.executablePath.ends_with("/cursor")) return "cursor-app";
    return std::nullopt;
}

// Returns the child's pid, or -1 when posix_spawn reports an error. The child is the caller's to
// end and to reap. The arguments are taken by value because argv needs writable pointers, which
// stay valid until the call is done.
pid_t spawn(const std::string& exe, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// One app made of five processes must count once at its launch and once at its end, whatever
// further processes of the same program come and go meanwhile.
TEST(AppLaunchMonitor, AProgramOfADesktopEntryWithHelpersIsOneLaunchAndOneTermination) {
    Scratch scratch;
    const std::string exe = (scratch.root / "bin" / "cursor").string();
    fs::copy_file(QUORRIN_LAUNCH_STANDIN, exe);
    // The temporary stream closes at the end of the statement, so the entry is complete on disk
    // before the monitor starts.
    std::ofstream(scratch.root / "applications" / "cursor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Cursor\nExec=cursor %F\n";

    auto queue = std::make_shared<ManualScheduler>();
    // Declared before the monitor because the callbacks hold a reference to it.
    Seen seen;
    auto monitor = AppLaunchMonitor::create(
        queue, recogniseCursor,
        [&](const RunningApplication& a) {
            std::lock_guard g(seen.lock);
            seen.launched.push_back(a);
        },
        [&](const RunningApplication& a) {
            std::lock_guard g(seen.lock);
            seen.ended.push_back(a);
        },
        scratch.sources());
    ASSERT_TRUE(monitor->start());
    // The program is known right after start(), before any process runs: "cursor" from the Exec
    // line was found through the scratch bin folder.
    EXPECT_EQ(monitor->watchedExecutables(), std::vector<std::string>{exe});

    pid_t app = spawn(exe, {"4"});  // four helper processes, each an exec of the same file
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually(*queue, [&] { return seen.launches() >= 1; }));
    // A second window that arrives as a new, short-lived process of the same program.
    pid_t second = spawn(exe, {"0"});
    ::kill(second, SIGTERM);
    ::waitpid(second, nullptr, 0);
    // Time for the helpers and the short-lived second process to be miscounted, if they were going
    // to be.
    settle(*queue);
    EXPECT_EQ(seen.launches(), 1u);
    EXPECT_EQ(seen.ends(), 0u);
    {
        // The lock is limited to this block: the callbacks take it too, and advancing the queue
        // while holding it could deadlock.
        std::lock_guard g(seen.lock);
        EXPECT_EQ(seen.launched[0].bundleIdentifier, "cursor-app");
        EXPECT_EQ(seen.launched[0].executablePath, exe);
        ASSERT_TRUE(seen.launched[0].identity);
        EXPECT_EQ(seen.launched[0].identity->desktopId, "cursor");
    }

    ::kill(app, SIGTERM);
    ::waitpid(app, nullptr, 0);
    ASSERT_TRUE(eventually(*queue, [&] { return seen.ends() >= 1; }));
    settle(*queue);
    EXPECT_EQ(seen.launches(), 1u);
    EXPECT_EQ(seen.ends(), 1u);
    EXPECT_TRUE(monitor->runningApplications().empty());

    // An exec of a program that is not the app's (a copy under another name) adds nothing.
    fs::copy_file(QUORRIN_LAUNCH_STANDIN, scratch.root / "bin" / "other");
    // No desktop entry names this copy, and its path does not end in "/cursor".
    pid_t other = spawn((scratch.root / "bin" / "other").string(), {"0"});
    settle(*queue);
    ::kill(other, SIGTERM);
    ::waitpid(other, nullptr, 0);
    EXPECT_EQ(seen.launches(), 1u);
    monitor->stop();
}

TEST(AppLaunchMonitor, AnAlreadyRunningAppIsNotALaunchButItsEndIsReported) {
    Scratch scratch;
    const std::string exe = (scratch.root / "bin" / "cursor").string();
    fs::copy_file(QUORRIN_LAUNCH_STANDIN, exe);
    // Started before the monitor exists, and before the desktop entry that names its file is
    // written.
    pid_t app = spawn(exe, {"0"});
    std::ofstream(scratch.root / "applications" / "cursor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Cursor\nExec=" << exe << "\n";
    // The process has run its own file by the time the monitor starts.
    for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(app) + "/exe") != exe; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    auto queue = std::make_shared<ManualScheduler>();
    Seen seen;
    auto monitor = AppLaunchMonitor::create(
        queue, recogniseCursor, [&](const RunningApplication& a) { seen.launched.push_back(a); },
        [&](const RunningApplication& a) { seen.ended.push_back(a); }, scratch.sources());
    ASSERT_TRUE(monitor->start());
    // Checked before the queue is advanced, so start() itself has to find the processes that
    // already run.
    EXPECT_EQ(monitor->runningApplications().size(), 1u);
    ::kill(app, SIGTERM);
    ::waitpid(app, nullptr, 0);
    ASSERT_TRUE(eventually(*queue, [&] { return seen.ends() >= 1; }));
    EXPECT_EQ(seen.launches(), 0u);
    // The end names the process found at the start, though it has been reaped by then; the pid is
    // just compared.
    EXPECT_EQ(seen.ended[0].pid, app);
}

TEST(AppLaunchMonitor, AppScopesGiveLaunchAndTerminationThroughTheirEventsFile) {
    Scratch scratch;
    auto queue = std::make_shared<ManualScheduler>();
    Seen seen;
    auto monitor = AppLaunchMonitor::create(
        queue, recogniseCursor,
        [&](const RunningApplication& a) {
            std::lock_guard g(seen.lock);
            seen.launched.push_back(a);
        },
        [&](const RunningApplication& a) {
            std::lock_guard g(seen.lock);
            seen.ended.push_back(a);
        },
        scratch.sources());
    ASSERT_TRUE(monitor->start());
    // Scope watching is on although the slice holds no scope yet.
    EXPECT_TRUE(monitor->watchesScopes());

    const fs::path slice = scratch.root / "manager" / "app.slice";
    // Made aside and moved in whole, as the kernel makes a control group with its files.
    auto makeScope = [&](const std::string& name) {
        // Built in the scratch root, which is not a watched folder, and on the same file system,
        // so the rename moves it in one step. Built in place, the scope could be seen before its
        // files exist.
        const fs::path aside = scratch.root / name;
        fs::create_directories(aside);
        std::ofstream(aside / "cgroup.procs");
        std::ofstream(aside / "cgroup.events") << "populated 0\nfrozen 0\n";
        fs::rename(aside, slice / name);
        return slice / name;
    };
    auto setPopulated = [](const fs::path& scope, bool populated) {
        // Rewrites the existing file instead of replacing it, as the kernel changes the value in
        // the same file.
        std::ofstream(scope / "cgroup.events", std::ios::trunc) << "populated " << (populated ? 1 : 0) << "\nfrozen 0\n";
    };

    // A scope is made empty, then its processes arrive: the app's own program (a file no
    // desktop entry names) and the launcher's wrapper, another program.
    fs::create_directories(scratch.root / "opt");
    // The name makes the recogniser accept this file by its path, while "wrapper" next to it is
    // refused.
    const std::string appFile = (scratch.root / "opt" / "cursor").string();
    const std::string wrapperFile = (scratch.root / "opt" / "wrapper").string();
    fs::copy_file(QUORRIN_LAUNCH_STANDIN, appFile);
    fs::copy_file(QUORRIN_LAUNCH_STANDIN, wrapperFile);
    pid_t app = spawn(appFile, {"0"});
    pid_t wrapper = spawn(wrapperFile, {"0"});
    for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(app) + "/exe") != appFile; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto first = makeScope("app-gnome-cursor-101.scope");
    auto unrelated = makeScope("app-gnome-org.gnome.Terminal-102.scope");
    // The wrapper is listed first, so taking the first process of the scope for the app's program
    // would be wrong.
    std::ofstream(first / "cgroup.procs") << wrapper << "\n" << app << "\n";
    settle(*queue);
    // The app's process runs and is listed in the scope, yet nothing is reported while the scope
    // says "populated 0".
    EXPECT_EQ(seen.launches(), 0u);
    setPopulated(first, true);
    // The Terminal scope fills as well, but the recogniser does not accept its id, so the count
    // stays at one.
    setPopulated(unrelated, true);
    ASSERT_TRUE(eventually(*queue, [&] { return seen.launches() >= 1; }));
    {
        std::lock_guard g(seen.lock);
        EXPECT_EQ(seen.launched[0].bundleIdentifier, "cursor-app");
        EXPECT_EQ(seen.launched[0].identity->scope->unit, "app-gnome-cursor-101.scope");
    }
    // The app's program is known from now on, the wrapper is not.
    EXPECT_EQ(monitor->watchedExecutables(), std::vector<std::string>{appFile});

    // A second launch from the desktop hands over to the running instance and leaves.
    auto handOver = makeScope("app-gnome-cursor-102.scope");
    // A second scope for the same app fills and empties while the first is still populated:
    // neither a launch nor an end.
    setPopulated(handOver, true);
    settle(*queue);
    setPopulated(handOver, false);
    fs::remove_all(handOver);
    settle(*queue);
    EXPECT_EQ(seen.launches(), 1u);
    EXPECT_EQ(seen.ends(), 0u);

    // The app quits: its processes end, its scope empties, then goes.
    for (pid_t p : {app, wrapper}) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
    }
    // Both processes are dead, but the scope still says "populated 1". The end follows the scope's
    // state, not the processes.
    settle(*queue);
    EXPECT_EQ(seen.ends(), 0u);
    setPopulated(first, false);
    ASSERT_TRUE(eventually(*queue, [&] { return seen.ends() >= 1; }));
    fs::remove_all(first);
    // Removing the scope after it was reported empty must not give a second end.
    settle(*queue);
    EXPECT_EQ(seen.launches(), 1u);
    EXPECT_EQ(seen.ends(), 1u);

    // A scope removed while populated (the manager gone) ends the app too.
    auto again = makeScope("app-gnome-cursor-103.scope");
    // This scope lists no processes, so the app is recognised by the desktop id in the unit name.
    setPopulated(again, true);
    ASSERT_TRUE(eventually(*queue, [&] { return seen.launches() >= 2; }));
    fs::remove_all(again);
    ASSERT_TRUE(eventually(*queue, [&] { return seen.ends() >= 2; }));

    // The program learnt in the scope, started outside any app scope, is the app again.
    pid_t direct = spawn(appFile, {"0"});
    // No scope and no desktop entry leads to this file; it counts because the monitor kept the
    // path learnt from the first scope, even after that scope was removed.
    ASSERT_TRUE(eventually(*queue, [&] { return seen.launches() >= 3; }));
    ::kill(direct, SIGTERM);
    ::waitpid(direct, nullptr, 0);
    ASSERT_TRUE(eventually(*queue, [&] { return seen.ends() >= 3; }));
    monitor->stop();
}

}  // namespace
}  // namespace quorrin::applaunch

// The root program killed outright and started again, as systemd restarts its service: its
// fanotify groups wait in the service manager's file descriptor store meanwhile (a stand-in
// here, on the same notification socket protocol), and it starts with the rules it last had.
// An AI tool's opens made while no program runs wait for the next one and are refused; none
// passes.
#include <sys/xattr.h>

#include "ProtectionFixture.hpp"
#include "extension/Service/CountsMark.hpp"
#include "Shared/Core/ProtectionInterruptionText.hpp"
#include "daemon/Service/ESBridgeStatus.hpp"

namespace quorrin::e2e {
namespace {

class RestartEndToEnd : public ProtectionEndToEnd {
protected:
    // The root program under the stand-in, with the user's daemon, until the user's rules
    // are in place and its groups are stored.
    void startUnder(ServiceManagerStandIn& manager, const std::string& starter = {}) {
        startExtensionUnder(manager, starter.empty() ? std::vector<std::string>{kExtension}
                                                     : std::vector<std::string>{starter, kExtension});
        if (HasFatalFailure()) return;
        daemon_ = asUser({kDaemon});
        ASSERT_TRUE(daemon_->line("[lifecycle] Entrée dans la boucle d'exécution.")) << "the daemon did not start";
        ASSERT_TRUE(protecting(manager, 1)) << manager.status() << "\n" << extensionLog();
        // Opens, whole filesystems, pre-content (where the kernel has it), executions.
        ASSERT_GE(manager.storedCount(), 2u) << extensionLog();
    }

    // Killed outright; started again from the store a second later, as systemd would
    // (`meanwhile` done first).
    void killAndRestart(ServiceManagerStandIn& manager, const std::function<void()>& meanwhile = {}) {
        manager.collect();
        extension_->kill(SIGKILL);
        ASSERT_TRUE(extension_->wait(5s));
        if (meanwhile) meanwhile();
        std::this_thread::sleep_for(1s);
        manager.clearReady();
        extension_ = manager.start({kExtension}, extensionEnvironment());
        ASSERT_TRUE(ready(manager)) << extensionLog();
    }

    // The tool reads the protected file again and again, in its own process (the shell's
    // `read`), and says how each try went: "ok" when it got the file's text ("secret", which
    // ends with no newline, so `read`'s own status says nothing).
    std::string readingLoop() const {
        return "while :; do x=; { IFS= read -r -n 6 x; } 2>/dev/null < '" + secret_ +
               "'; if [ -n \"$x\" ]; then echo ok; else echo no; fi; done";
    }

    // A second program's environment: the test's users, with a socket folder, a state and a
    // log of its own.
    std::vector<std::string> environmentBeside() const {
        fs::create_directories(root_ + "/logs/beside");
        std::vector<std::string> out;
        for (const auto& variable : extensionEnvironment()) {
            if (variable.starts_with("QUORRIN_XPC_PRIVILEGED_DIR=") || variable.starts_with("QUORRIN_ES_STATE_DIR=") ||
                variable.starts_with("QUORRIN_LOG_DIR="))
                continue;
            out.push_back(variable);
        }
        out.push_back("QUORRIN_XPC_PRIVILEGED_DIR=" + root_ + "/s/beside");
        out.push_back("QUORRIN_ES_STATE_DIR=" + root_ + "/state-beside");
        out.push_back("QUORRIN_LOG_DIR=" + root_ + "/logs/beside");
        return out;
    }

    // The root program's mark of counts not yet written, and the refusals it says are held.
    std::string countsMark() const { return root_ + "/state/" + CountsMark::fileName; }
    std::uint64_t heldRefusals() const {
        const std::string text = test::readFile(countsMark());
        const auto space = text.find(' ');
        if (space == std::string::npos) return 0;
        try {
            return std::stoull(text.substr(space + 1));
        } catch (...) {
            return 0;
        }
    }

    // Since when the user's daemon says Protection is interrupted (its answer to the app's
    // ping), or nothing while it says it is not.
    std::optional<double> interruptedSince() {
        auto said = asUser({QUORRIN_E2E_APP_CLIENT, "interruption"});
        const auto line = said->line("interrupted ", 20s);
        said->wait();
        if (!line || *line == "interrupted no") return std::nullopt;
        return std::strtod(line->c_str() + std::strlen("interrupted "), nullptr);
    }
    // What each thread of a process waits for in the kernel.
    static std::string waits(pid_t pid) {
        std::string out;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
            out += task.path().filename().string() + ":" + test::readFile(task.path() / "wchan") + " ";
        return out;
    }
    // The journal's records of Protection interrupted (or back, `restored`).
    std::vector<ActivityEventRecord> interruptionRecords(bool restored) const {
        const auto details = restored ? ProtectionInterruptionText::restored : ProtectionInterruptionText::interrupted;
        std::vector<ActivityEventRecord> out;
        for (auto& r : records())
            if (r.details == std::string(details)) out.push_back(std::move(r));
        return out;
    }

    // Killed outright and waited for: a program that does not end is held in the kernel.
    void killOutright(ServiceManagerStandIn& manager) {
        manager.collect();
        const pid_t killed = extension_->pid();
        extension_->kill(SIGKILL);
        ASSERT_TRUE(extension_->wait(10s)) << "still there after SIGKILL: " << waits(killed) << "\n" << heldProcesses();
    }
    // Started again from the store at once, as systemd starts it; waited for when `untilReady`.
    void startAgain(ServiceManagerStandIn& manager, bool untilReady = true) {
        manager.clearReady();
        extension_ = manager.start({kExtension}, extensionEnvironment());
        if (untilReady) {
            ASSERT_TRUE(ready(manager)) << extensionLog();
        }
    }
    // Both records of each of `interruptions` outages, once the program stays.
    void journaled(std::size_t interruptions) {
        const bool both = eventually([&] { return interruptionRecords(true).size() >= interruptions; }, 120s);
        EXPECT_TRUE(both) << daemonLog();
        const auto interrupted = interruptionRecords(false);
        const auto restored = interruptionRecords(true);
        EXPECT_EQ(interrupted.size(), interruptions);
        EXPECT_EQ(restored.size(), interruptions);
        if (!both || interrupted.size() != interruptions || restored.size() != interruptions) return;
        EXPECT_EQ(interrupted.back().severityRaw, "critical");
        EXPECT_GT(restored.back().timestamp, interrupted.back().timestamp);
        EXPECT_EQ(interruptedSince(), std::nullopt);
    }

    static constexpr std::string_view kTakenBack = "groupes fanotify de l'instance précédente repris";
    static std::size_t count(std::string_view text, std::string_view what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }
    static std::size_t count(const std::vector<std::string>& lines, std::size_t from, const std::string& text) {
        std::size_t n = 0;
        for (std::size_t i = from; i < lines.size(); ++i) n += lines[i] == text;
        return n;
    }
};

TEST_F(RestartEndToEnd, AToolReadingWhileTheRootProgramIsKilledAndStartedAgainReadsNothing) {
    ServiceManagerStandIn manager(root_ + "/notify");
    startUnder(manager);
    if (HasFatalFailure()) return;
    auto tool = asTool(readingLoop());
    ASSERT_TRUE(tool->line("no")) << extensionLog();
    const std::size_t before = tool->lines().size();
    // The group of the run's writes waits in the store with the others: its end would wait
    // for the accesses they hold.
    manager.collect();
    EXPECT_EQ(manager.storedCount("fanotify-writes-"), 1u) << extensionLog();
    // Its refusals are held uncounted until the minute's summary: the program's mark says so.
    EXPECT_TRUE(eventually([&] { return heldRefusals() > 0; }, 10s)) << test::readFile(countsMark());
    // A run that writes a launcher while no program runs (and lives on, silent).
    const std::string launcher = home_ + "/launcher.sh";
    auto writer = asTool("until [ -e ~/go ]; do sleep 0.05; done; echo 'exec node' > ~/launcher.sh && echo written; "
                         "sleep 60 >/dev/null 2>&1");

    killAndRestart(manager, [&] {
        std::ofstream(home_ + "/go") << "";
        EXPECT_TRUE(writer->line("written", 10s));
    });
    if (HasFatalFailure()) return;
    // Taken back, not made anew, with the write heard meanwhile: the launcher is the tool's.
    manager.collect();
    EXPECT_EQ(manager.storedCount("fanotify-writes-"), 1u) << extensionLog();
    const auto madeBy = [&] {
        char value[64];
        const ssize_t n = ::getxattr(launcher.c_str(), "trusted.quorrin.madeby", value, sizeof value);
        return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
    };
    EXPECT_TRUE(eventually([&] { return madeBy() == "com.anthropic.claude-code"; }, 10s)) << madeBy();
    writer->kill(SIGKILL);
    writer->wait();
    // The rules were there before any daemon spoke again.
    EXPECT_TRUE(extensionSaid({{"event", "rules-kept-from-last-start"}, {"user", std::to_string(uid_)}}, 5s))
        << extensionLog();
    // The counts the killed program held are said lost, with how many refusals at least.
    EXPECT_TRUE(extensionSaid(logEvent("counts-lost"), 5s)) << extensionLog();
    // The earlier groups go once this instance's hold what they held.
    EXPECT_TRUE(extensionSaid(logEvent("kept-groups-closed"), 70s)) << extensionLog();
    const std::size_t restarted = tool->lines().size();
    ASSERT_TRUE(eventually([&] { return tool->lines().size() > restarted + 10; }, 10s)) << extensionLog();
    tool->kill(SIGKILL);
    tool->wait();
    const auto lines = tool->lines();
    EXPECT_EQ(count(lines, 0, "ok"), 0u) << "reads let through; " << count(lines, before, "no")
                                          << " refused since the kill";
    EXPECT_GT(count(lines, before, "no"), 10u);
}

// Protection interrupted while the root program's kept groups hold every open of the
// protected folders (an AI tool runs, so they are not left to the kernel), the daemon's own
// reads of its settings and writes of its journal among them, is told all the same, and
// journaled with its end once the program stays, once each; nothing reaches the tool:
// - a crash loop: the program killed once a second, each start waited for (as systemd starts
//   it again at once), twenty times and for twice the 10 s after which the daemon tells an
//   outage;
// - the program killed and not started again for a while (a start that hangs): the daemon's
//   reads are held for as long, and it says the outage once 10 s have passed.
TEST_F(RestartEndToEnd, AnOutageWhileTheKeptGroupsHoldTheDaemonsFilesIsToldAndJournaled) {
    ServiceManagerStandIn manager(root_ + "/notify");
    startUnder(manager);
    if (HasFatalFailure()) return;
    ASSERT_EQ(interruptedSince(), std::nullopt);
    auto tool = asTool(readingLoop());
    ASSERT_TRUE(tool->line("no")) << extensionLog();
    // The daemon dates a loss from its own start until its link has held for the grace it
    // gives a restart (its link watched once a second): the first kill comes after that, so
    // that the outage is dated from the kill however slowly the daemon linked.
    ASSERT_TRUE(eventually([&] { return linesWith(daemonLog(), {{"event", "linked"}}) > 0; }, 20s)) << daemonLog();
    std::this_thread::sleep_for(std::chrono::duration<double>(ESBridgeStatus::outageGrace +
                                                              2 * ESBridgeStatus::linkWatchInterval));
    const auto wallNow = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    const auto kill = [&] { killOutright(manager); };
    const auto start = [&] { startAgain(manager); };

    const double firstKill = wallNow();
    const auto began = Clock::now();
    int kills = 0;
    while (kills < 20 || Clock::now() - began < 20s) {
        std::this_thread::sleep_until(began + kills * 1s);
        kill();
        if (HasFatalFailure()) return;
        ++kills;
        start();
        if (HasFatalFailure()) return;
    }
    auto told = interruptedSince();
    ASSERT_TRUE(told) << "not said after " << kills << " kills in " << seconds(Clock::now() - began) << " s\n"
                      << daemonLog();
    std::cout << kills << " kills in " << seconds(Clock::now() - began) << " s\n";
    // Dated from the first kill, which the daemon, linked then, saw end its link at once.
    EXPECT_GE(*told, firstKill - 0.5);
    EXPECT_LE(*told, firstKill + 2);
    journaled(1);
    if (HasFatalFailure()) return;
    std::cout << "both journaled " << seconds(Clock::now() - began) << " s after the first kill\n";

    ASSERT_TRUE(protecting(manager, 1)) << manager.status();
    const double killed = wallNow();
    kill();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return (told = interruptedSince()).has_value(); }, 30s))
        << "the daemon did not say the outage; its threads wait on " << waits(daemon_->pid()) << "\n"
        << daemonLog();
    EXPECT_NEAR(*told, killed, 2);
    const std::string daemonWaits = waits(daemon_->pid());
    EXPECT_NE(daemonWaits.find("fanotify"), std::string::npos)
        << "no thread of the daemon waits on a held access: the outage was not one that holds them; " << daemonWaits;
    std::cout << "said " << wallNow() - killed << " s after the kill; the daemon's threads wait on " << daemonWaits
              << "\n";
    start();
    if (HasFatalFailure()) return;
    journaled(2);
    tool->kill(SIGKILL);
    tool->wait();
    EXPECT_EQ(count(tool->lines(), 0, "ok"), 0u) << "reads let through";
}

// A restart storm: the program killed again and again as soon as it says it is ready, or
// before, and started again at once, for longer than the daemon waits before telling an
// outage, while an AI tool's run reads the protected file and the user reads it too. Each
// start takes back what the store holds; the store never fills (systemd would refuse the
// groups of the next start), every kill ends the program, and once the storm is over one set
// of groups is kept, the next start is ready at once, the tool has read nothing, the user
// reads again, and the outage is journaled with its end.
TEST_F(RestartEndToEnd, AStormOfRestartsEndsWithOneSetOfGroupsAndNothingLetThrough) {
    ServiceManagerStandIn manager(root_ + "/notify");
    startUnder(manager);
    if (HasFatalFailure()) return;
    manager.collect();
    const std::size_t oneSet = manager.storedCount();
    auto tool = asTool(readingLoop());
    ASSERT_TRUE(tool->line("no")) << extensionLog();
    auto user = asUser({"/bin/bash", "-c", readingLoop()});
    ASSERT_TRUE(user->line("ok")) << extensionLog();

    const auto began = Clock::now();
    int kills = 0;
    std::size_t mostStored = 0;
    while (kills < 33 || Clock::now() - began < 12s) {
        // Every other start is killed as soon as it has taken back the groups kept, before it
        // is ready, or as soon as it has its own open group kept.
        const bool early = kills % 2 == 1;
        const std::size_t takenBack = count(extensionLog(), kTakenBack);
        startAgain(manager, false);
        const std::string own = "fanotify-opens-" + std::to_string(extension_->pid()) + "-";
        ASSERT_TRUE(eventually(
            [&] {
                manager.collect();
                return manager.ready() ||
                       (early && (manager.stores(own) || count(extensionLog(), kTakenBack) > takenBack));
            },
            20s))
            << "start " << kills + 1 << " never ready\n" << heldProcesses() << extensionLog();
        mostStored = std::max(mostStored, manager.storedCount());
        killOutright(manager);
        if (HasFatalFailure()) return;
        ++kills;
    }
    const auto stormEnded = Clock::now();
    startAgain(manager, false);
    ASSERT_TRUE(ready(manager)) << heldProcesses() << extensionLog();
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::cout << kills << " kills in " << seconds(stormEnded - began) << " s; the store held " << mostStored
              << " descriptors at most at the kills (" << manager.mostStored() << " at any time; one set: " << oneSet
              << "), then " << manager.storedCount() << "; the next start ready in "
              << seconds(Clock::now() - stormEnded) << " s\n";
    EXPECT_EQ(manager.refused(), 0u) << "the store was full: " << manager.mostStored() << "\n" << extensionLog();
    // However the kills fall, the store holds the set that holds the files and, for a moment,
    // what the next start keeps beside it: never a pile of sets.
    EXPECT_LE(manager.mostStored(), 2 * oneSet) << extensionLog();
    ASSERT_TRUE(protecting(manager, 1)) << manager.status() << "\n" << extensionLog();
    // One set of groups kept once the earlier instances' are closed.
    EXPECT_TRUE(eventually(
        [&] {
            manager.collect();
            return manager.storedCount("fanotify-opens-") == 1 && manager.storedCount("fanotify-content-") <= 1 &&
                   manager.storedCount("fanotify-writes-") <= 1 && manager.storedCount("fanotify-exec-") <= 1;
        },
        90s))
        << manager.storedCount() << " kept\n" << extensionLog();
    journaled(1);
    const std::size_t userRead = user->lines().size();
    EXPECT_TRUE(eventually([&] { return count(user->lines(), userRead, "ok") > 0; }, 20s)) << extensionLog();
    for (auto* reader : {tool.get(), user.get()}) {
        reader->kill(SIGKILL);
        reader->wait();
    }
    EXPECT_EQ(count(tool->lines(), 0, "ok"), 0u) << "reads let through\n" << extensionLog();
}

// Stopped in order (an upgrade's restart), even while no tool ran and the protected folders
// were left to the kernel: a tool started before the next start waits for it, and is refused.
TEST_F(RestartEndToEnd, AToolStartedWhileTheRootProgramRestartsIsRefusedItsFirstOpen) {
    ServiceManagerStandIn manager(root_ + "/notify");
    startUnder(manager);
    if (HasFatalFailure()) return;
    // No tool runs: the program lets the protected folders go quiet when it can (another AI
    // tool on this machine keeps it from it; the test holds either way).
    eventually([&] { return quietNow(); }, 5s);

    manager.collect();
    extension_->kill(SIGTERM);
    ASSERT_TRUE(extension_->wait(20s)) << extensionLog();
    // Its counts written, the mark that they were not is gone.
    EXPECT_FALSE(fs::exists(countsMark())) << test::readFile(countsMark());
    auto tool = openAsUser("claude", secret_);
    auto user = openAsUser("opener", secret_);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(tool->wait(0ms)) << "the tool's open did not wait: " << testing::PrintToString(tool->lines());
    manager.collect();
    manager.clearReady();
    extension_ = manager.start({kExtension}, extensionEnvironment());
    const auto refused = tool->line("error", 30s);
    ASSERT_TRUE(refused) << extensionLog();
    EXPECT_EQ(*refused, kRefused);
    // The user's own open goes through once the program is back.
    EXPECT_EQ(user->line("", 30s).value_or("(none)"), "ok") << extensionLog();
    EXPECT_EQ(extensionLines(logEvent("counts-lost")), 0u) << extensionLog();
}

// Killed outright while no tool ran, the protected folders left to the kernel: the program
// started by its starter kept its group of executions, so a program started before the next
// start waits for it, and an AI tool started then is refused its first open.
TEST_F(RestartEndToEnd, AToolStartedAfterTheRootProgramWasKilledWhileQuietWaitsAndIsRefusedItsFirstOpen) {
    InstalledStarter starter;
    ASSERT_FALSE(starter.path().empty()) << std::strerror(errno);
    ServiceManagerStandIn manager(root_ + "/notify");
    startUnder(manager, starter.path());
    if (HasFatalFailure()) return;
    if (extensionLines({{"event", "executions-not-kept"}, {"cause", "systemd-executor"}}) > 0)
        GTEST_SKIP() << "systemd starts services through its executor here: the group of executions is not kept";
    manager.collect();
    ASSERT_TRUE(manager.stores("fanotify-exec-")) << extensionLog();
    // No tool runs: quiet. (A tool of this user started elsewhere keeps it loud: the tool's
    // start is then not held, and its open waits for the next start all the same.)
    const bool quiet = eventually([&] { return quietNow(); }, 20s);
    if (!quiet) std::cout << "never quiet here (an AI tool of the test's user runs): executions are not held\n";

    manager.collect();
    extension_->kill(SIGKILL);
    ASSERT_TRUE(extension_->wait(5s));
    const auto killed = std::chrono::steady_clock::now();
    // Started on a thread of their own: starting a program returns once it is executed.
    std::unique_ptr<Program> tool, user;
    std::atomic<int> started{0};
    std::thread starting([&] {
        tool = openAsUser("claude", secret_);
        ++started;
        user = openAsUser("opener", secret_);
        ++started;
    });
    // Whatever happens below, the held executions are let go (the store closed) before the
    // thread is waited for.
    struct Join {
        std::thread& thread;
        ServiceManagerStandIn& manager;
        ~Join() {
            if (!thread.joinable()) return;
            manager.release();
            thread.join();
        }
    } join{starting, manager};
    // Short: every program started on the machine meanwhile waits too (other tests' among them).
    std::this_thread::sleep_for(300ms);
    if (quiet) {
        EXPECT_EQ(started.load(), 0) << "a program was executed while no program ran";
    }
    manager.clearReady();
    const auto restarted = std::chrono::steady_clock::now();
    extension_ = manager.start({starter.path(), kExtension}, extensionEnvironment());
    ASSERT_TRUE(eventually([&] { return started.load() > 0; }, 20s)) << extensionLog();
    const auto executed = std::chrono::steady_clock::now();
    ASSERT_TRUE(ready(manager)) << extensionLog();
    starting.join();
    ASSERT_TRUE(tool && user);
    const auto refused = tool->line("error", 30s);
    ASSERT_TRUE(refused) << extensionLog();
    EXPECT_EQ(*refused, kRefused);
    EXPECT_EQ(user->line("", 30s).value_or("(none)"), "ok") << extensionLog();
    EXPECT_TRUE(extensionSaid(logEvent("kept-executions-adopted"))) << extensionLog();
    if (!quiet) return;
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "the tool's execution waited " << ms(executed - killed) << " ms, of which " << ms(executed - restarted)
              << " ms from the next start to its answer\n";
}


// Two root programs on one machine (a build's beside the package's), each started by its
// own starter and keeping its group of executions: killed together while neither has an AI
// tool to follow, each one's kept group holds every program started before its next start,
// the other's starter and program among them. Both start again all the same.
TEST_F(RestartEndToEnd, TwoRootProgramsKilledTogetherWhileQuietBothStartAgain) {
    InstalledStarter starter, besideStarter;
    ASSERT_FALSE(starter.path().empty() || besideStarter.path().empty()) << std::strerror(errno);
    ServiceManagerStandIn manager(root_ + "/notify");
    startUnder(manager, starter.path());
    if (HasFatalFailure()) return;
    if (extensionLines({{"event", "executions-not-kept"}, {"cause", "systemd-executor"}}) > 0)
        GTEST_SKIP() << "systemd starts services through its executor here: the group of executions is not kept";

    ServiceManagerStandIn besideManager(root_ + "/notify-beside");
    ASSERT_TRUE(besideManager.bound()) << std::strerror(errno);
    const std::vector<std::string> besideEnvironment = environmentBeside();
    const std::vector<std::string> besideCommand{besideStarter.path(), kExtension};
    auto beside = besideManager.start(besideCommand, besideEnvironment);
    ASSERT_TRUE(ready(besideManager)) << test::readFile(root_ + "/logs/beside/extension.log");
    // Both quiet: their groups of executions hold what starts. (A tool of the test's user
    // started elsewhere keeps them loud: nothing is held then, and the test says so.)
    const bool quiet = eventually([&] { return quietNow() && quietNow(beside->pid()); }, 20s);
    if (!quiet) std::cout << "never both quiet here (an AI tool of the test's user runs): executions are not held\n";
    manager.collect();
    besideManager.collect();
    ASSERT_TRUE(manager.stores("fanotify-exec-") && besideManager.stores("fanotify-exec-")) << extensionLog();

    extension_->kill(SIGKILL);
    beside->kill(SIGKILL);
    ASSERT_TRUE(extension_->wait(10s) && beside->wait(10s));
    // Each started on a thread of its own (starting a program returns once it is executed);
    // whatever happens, both stores are closed before the threads are waited for.
    manager.clearReady();
    besideManager.clearReady();
    std::thread starting([&] { extension_ = manager.start({starter.path(), kExtension}, extensionEnvironment()); });
    std::thread startingBeside([&] { beside = besideManager.start(besideCommand, besideEnvironment); });
    struct Join {
        std::vector<std::thread*> threads;
        std::vector<ServiceManagerStandIn*> managers;
        ~Join() {
            for (auto* t : threads)
                if (t->joinable()) {
                    for (auto* m : managers) m->release();
                    t->join();
                }
        }
    } join{{&starting, &startingBeside}, {&manager, &besideManager}};
    EXPECT_TRUE(ready(manager, 30s)) << "the program never started again: " << heldProcesses() << extensionLog();
    EXPECT_TRUE(ready(besideManager, 30s)) << "the program beside never started again: " << heldProcesses();
}

// Nothing kept (a first start, an upgrade from a version that kept nothing): the user's own
// settings protect from the moment the program says it is ready, before any daemon speaks.
// A second program started beside it (an upgrade's, with a socket folder and a state of its
// own) holds while the first stops in order: an access needs both programs' allowance, so
// nothing passes between the first one's stop and the restarted one's start.
TEST_F(RestartEndToEnd, WithNothingKeptTheSettingsProtectAtOnceAndAProgramBesideHoldsThroughTheOthersStop) {
    // A service manager that keeps nothing for the first: nothing of it outlives its stop, as
    // with a version that kept nothing.
    ServiceManagerStandIn manager(root_ + "/notify", ServiceManagerStandIn::Store::keepsNothing);
    startExtensionUnder(manager);
    if (HasFatalFailure()) return;
    auto tool = asTool(readingLoop());
    ASSERT_TRUE(tool->line("no", 5s)) << extensionLog();

    ServiceManagerStandIn besideManager(root_ + "/notify-beside");
    ASSERT_TRUE(besideManager.bound()) << std::strerror(errno);
    std::vector<std::string> besideEnvironment = environmentBeside();
    besideEnvironment.push_back(besideManager.environment());
    auto beside = std::make_unique<Program>(std::vector<std::string>{kExtension}, besideEnvironment);
    ASSERT_TRUE(ready(besideManager)) << extensionLog();

    extension_->kill(SIGTERM);
    ASSERT_TRUE(extension_->wait(10s)) << "the first program did not end\n" << heldProcesses() << extensionLog();
    const std::size_t before = tool->lines().size();
    ASSERT_TRUE(eventually([&] { return tool->lines().size() > before + 10; }, 10s));
    tool->kill(SIGKILL);
    tool->wait();
    beside->kill(SIGTERM);
    beside->wait(10s);
    const auto lines = tool->lines();
    EXPECT_EQ(count(lines, 0, "ok"), 0u) << "reads let through; " << count(lines, before, "no")
                                          << " refused since the first program ended";
}

// The user's settings changed with no daemon running to say so (a lingering user's, or one
// not started yet): the root program's next start reads them, newer than the rules it kept,
// and protects the folder added as well as the one kept. (Written while the program still
// runs: while it is down, its kept groups hold the write until it is back.)
TEST_F(RestartEndToEnd, AFolderAddedWithNoDaemonRunningIsProtectedAtTheProgramsNextStart) {
    ServiceManagerStandIn manager(root_ + "/notify");
    startUnder(manager);
    if (HasFatalFailure()) return;
    daemon_->kill(SIGTERM);
    ASSERT_TRUE(daemon_->wait(10s));
    const std::string added = home_ + "/Secrets2/added.txt";
    std::ofstream(added) << "secret";
    ::lchown(added.c_str(), uid_, gid_);
    writeSettings(R"({"enabled": true, "ask": false, "paths": ["~/Secrets", "~/Secrets2"]})");
    killAndRestart(manager);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(protecting(manager, 2)) << manager.status() << "\n" << extensionLog();
    for (const std::string& file : {secret_, added}) {
        SCOPED_TRACE(file);
        auto open = openAsUser("claude", file);
        EXPECT_EQ(open->wait(10s), 1) << "the tool read it";
        EXPECT_EQ(test::readFile(file), "secret");
    }
}

// A run begun by the user's node opening a tool's installed code is still that tool's after
// the root program is killed and started again: its process joined the run's control group,
// which outlives the program. Its read of the protected file after the restart is refused.
TEST_F(RestartEndToEnd, ARunBegunByOpeningAToolsCodeOutlivesARestart) {
    if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
    const std::string package = home_ + "/.npm-global/lib/node_modules/@anthropic-ai/claude-code";
    fs::create_directories(package);
    std::ofstream(package + "/package.json") << R"({"name": "@anthropic-ai/claude-code", "bin": {"claude": "cli.js"}})";
    std::ofstream(package + "/cli.js") << "module.exports = 1;\n";
    // The user's own script: it loads the tool's code, then reads once told to.
    std::ofstream(home_ + "/later.js")
        << "require('" << package << "/cli.js');\n"
           "const fs = require('fs');\n"
           "console.log('loaded');\n"
           "const wait = () => {\n"
           "  if (!fs.existsSync('" << home_ << "/go')) return setTimeout(wait, 20);\n"
           "  try { fs.readFileSync(process.argv[2]); console.log('read ok'); }\n"
           "  catch (e) { console.log('read error ' + e.code); }\n"
           "};\n"
           "wait();\n";
    giveToUser(home_);
    ServiceManagerStandIn manager(root_ + "/notify");
    startUnder(manager);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(extensionLogged("code installé des outils IA : ", 20s)) << extensionLog();
    auto later = asUser({"/usr/bin/node", home_ + "/later.js", freshSecret()});
    ASSERT_TRUE(later->line("loaded")) << extensionLog();
    ASSERT_TRUE(extensionSaid({{"event", "tool-code-opened"}, {"tool", "com.anthropic.claude-code"}})) << extensionLog();
    killAndRestart(manager);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(protecting(manager, 1)) << extensionLog();
    std::ofstream(home_ + "/go") << "";
    EXPECT_EQ(later->line("read ").value_or("(nothing)"), "read error EPERM") << extensionLog();
    later->wait();
}

}  // namespace
}  // namespace quorrin::e2e

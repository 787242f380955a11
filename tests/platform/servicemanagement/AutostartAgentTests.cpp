#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/launch/ProcessControl.hpp"
#include "platform/servicemanagement/ServiceManagement.hpp"
#include "tests/support/FakeAgentSupport.hpp"

namespace quorrin {
namespace {

using namespace std::chrono_literals;

// A bundle whose daemon is the stand-in program, a home, and a probe that answers with the
// last process the stand-in started while it runs.
class AutostartAgentTest : public ::testing::Test {
protected:
    test::TempDir dir{"/tmp/qsa-XXXXXX"};
    std::string bundle = dir / "Quorrin.app";
    std::string program = bundle + "/Contents/MacOS/QuorrinDaemon";
    std::string log = dir / "started";
    std::string entry = dir / "home/.config/autostart/fr.quorrin.daemon.desktop";
    test::ScopedEnv logEnv{"QUORRIN_FAKE_AGENT_LOG", log};
    test::ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
    UserFolderServiceManager manager{Installation::bundleAt(bundle), dir / "home", bundle + "/Contents/MacOS/Quorrin"};

    void SetUp() override {
        test::installFakeAgent(program);
        AgentControl control;
        control.program = "QuorrinDaemon";
        control.probe = [this]() -> std::optional<AgentControl::Answer> {
            auto pids = test::startedPids(log);
            if (pids.empty() || !ProcessControl::runs(pids.back(), program)) return std::nullopt;
            return AgentControl::Answer{pids.back(), program};
        };
        manager.setAgentControl("fr.quorrin.daemon.plist", control);
    }
    void TearDown() override { test::stopAll(log); }

    // An entry as this build writes it for `daemon`, or as builds without TryExec wrote it.
    static std::string entryText(const std::string& daemon, bool tryExec = true) {
        return "[Desktop Entry]\nType=Application\nName=QuorrinDaemon\n" +
               (tryExec ? "TryExec=" + daemon + "\n" : std::string()) + "Exec=\"" + daemon +
               "\"\nX-GNOME-Autostart-enabled=true\n";
    }

    std::optional<std::string> unregister() {
        std::optional<std::optional<std::string>> result;
        manager.agent("fr.quorrin.daemon.plist")->unregister([&](std::optional<std::string> f) { result = f; });
        EXPECT_TRUE(result) << "completion not called";
        return result.value_or("no completion");
    }
};

TEST_F(AutostartAgentTest, RegisterWritesTheEntryAndStartsTheDaemonOnce) {
    auto agent = manager.agent("fr.quorrin.daemon.plist");
    EXPECT_EQ(agent->status(), AppServiceStatus::notRegistered);

    EXPECT_EQ(agent->registerService(), std::nullopt);
    const std::string text = test::readFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    // Once the program is gone (the package removed), the entry starts nothing.
    EXPECT_EQ(text, entryText(program));
    ASSERT_EQ(test::startedPids(log).size(), 1u);
    EXPECT_EQ(agent->status(), AppServiceStatus::enabled);

    // Registered again while it answers: nothing else starts.
    EXPECT_EQ(manager.agent("fr.quorrin.daemon.plist")->registerService(), std::nullopt);
    EXPECT_EQ(test::startedPids(log).size(), 1u);

    // Unregistering removes the entry and stops the process that answered.
    const pid_t first = test::startedPids(log).front();
    EXPECT_EQ(unregister(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Stopped: it no longer runs the program; its last exit steps may still be under way.
    EXPECT_TRUE(test::waitUntil([&] { return !test::alive(first); }));
    EXPECT_EQ(agent->status(), AppServiceStatus::notRegistered);
    EXPECT_EQ(unregister(), "Le service n'est pas enregistré.");

    // The self-repair's unregister-then-register gives a new process.
    EXPECT_EQ(agent->registerService(), std::nullopt);
    ASSERT_EQ(test::startedPids(log).size(), 2u);
    EXPECT_NE(test::startedPids(log).back(), first);
}

TEST_F(AutostartAgentTest, AnEntryWithoutARunningDaemonIsNotEnabled) {
    test::writeFile(entry, entryText(program));
    EXPECT_EQ(manager.agent("fr.quorrin.daemon.plist")->status(), AppServiceStatus::notRegistered);
    // Registering starts it.
    EXPECT_EQ(manager.agent("fr.quorrin.daemon.plist")->registerService(), std::nullopt);
    EXPECT_EQ(manager.agent("fr.quorrin.daemon.plist")->status(), AppServiceStatus::enabled);
}

// The definition the desktop holds: none before registering, this build's after it, and
// another once the entry names another program.
TEST_F(AutostartAgentTest, TheHeldDefinitionIsComparedWithThisBuilds) {
    auto agent = manager.agent("fr.quorrin.daemon.plist");
    EXPECT_EQ(agent->heldDefinitionIsCurrent(), std::nullopt);
    test::writeFile(entry, entryText(program));
    EXPECT_EQ(agent->heldDefinitionIsCurrent(), true);
    test::writeFile(entry, entryText("/old/Quorrin.app/Contents/MacOS/QuorrinDaemon"));
    EXPECT_EQ(agent->heldDefinitionIsCurrent(), false);
    // Written before entries named their program in TryExec: written again.
    test::writeFile(entry, entryText(program, false));
    EXPECT_EQ(agent->heldDefinitionIsCurrent(), false);
}

// TryExec takes the path as a string value, Exec as a quoted argument of one.
TEST(AutostartEntryValues, PathsAreEscapedForTheirKey) {
    struct Row {
        const char* path;
        const char* tryExec;
        const char* exec;
    };
    for (const Row& row : {Row{"/opt/Quorrin app/x", "/opt/Quorrin app/x", "\"/opt/Quorrin app/x\""},
                           Row{"/a\\b", "/a\\\\b", "\"/a\\\\\\\\b\""},
                           Row{"/a$b\"`", "/a$b\"`", "\"/a\\\\$b\\\\\"\\\\`\""},
                           Row{"/a\nb\tc", "/a\\nb\\tc", "\"/a\\nb\\tc\""},
                           Row{" lead", "\\slead", "\" lead\""}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(UserFolderServiceManager::stringValue(row.path), row.tryExec);
        EXPECT_EQ(UserFolderServiceManager::execValue(row.path), row.exec);
    }
}

TEST_F(AutostartAgentTest, MissingProgramOrUnknownAgentIsNotFound) {
    EXPECT_EQ(manager.agent("other.plist")->status(), AppServiceStatus::notFound);
    EXPECT_EQ(manager.agent("../fr.quorrin.daemon.plist")->status(), AppServiceStatus::notFound);
    std::filesystem::remove(program);
    auto agent = manager.agent("fr.quorrin.daemon.plist");
    EXPECT_EQ(agent->status(), AppServiceStatus::notFound);
    EXPECT_TRUE(agent->registerService());
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(ProcessControlTest, TerminateStopsOnlyTheNamedProgramAndEscalates) {
    test::TempDir dir{"/tmp/qpc-XXXXXX"};
    const std::string program = dir / "agent";
    const std::string log = dir / "started";
    test::installFakeAgent(program);
    test::ScopedEnv logEnv("QUORRIN_FAKE_AGENT_LOG", log);

    // Another program under that pid is left alone.
    pid_t other = test::spawnProcess({"/bin/sleep", "30"});
    ASSERT_GT(other, 0);
    EXPECT_TRUE(ProcessControl::terminate(other, program, 100ms));
    EXPECT_TRUE(test::alive(other));
    ::kill(other, SIGKILL);

    // A program that ignores SIGTERM is killed after the grace time.
    test::ScopedEnv stubborn("QUORRIN_FAKE_AGENT_STUBBORN", "1");
    pid_t agent = test::spawnProcess({program});
    ASSERT_GT(agent, 0);
    ASSERT_TRUE(test::waitUntil([&] { return test::startedPids(log).size() == 1; }));
    EXPECT_EQ(ProcessControl::find(program), std::vector<pid_t>{agent});
    EXPECT_EQ(ProcessControl::terminate(agent, program, 100ms), std::nullopt);
    EXPECT_TRUE(ProcessControl::waitForExit(agent, 0ms));
    EXPECT_TRUE(ProcessControl::find(program).empty());
    // Gone already: nothing to do.
    int status = 0;
    ::waitpid(agent, &status, 0);
    ::waitpid(other, &status, 0);
    EXPECT_EQ(ProcessControl::terminate(agent, program, 100ms), std::nullopt);
}

TEST(ProcessControlTest, AProcessOfOursThatHidesItsExecutableIsToldByItsName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run both processes as another user";
    // A program nobody may run but not read: the kernel starts it non-dumpable, as our own
    // programs make themselves, so its executable link is closed to its own user.
    test::TempDir dir{"/tmp/qpc-XXXXXX"};
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string program = dir / "daemon";
    std::filesystem::copy_file("/bin/sleep", program);
    ASSERT_EQ(::chmod(program.c_str(), 0711), 0);
    const pid_t hidden = ::fork();
    if (hidden == 0) {
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) ::execl(program.c_str(), program.c_str(), "30", nullptr);
        ::_exit(127);
    }
    // As nobody too: the process is told by its argument 0, the right one only.
    const pid_t checker = ::fork();
    if (checker == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ProcessControl::waitForExit(hidden, 300ms);  // time for the exec
        const bool found = ProcessControl::runs(hidden, program) && !ProcessControl::runs(hidden, "/bin/sleep") &&
                           ProcessControl::find(program) == std::vector<pid_t>{hidden};
        ::_exit(found ? 0 : 1);
    }
    int status = -1;
    ::waitpid(checker, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::kill(hidden, SIGKILL);
    ::waitpid(hidden, &status, 0);
}

}  // namespace
}  // namespace quorrin

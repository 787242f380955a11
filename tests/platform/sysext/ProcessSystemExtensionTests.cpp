/*
 * Checks the extension manager in two settings: the program run as a process, and the program
 * installed as a systemd service. In the service tests shell scripts take the place of systemctl
 * and pkexec; they log their arguments, and the tests compare those logs with the exact calls
 * expected. taken() empties a log as it reads it, so calls made by an earlier step must be taken
 * before the step under test. Further tests call SystemdService itself for the unit's text, the
 * quoting of its command, the recognition of packaged units and the ownership check.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "platform/sysext/SystemExtensions.hpp"
#include "platform/sysext/SystemdService.hpp"
#include "tests/support/FakeAgentSupport.hpp"

namespace quorrin {
namespace {

using namespace std::chrono_literals;

// Records the manager's answers; `next()` waits for the next one.
class Recorder final : public SystemExtensionRequestDelegate {
public:
    // A finished answer carries neither an error nor properties; the other two kinds fill the
    // field that matches them.
    struct Answer {
        enum class Kind { finished, failed, properties } kind;
        SystemExtensionError error;
        std::vector<SystemExtensionProperties> properties;
    };
    SystemExtensionReplacementAction actionForReplacing(const SystemExtensionRequest&, const SystemExtensionProperties&,
                                                        const SystemExtensionProperties&) override {
        return SystemExtensionReplacementAction::replace;
    }
    // Approval is not an end of the request, so it is not queued: ask() keeps waiting for a final
    // answer.
    void requestNeedsUserApproval(const SystemExtensionRequest&) override {}
    void didFinish(const SystemExtensionRequest&, SystemExtensionResult) override { push({Answer::Kind::finished, {}, {}}); }
    void didFail(const SystemExtensionRequest&, const SystemExtensionError& e) override {
        push({Answer::Kind::failed, e, {}});
    }
    void foundProperties(const SystemExtensionRequest&, const std::vector<SystemExtensionProperties>& p) override {
        push({Answer::Kind::properties, {}, p});
    }
    // Answers leave in the order they came, one per call. An empty result means that 20 s passed
    // without one, which is longer than the 10 s start limit and the 5 s stop limit of program()
    // added together.
    std::optional<Answer> next() {
        std::unique_lock g(m_);
        // Checking the queue under the lock covers both an answer that arrived before the wait and
        // a wake-up without an answer.
        if (!cv_.wait_for(g, 20s, [&] { return !answers_.empty(); })) return std::nullopt;
        Answer a = answers_.front();
        answers_.erase(answers_.begin());
        return a;
    }

private:
    // The lock lets the manager answer from a thread other than the one waiting in next().
    void push(Answer a) {
        std::lock_guard g(m_);
        answers_.push_back(std::move(a));
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Answer> answers_;
};

class ProcessExtensionTest : public ::testing::Test {
protected:
    // Must stay ahead of the members below: they are initialised in declaration order and take
    // their paths from it.
    test::TempDir dir{"/tmp/qse-XXXXXX"};
    std::string executable = dir / "ext.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity";
    std::string log = dir / "started";
    test::ScopedEnv logEnv{"QUORRIN_FAKE_AGENT_LOG", log};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    // Installs at whatever `executable` holds at that moment, which lets a derived fixture change
    // the path first.
    void SetUp() override { test::installFakeAgent(executable); }
    // Stops the processes listed in the log, including one that a test left running after a
    // refused stop.
    void TearDown() override { test::stopAll(log); }

    // The settings shared by the process and service tests. With `direct` false the manager goes
    // through `pkexec`, which the caller has to point at a script.
    ExtensionProgram program(bool direct) {
        ExtensionProgram p;
        p.identifier = "fr.quorrin.app.endpointsecurity";
        p.executable = executable;
        p.bundleVersion = "12";
        p.owner = ::getuid();  // the stand-in runs as the test's user
        p.direct = direct;
        p.startLimit = 10s;
        p.stopLimit = 5s;
        return p;
    }
    // A polkit helper stand-in: runs its arguments as given (or fails with `status`).
    std::string fakePkexec(std::optional<int> status = std::nullopt) {
        const std::string path = dir / "pkexec";
        // Without a status the script becomes the command it was given, and so ends with that
        // command's status. With one, it complains on stderr and exits before running anything.
        test::writeFile(path, status ? "#!/bin/sh\necho 'Request dismissed' >&2\nexit " + std::to_string(*status) + "\n"
                                     : std::string("#!/bin/sh\nexec \"$@\"\n"));
        // The script is run as a program, so it needs the execute bit.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // One request, one answer: the queue is empty again afterwards. When none comes, the test is
    // marked as failed but goes on with an answer of kind failed and code -1, rather than reading
    // an empty optional.
    Recorder::Answer ask(ProcessSystemExtensionManager& manager, SystemExtensionRequestKind kind) {
        auto request = std::make_shared<SystemExtensionRequest>(kind, "fr.quorrin.app.endpointsecurity");
        request->delegate = recorder;
        manager.submit(request);
        auto answer = recorder->next();
        EXPECT_TRUE(answer) << "no answer";
        return answer.value_or(Recorder::Answer{Recorder::Answer::Kind::failed, {"none", -1, "no answer"}, {}});
    }
    // Asks for the properties anew each time. A failed request has none, so it counts as not
    // enabled, like a wrong version.
    bool enabled(ProcessSystemExtensionManager& manager) {
        auto a = ask(manager, SystemExtensionRequestKind::properties);
        return a.properties.size() == 1 && a.properties[0].isEnabled && a.properties[0].bundleVersion == "12";
    }
};

// No queue and no other thread: the work is done before the call returns.
const auto immediately = [](std::function<void()> work) { work(); };

TEST_F(ProcessExtensionTest, DirectStartStopAndNotFound) {
    ProcessSystemExtensionManager manager(program(true), immediately);
    EXPECT_FALSE(enabled(manager));
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
    // Running already; its own record of its pid may follow a moment later.
    ASSERT_TRUE(test::waitUntil([&] { return test::startedPids(log).size() == 1; }));
    EXPECT_TRUE(enabled(manager));
    // Already running: nothing else starts.
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
    EXPECT_EQ(test::startedPids(log).size(), 1u);

    // Deactivation answers only once the process is gone.
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::deactivation).kind, Recorder::Answer::Kind::finished);
    // Looked up at once, without waiting: the answer to the deactivation must not come before the
    // process has ended.
    EXPECT_FALSE(test::alive(test::startedPids(log)[0]));
    EXPECT_FALSE(enabled(manager));
    auto again = ask(manager, SystemExtensionRequestKind::deactivation);
    EXPECT_EQ(again.kind, Recorder::Answer::Kind::failed);
    EXPECT_EQ(again.error.domain, kSystemExtensionErrorDomain);
    EXPECT_EQ(again.error.code, SystemExtensionErrorCode::extensionNotFound);
}

TEST_F(ProcessExtensionTest, ThroughThePolkitHelper) {
    // With `direct` false both the start and the stop pass through the script.
    auto p = program(false);
    p.pkexec = fakePkexec();
    ProcessSystemExtensionManager manager(p, immediately);
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
    EXPECT_TRUE(enabled(manager));
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::deactivation).kind, Recorder::Answer::Kind::finished);
    EXPECT_FALSE(enabled(manager));
}

TEST_F(ProcessExtensionTest, RefusalsAreFailuresNeverSuccesses) {
    struct Row {
        int status;
        std::string domain;
        int code;
    };
    // The two statuses must stay distinguishable: 126 becomes a cancellation in the system
    // extension domain, 127 is passed on as code 127 in the process domain.
    for (const Row& row : {Row{126, kSystemExtensionErrorDomain, SystemExtensionErrorCode::requestCanceled},
                           Row{127, kProcessExtensionErrorDomain, 127}}) {
        auto p = program(false);
        p.pkexec = fakePkexec(row.status);
        ProcessSystemExtensionManager manager(p, immediately);
        auto a = ask(manager, SystemExtensionRequestKind::activation);
        EXPECT_EQ(a.kind, Recorder::Answer::Kind::failed) << row.status;
        EXPECT_EQ(a.error.domain, row.domain);
        EXPECT_EQ(a.error.code, row.code);
        if (row.status == 127) {
            // polkit's English refusal is told in the system's words.
            EXPECT_EQ(a.error.description, "L'autorisation a été refusée (polkit).");
        }
        EXPECT_TRUE(test::startedPids(log).empty());
    }

    // A running program whose stop is refused stays, and the deactivation fails.
    ProcessSystemExtensionManager direct(program(true), immediately);
    ASSERT_EQ(ask(direct, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
    auto p = program(false);
    p.pkexec = fakePkexec(126);
    // This manager did not start the process, yet it must find it running, fail to stop it, and go
    // on reporting it as enabled.
    ProcessSystemExtensionManager refusing(p, immediately);
    EXPECT_EQ(ask(refusing, SystemExtensionRequestKind::deactivation).kind, Recorder::Answer::Kind::failed);
    EXPECT_TRUE(enabled(refusing));

    // No program in the bundle: no properties, no activation.
    std::filesystem::remove(executable);
    // The process itself is still alive here; the file's absence is what must empty the list.
    EXPECT_TRUE(ask(refusing, SystemExtensionRequestKind::properties).properties.empty());
}

// systemd as the service manager, with stand-ins: systemctl records its arguments, keeps
// "active" as a file and fails enabling when `enable-fails` exists; the unit folder is a
// temporary one, which the program's service step (the stand-in program) is pointed at; the
// polkit helper records what it runs.
class SystemExtensionAsService : public ProcessExtensionTest {
protected:
    // The program's identifier followed by ".service"; the same name is used for the file and in
    // the systemctl calls.
    const std::string unit = "fr.quorrin.app.endpointsecurity.service";
    std::string units = dir / "units";
    std::string systemctl = dir / "systemctl";
    // The service step runs the program as a separate process, which does not see the fields set
    // in service(). The same paths are therefore handed to it through the environment.
    test::ScopedEnv unitEnv{"QUORRIN_FAKE_UNIT_DIR", units};
    test::ScopedEnv systemctlEnv{"QUORRIN_FAKE_SYSTEMCTL", systemctl};
    std::string shipped = dir / "shipped";
    test::ScopedEnv shippedEnv{"QUORRIN_FAKE_SHIPPED_UNIT_DIR", shipped};

    // `executable` has to change before the base SetUp, which installs the program at that path.
    // program() reads the same member later, so the manager and the installed file agree.
    void SetUp() override {
        // A folder systemd must be given quoted, with a specifier ("%n", the unit name) in it.
        executable = dir / "Quorrin %n copie/ext.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity";
        ProcessExtensionTest::SetUp();
        std::filesystem::create_directories(units);
        std::filesystem::create_directories(shipped);
        const std::string active = dir / "active";
        // Each call is logged before it is acted on, so failed ones appear too. Both questions are
        // answered by the presence of one file, which `enable` creates and `disable` removes;
        // `daemon-reload` matches no case and succeeds. `enable-fails` is looked for at each call,
        // so a test can create it after SetUp. The failing branch writes two lines, so that the
        // tests can see which of them reaches the error message.
        script(systemctl, "echo \"$*\" >> '" + (dir / "systemctl.calls") + "'\n"
                          "case \"$1\" in\n"
                          "  is-active|is-enabled) test -e '" + active + "'; exit $? ;;\n"
                          "  enable) if test -e '" + (dir / "enable-fails") + "'; then\n"
                          "      echo 'Created symlink a → b.' >&2\n"
                          "      echo 'Job for " + unit + " failed because the control process exited.' >&2\n"
                          "      exit 1\n"
                          "    fi\n"
                          "    touch '" + active + "' ;;\n"
                          "  disable) rm -f '" + active + "' ;;\n"
                          "esac\n");
        // Logs first, then becomes the command, so the step's own status and output reach the
        // manager.
        script(dir / "pkexec", "echo \"$*\" >> '" + (dir / "pkexec.calls") + "'\nexec \"$@\"\n");
    }
    static void script(const std::string& path, const std::string& body) {
        test::writeFile(path, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    // Builds on program() and replaces what the manager would take from the real system. An empty
    // result from `unsealed` means no objection, while a text is the reason for refusing; tests
    // override it after this call.
    ExtensionProgram service(bool direct) {
        auto p = program(direct);
        p.systemd = true;
        // The test's folders are not root's alone; whether the program may be a service is
        // the test's to say.
        p.unsealed = [](const std::string&) { return std::optional<std::string>(); };
        p.systemctl = systemctl;
        p.unitDirectory = units;
        p.shippedUnitDirectories = {shipped};
        p.pkexec = dir / "pkexec";
        return p;
    }
    // The lines a stand-in recorded since the last look.
    std::vector<std::string> taken(const std::string& name) {
        // Reads the log and deletes it, so the next look starts from nothing. Tests also call it
        // for that effect alone. With no call since the last look, the list is empty. Arguments
        // were joined by spaces, so a path with spaces appears unquoted within its line.
        std::vector<std::string> out;
        std::istringstream in(test::readFile(dir / name));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        std::filesystem::remove(dir / name);
        return out;
    }
    // Where activation writes its own unit; packaged ones lie in `shipped`.
    std::string unitFile() const { return units + "/" + unit; }
};

TEST_F(SystemExtensionAsService, ActivationInstallsTheServiceAndDeactivationTakesItAway) {
    // The package's unit, marked as written here, running this copy's program (no starter
    // beside it here).
    const auto expectUnit = [&](const std::string& text) {
        EXPECT_TRUE(text.starts_with("# Installé et retiré par Quorrin (Endpoint Security : Activer / Désactiver).\n"));
        std::vector<std::string> commands;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("ExecStart=")) commands.push_back(line);
        // Comparing the whole list also proves that there is a single command line. The path is
        // quoted for its spaces, and its "%n" must appear as "%%n", otherwise systemd would put
        // the unit's name in its place.
        EXPECT_EQ(commands, (std::vector<std::string>{"ExecStart=\"" + dir.path() +
                                                      "/Quorrin %%n copie/ext.systemextension/Contents/MacOS/"
                                                      "fr.quorrin.app.endpointsecurity\""}));
        // Entries that end in a newline fix the end of the setting as well, so "RestartSec=200ms"
        // with more after it would not pass. "SystemCallFilter=~" has no newline and leaves the
        // list that follows open.
        for (const char* setting : {"DefaultDependencies=no\n", "Before=basic.target systemd-user-sessions.service\n",
                                    "StartLimitIntervalSec=0\n", "Type=notify\n", "RestartSec=200ms\n",
                                    "FileDescriptorStoreMax=16\n", "RestartPreventExitStatus=69\n", "UMask=0077\n",
                                    "NoNewPrivileges=yes\n", "SystemCallFilter=~", "WantedBy=multi-user.target\n"})
            EXPECT_NE(text.find(setting), std::string::npos) << setting;
        EXPECT_EQ(text.find("@QUORRIN"), std::string::npos);
    };
    // Both rounds share the same folders, so the second also relies on the first having removed
    // its unit and its active state.
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "root" : "pkexec");
        ProcessSystemExtensionManager manager(service(direct), immediately);
        EXPECT_FALSE(enabled(manager));
        // Drops what the query above asked, so that the exact comparison below sees the activation
        // alone.
        taken("systemctl.calls");

        ASSERT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
        expectUnit(test::readFile(unitFile()));
        // The mask keeps the nine read, write and execute bits: writable by the owner, readable by
        // everyone.
        EXPECT_EQ(std::filesystem::status(unitFile()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0644));
        // The reload comes first because systemd must read the new file before it can enable the
        // unit.
        EXPECT_EQ(taken("systemctl.calls"), (std::vector<std::string>{"daemon-reload", "enable --now " + unit}));
        // With `direct` set the helper must not be called at all; otherwise it runs the program
        // itself with the installing option.
        EXPECT_EQ(taken("pkexec.calls"),
                  direct ? std::vector<std::string>{} : std::vector<std::string>{executable + " --install-service"});
        // systemd starts it, not the app.
        EXPECT_TRUE(test::startedPids(log).empty());
        EXPECT_TRUE(enabled(manager));
        // Its service active: nothing is asked again.
        EXPECT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
        EXPECT_TRUE(taken("pkexec.calls").empty());
        taken("systemctl.calls");

        ASSERT_EQ(ask(manager, SystemExtensionRequestKind::deactivation).kind, Recorder::Answer::Kind::finished);
        EXPECT_FALSE(std::filesystem::exists(unitFile()));
        // The reverse order: the unit is stopped and disabled while systemd still knows it, and
        // the reload then makes it forget the removed file.
        EXPECT_EQ(taken("systemctl.calls"), (std::vector<std::string>{"disable --now " + unit, "daemon-reload"}));
        EXPECT_EQ(taken("pkexec.calls"),
                  direct ? std::vector<std::string>{} : std::vector<std::string>{executable + " --remove-service"});
        EXPECT_FALSE(enabled(manager));
        auto again = ask(manager, SystemExtensionRequestKind::deactivation);
        EXPECT_EQ(again.kind, Recorder::Answer::Kind::failed);
        EXPECT_EQ(again.error.code, SystemExtensionErrorCode::extensionNotFound);
    }
}

// Installed by the package, the program comes with its unit: activating enables and starts
// it, deactivating disables and stops it, and no unit is written or removed. A unit written
// earlier for this program, which would hide the package's, goes.
TEST_F(SystemExtensionAsService, APackagedUnitIsEnabledNeverWritten) {
    const std::string packaged = shipped + "/" + unit;
    // The path holds spaces and a "%", so the command is written in the form execStartWord()
    // gives; a bare path would not be read back as this program.
    const std::string text = "[Unit]\nDescription=Quorrin Endpoint Security\n[Service]\nType=notify\nExecStart=" +
                             SystemdService::execStartWord(executable).value() + "\nRestart=on-failure\n";
    test::writeFile(packaged, text);
    // What was asked of systemctl to change, its questions (is-active, is-enabled) aside.
    const auto changes = [&] {
        // Calling this empties the log just as taken() does, questions included.
        std::vector<std::string> out;
        for (auto& call : taken("systemctl.calls"))
            if (!call.starts_with("is-")) out.push_back(call);
        return out;
    };
    for (bool writtenBefore : {false, true}) {
        SCOPED_TRACE(writtenBefore ? "a unit written before" : "the packaged unit alone");
        if (writtenBefore) test::writeFile(unitFile(), SystemdService::unitText(executable).value());
        ProcessSystemExtensionManager manager(service(false), immediately);
        taken("systemctl.calls");
        ASSERT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
        EXPECT_FALSE(std::filesystem::exists(unitFile()));
        // The reload is expected just in the round where a written unit was removed, since nothing
        // on disk changes in the other.
        const std::vector<std::string> enabling =
            writtenBefore ? std::vector<std::string>{"daemon-reload", "enable --now " + unit}
                          : std::vector<std::string>{"enable --now " + unit};
        EXPECT_EQ(changes(), enabling);
        EXPECT_EQ(taken("pkexec.calls"), std::vector<std::string>{executable + " --install-service"});
        EXPECT_TRUE(enabled(manager));
        taken("systemctl.calls");

        ASSERT_EQ(ask(manager, SystemExtensionRequestKind::deactivation).kind, Recorder::Answer::Kind::finished);
        // No reload here, unlike the removal of a written unit: the packaged file stays in place.
        EXPECT_EQ(changes(), std::vector<std::string>{"disable --now " + unit});
        EXPECT_EQ(test::readFile(packaged), text);
        EXPECT_FALSE(enabled(manager));
        // Disabled and stopped: nothing left to take away.
        auto again = ask(manager, SystemExtensionRequestKind::deactivation);
        EXPECT_EQ(again.error.code, SystemExtensionErrorCode::extensionNotFound);
        // Drops the helper's call for the removal, so that the next round's comparison starts
        // clean.
        taken("pkexec.calls");
    }
    // A failed start leaves the packaged unit disabled, and says why.
    test::writeFile(dir / "enable-fails", "");
    ProcessSystemExtensionManager manager(service(true), immediately);
    taken("systemctl.calls");
    auto failed = ask(manager, SystemExtensionRequestKind::activation);
    ASSERT_EQ(failed.kind, Recorder::Answer::Kind::failed);
    // Of the two lines systemctl wrote, the one about the job is quoted and the symlink line is
    // left out. The ending says that the service was disabled, where a written unit is said to be
    // removed.
    EXPECT_EQ(failed.error.description, "« systemctl enable --now " + unit + " » a échoué (code 1) : Job for " + unit +
                                            " failed because the control process exited. ; le service a été désactivé.");
    // `enable --now` enables before it starts, so a failed start can leave the unit enabled; the
    // second call undoes that.
    EXPECT_EQ(changes(), (std::vector<std::string>{"enable --now " + unit, "disable --now " + unit}));
    EXPECT_EQ(test::readFile(packaged), text);
}

// Only a packaged unit that runs this very program stands for it: the installed program,
// bare, quoted or through its installation's starter.
TEST(SystemdServiceShippedUnit, OnlyAUnitRunningThisProgram) {
    test::TempDir dir{"/tmp/qsu-XXXXXX"};
    const std::string unit = "fr.quorrin.app.endpointsecurity.service";
    const std::string program = "/usr/libexec/quorrin/fr.quorrin.app.endpointsecurity";
    const std::string starter = "/usr/libexec/quorrin/fr.quorrin.app.endpointsecurity-start";
    // Each case is a whole unit and whether it may stand for `program`. The full command counts,
    // not its first word: an added "--other", a run through /usr/bin/env, a starter from another
    // folder or a second ExecStart each rule the unit out, and so does having no command.
    struct Row {
        std::string text;
        bool found;
    } rows[] = {
        {"[Service]\nExecStart=" + program + "\n", true},
        {"[Service]\nExecStart=\"" + program + "\"\n", true},
        {"[Service]\nExecStart=/home/u/build/Quorrin.app/Contents/MacOS/fr.quorrin.app.endpointsecurity\n", false},
        {"[Service]\nExecStart=" + program + " --other\n", false},
        {"[Service]\nExecStart=" + starter + " " + program + "\n", true},
        {"[Service]\nExecStart=/usr/bin/env " + program + "\n", false},
        {"[Service]\nExecStart=/tmp/fr.quorrin.app.endpointsecurity-start " + program + "\n", false},
        // The starter beside the bundle of packages before this layout runs another file.
        {"[Service]\nExecStart=" + starter + " /usr/libexec/quorrin/Quorrin.app/Contents/MacOS/p\n", false},
        {"[Service]\nExecStart=" + program + "\nExecStart=/bin/sh\n", false},
        {"[Service]\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        test::writeFile(dir / unit, row.text);
        // The first folder does not exist, so each accepted row also shows that the search passes
        // over it and goes on.
        EXPECT_EQ(SystemdService::shippedUnit(unit, program, {dir / "absent", dir.path()}).has_value(), row.found);
    }
    // The first folder holding the unit decides.
    std::filesystem::create_directories(dir / "first");
    test::writeFile(dir / ("first/" + unit), "[Service]\nExecStart=/bin/true\n");
    // This unit would be accepted by itself, being the first row. The result is still empty
    // because the search ends at "first", whose unit runs /bin/true, instead of going on to a
    // better match.
    test::writeFile(dir / unit, rows[0].text);
    EXPECT_FALSE(SystemdService::shippedUnit(unit, program, {dir / "first", dir.path()}));
}

TEST_F(SystemExtensionAsService, TheUnitIsOneSystemdReadsBack) {
    // systemd's own reading of the unit: its executable, quoted, is found.
    const char* analyze = "/usr/bin/systemd-analyze";
    if (::access(analyze, X_OK) != 0) GTEST_SKIP() << "no systemd-analyze here";
    // The path contains spaces and "%n", so the check passes only if systemd undoes both the
    // quotes and the doubled percent sign and arrives at the installed file.
    auto text = SystemdService::unitText(executable);
    ASSERT_TRUE(text) << text.error();
    // systemd takes the type of a unit from the suffix of its file name, so the file keeps the
    // unit's full name.
    const std::string file = dir / unit;
    test::writeFile(file, *text);
    const pid_t pid = test::spawnProcess({analyze, "verify", "--man=no", file});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit; a process ended by a signal fails
    // the first half.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A copy whose starter lies beside its bundle, as the package installs it: its unit runs the
// program through it.
TEST_F(SystemExtensionAsService, TheUnitRunsTheProgramThroughTheStarterBesideTheBundle) {
    // The starter is looked for in the folder that holds the bundle: for
    // copy/Quorrin.app/Contents/MacOS/name it is copy/name-start. Both files may be empty, as it
    // is their presence that counts. The lookup is made before and after the starter is created,
    // to show that it depends on the disk.
    const std::string program = dir / "copy/Quorrin.app/Contents/MacOS/fr.quorrin.app.endpointsecurity";
    test::writeFile(program, "");
    EXPECT_EQ(SystemdService::starterFor(program), std::nullopt);
    const std::string starter = dir / "copy/fr.quorrin.app.endpointsecurity-start";
    test::writeFile(starter, "");
    EXPECT_EQ(SystemdService::starterFor(program), starter);
    auto text = SystemdService::unitText(program);
    ASSERT_TRUE(text) << text.error();
    // The newlines at both ends tie the match to one complete line: starter, then program, each
    // quoted, and nothing after them.
    EXPECT_NE(text->find("\nExecStart=\"" + starter + "\" \"" + program + "\"\n"), std::string::npos) << *text;
    // The package's form of it is recognised as this program's too.
    EXPECT_TRUE(SystemdService::shippedUnit(unit, program, {dir.path()}) == std::nullopt);
    // `dir` serves as the folder of packaged units. It held no unit during the lookup just above,
    // so that one found nothing.
    test::writeFile(dir / unit, *text);
    EXPECT_EQ(SystemdService::shippedUnit(unit, program, {dir.path()}), dir / unit);
}

// The unit a build writes for itself is the package's, line for line: only its first line
// (the mark of a unit written here) and the paths its command names differ.
TEST_F(SystemExtensionAsService, TheWrittenUnitIsThePackagesApartFromItsPaths) {
    // Read from the build folder, so the build must have produced the packaged unit before this
    // test runs; an empty text ends the test at the next line.
    const std::string packaged = test::readFile(std::string(QUORRIN_BUILD_DIR) + "/packaging/" + unit);
    ASSERT_FALSE(packaged.empty());
    const std::string program = dir / "copy/Quorrin.app/Contents/MacOS/fr.quorrin.app.endpointsecurity";
    const std::string starter = dir / "copy/fr.quorrin.app.endpointsecurity-start";
    test::writeFile(program, "");
    test::writeFile(starter, "");
    auto written = SystemdService::unitText(program);
    ASSERT_TRUE(written) << written.error();

    // The leading newline makes sure that the match is at the start of a line.
    const auto command = packaged.find("\nExecStart=");
    ASSERT_NE(command, std::string::npos);
    const auto end = packaged.find('\n', command + 1);
    std::string expected = packaged;
    // `command` is the position of the newline before the line. With newlines at 10 and 30, the
    // replacement starts at 11 and covers 30 - 10 - 1 = 19 characters, keeping both newlines.
    expected.replace(command + 1, end - command - 1, "ExecStart=\"" + starter + "\" \"" + program + "\"");
    // Added after the replacement, because putting it in front earlier would have shifted the
    // positions found above.
    expected = "# Installé et retiré par Quorrin (Endpoint Security : Activer / Désactiver).\n" + expected;
    EXPECT_EQ(*written, expected);
}

TEST_F(SystemExtensionAsService, AFailedEnableTakesTheUnitAwayAndSaysWhy) {
    test::writeFile(dir / "enable-fails", "");
    ProcessSystemExtensionManager manager(service(false), immediately);
    auto a = ask(manager, SystemExtensionRequestKind::activation);
    ASSERT_EQ(a.kind, Recorder::Answer::Kind::failed);
    EXPECT_EQ(a.error.domain, kProcessExtensionErrorDomain);
    // The cause comes from what systemctl wrote in the service step and has to travel back through
    // the helper to the manager's answer.
    EXPECT_EQ(a.error.description,
              "« systemctl enable --now " + unit + " » a échoué (code 1) : Job for " + unit +
                  " failed because the control process exited. ; le service a été retiré.");
    EXPECT_FALSE(std::filesystem::exists(unitFile()));
    // The second pair undoes the first: a failed start must leave neither an enabled unit nor a
    // file that systemd still remembers.
    EXPECT_EQ(taken("systemctl.calls"), (std::vector<std::string>{"daemon-reload", "enable --now " + unit,
                                                                  "disable --now " + unit, "daemon-reload"}));
    EXPECT_FALSE(enabled(manager));
}

// Without systemd, or for a program another user could change (root would start it with
// nobody there to ask), the program is a process started at each activation.
TEST_F(SystemExtensionAsService, WithoutSystemdOrForAProgramOthersCanChangeTheProgramIsAProcess) {
    // The first round has no systemd at all; in the second it is there, but the reason returned by
    // `unsealed` must be enough to fall back to a process.
    for (bool systemd : {false, true}) {
        SCOPED_TRACE(systemd ? "a program others can change" : "no systemd");
        auto p = service(false);
        p.systemd = systemd;
        p.unsealed = [](const std::string&) { return std::optional<std::string>("« /home/u » n'appartient pas à root"); };
        ProcessSystemExtensionManager manager(p, immediately);
        ASSERT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
        ASSERT_TRUE(test::waitUntil([&] { return test::startedPids(log).size() == 1; }));
        EXPECT_TRUE(enabled(manager));
        ASSERT_EQ(ask(manager, SystemExtensionRequestKind::deactivation).kind, Recorder::Answer::Kind::finished);
        EXPECT_FALSE(test::alive(test::startedPids(log)[0]));
        EXPECT_FALSE(enabled(manager));
        // No service installed.
        EXPECT_TRUE(std::filesystem::is_empty(units));
        // Asking whether the service is active is allowed, changing anything is not; an empty list
        // passes as well.
        for (const auto& call : taken("systemctl.calls")) EXPECT_TRUE(call.starts_with("is-active")) << call;
        // Without this, the next round's wait would be satisfied at once by the old pid, and the
        // check after the stop would look at a process that had already ended.
        std::filesystem::remove(log);
    }
}

// The privileged step itself refuses a program another user could change, whoever asks it.
TEST_F(SystemExtensionAsService, TheStepInstallsNoServiceForAProgramOthersCanChange) {
    // The manager's own check, set in service(), raises no objection here. The refusal therefore
    // has to come from the step, which gets its reason through this variable.
    test::ScopedEnv unsealedEnv{"QUORRIN_FAKE_UNSEALED", "« /home/u » n'appartient pas à root"};
    ProcessSystemExtensionManager manager(service(true), immediately);
    auto a = ask(manager, SystemExtensionRequestKind::activation);
    ASSERT_EQ(a.kind, Recorder::Answer::Kind::failed);
    EXPECT_EQ(a.error.description,
              "Le service Endpoint Security n'est pas installé : « /home/u » n'appartient pas à root.");
    EXPECT_TRUE(std::filesystem::is_empty(units));
    // Not even a reload: the refusal comes before systemd is asked for anything.
    EXPECT_TRUE(taken("systemctl.calls").empty());
}

TEST(SystemdServiceUnsealed, OnlyWhatRootAloneCanChangeIsSealed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (files given to another owner)";
    // Temporary folders are everybody's: the cases lie in a folder of root's own.
    if (SystemdService::unsealed("/var/lib")) GTEST_SKIP() << "/var/lib is not root's alone here";
    // The pid in the name keeps runs at the same time apart.
    const std::filesystem::path top = "/var/lib/quorrin-sealed-" + std::to_string(::getpid());
    std::filesystem::create_directories(top / "bin");
    // Set explicitly because the mode given to new folders depends on the process's umask.
    std::filesystem::permissions(top, std::filesystem::perms(0755));
    std::filesystem::permissions(top / "bin", std::filesystem::perms(0755));
    const std::string program = top / "bin/program";
    test::writeFile(program, "");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    // No value means sealed; a value is the reason why not. Below, value_or("") turns an
    // unexpected "sealed" into an empty text, in which the search fails.
    EXPECT_FALSE(SystemdService::unsealed(program));
    EXPECT_NE(SystemdService::unsealed("/tmp/x").value_or("").find("modifiable par d'autres"), std::string::npos);

    // Each change alone makes the program one root must not start by itself.
    std::filesystem::permissions(top / "bin", std::filesystem::perms(0775));
    // The file itself is unchanged: whoever may write to its folder could put another file in its
    // place, so the reason must name the folder.
    EXPECT_NE(SystemdService::unsealed(program, 0).value_or("").find("/bin"), std::string::npos);
    // Each change is undone before the next, so that a refusal can be put down to one cause.
    std::filesystem::permissions(top / "bin", std::filesystem::perms(0755));
    ASSERT_EQ(::chown(program.c_str(), 4242, 0), 0);
    // The mode is still 0755, but an owner can write to the file and change its mode, so the owner
    // must be checked too.
    EXPECT_NE(SystemdService::unsealed(program).value_or("").find("n'appartient pas à root"), std::string::npos);
    ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
    const std::string link = top / "bin/link";
    std::filesystem::create_symlink(program, link);
    // The link lies in a sealed folder and leads to a sealed program, yet being a link is enough
    // to be refused.
    EXPECT_NE(SystemdService::unsealed(link).value_or("").find("est un lien"), std::string::npos);
    // What a relative path names depends on the working directory, so it counts as unsealed.
    EXPECT_TRUE(SystemdService::unsealed("relative/path"));
    std::filesystem::remove_all(top);
}

TEST_F(SystemExtensionAsService, APathSystemdCannotTakeIsRefusedBeforeAnythingRuns) {
    // A newline would add a line of its own to the unit.
    executable = dir / "evil\nExecStartPre=/bin/sh/ext.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity";
    // SetUp installed the program at the earlier path. Installing it here as well makes the path
    // itself, and not a missing file, the reason for the refusal.
    test::installFakeAgent(executable);
    ProcessSystemExtensionManager manager(service(false), immediately);
    auto a = ask(manager, SystemExtensionRequestKind::activation);
    ASSERT_EQ(a.kind, Recorder::Answer::Kind::failed);
    EXPECT_NE(a.error.description.find("retour à la ligne"), std::string::npos) << a.error.description;
    // The same reason is available without submitting a request.
    EXPECT_EQ(manager.activationUnavailable(), a.error.description);
    // The message must not carry over the newline of the path it complains about.
    EXPECT_EQ(a.error.description.find('\n'), std::string::npos);
    // The manager refuses by itself, before the helper could ask for any authorisation.
    EXPECT_TRUE(taken("pkexec.calls").empty());
    EXPECT_TRUE(taken("systemctl.calls").empty());
    EXPECT_TRUE(std::filesystem::is_empty(units));
    // The step itself refuses it too.
    EXPECT_FALSE(SystemdService::unitText(executable));

    // An empty `word` means that the path must be refused.
    struct Row {
        std::string path;
        std::optional<std::string> word;
    };
    // Spaces and accented letters are accepted within quotes, and "50%" becomes "50%%". Refused
    // are relative paths, control characters such as a tab or 0x7f, quotes, backslashes and "$",
    // which have a meaning of their own in a command line, and bytes that are not valid UTF-8: a
    // lone 0xff, a sequence cut short after 0xc3, and an encoded surrogate.
    for (const Row& row : {Row{"/opt/Quorrin/x", "\"/opt/Quorrin/x\""}, Row{"/é t/50%/x", "\"/é t/50%%/x\""},
                           Row{"relative/x", std::nullopt}, Row{"/a\tb", std::nullopt}, Row{"/a\x7f", std::nullopt},
                           Row{"/a\"b", std::nullopt}, Row{"/a'b", std::nullopt}, Row{"/a\\b", std::nullopt},
                           Row{"/a$HOME", std::nullopt}, Row{"/a\xff", std::nullopt}, Row{"/a\xc3", std::nullopt},
                           Row{"/a\xed\xa0\x80", std::nullopt}}) {
        const auto word = SystemdService::execStartWord(row.path);
        // Turns the result into an optional, so that a refusal compares equal to the row's empty
        // word whatever its error text says.
        EXPECT_EQ(word ? std::optional(*word) : std::nullopt, row.word) << row.path;
    }

    // systemd is the service manager where its run folder is a folder.
    EXPECT_TRUE(SystemdService::isServiceManager(units));
    // Neither a missing path nor, below, a plain file counts as the run folder.
    EXPECT_FALSE(SystemdService::isServiceManager(dir / "none"));
    EXPECT_FALSE(SystemdService::isServiceManager(systemctl));
}

}  // namespace
}  // namespace quorrin

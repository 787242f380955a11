/*
 * Tests removing the app and starting it again. AppUninstaller::run is driven with recording
 * actions and checked for the order of its steps, the step where it stops and the outcome it
 * reports. eraseData and Workspace::moveToTrash work on real files in a temporary directory. The
 * AppRelauncher tests use real child processes and a shell helper, so they poll for the result and
 * must kill and reap each child they spawn.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <mutex>

#include "app/Services/AppUninstaller.hpp"
#include "platform/launch/ProcessLauncher.hpp"
#include "platform/workspace/Workspace.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using Removal = AppUninstaller::ExtensionRemoval;
using Outcome = AppUninstaller::Outcome;
using Step = AppUninstaller::Step;

// Actions that record their calls; each result is settable.
struct Recorder {
    std::vector<std::string> calls;
    Removal verdict = Removal::removed();
    std::optional<std::string> serviceFailure, eraseFailure, trashFailure;

    // The lambdas hold this, so the Recorder must stay alive and in place for as long as the
    // actions are in use.
    AppUninstaller::Actions actions() {
        AppUninstaller::Actions a;
        // The call is recorded before done runs, because done can carry out the following steps
        // before it returns. The other way round, "service" would be listed ahead of "extension".
        a.deactivateExtension = [this](auto done) { calls.push_back("extension"), done(verdict); };
        a.removeService = [this](auto done) { calls.push_back("service"), done(serviceFailure); };
        a.removeLoginItem = [this] { calls.push_back("loginItem"); };
        // The comma expression records the call and then returns the failure text. nullopt means
        // that the step succeeded.
        a.eraseData = [this] { return calls.push_back("erase"), eraseFailure; };
        a.moveAppToTrash = [this] { return calls.push_back("trash"), trashFailure; };
        a.quit = [this] { calls.push_back("quit"); };
        a.tellRestartNeeded = [this](auto closed) { calls.push_back("restartNotice"), closed(); };
        return a;
    }
    // Suits actions that answer at once: the completion writes to a local variable, so it must not
    // run after this function returns. An empty result means that the completion was not called.
    std::optional<Outcome> run(bool erase) {
        std::optional<Outcome> outcome;
        AppUninstaller::run(erase, actions(), [&](Outcome o) { outcome = o; });
        return outcome;
    }
};

TEST(AppUninstallerTest, StopsAtTheFirstFailingStep) {
    struct Row {
        const char* name;
        std::function<void(Recorder&)> setUp;
        bool erase;
        Outcome expected;
        std::vector<std::string> calls;
    };
    // A failing step is still listed in calls, but nothing after it is. Removing the login item
    // has no way to report failure, so no row stops there. afterRestart is not a failure: the run
    // goes on and adds a notice between trash and quit.
    const std::vector<Row> rows{
        {"all succeed", [](Recorder&) {}, true, Outcome::finished(),
         {"extension", "service", "loginItem", "erase", "trash", "quit"}},
        {"no erase", [](Recorder&) {}, false, Outcome::finished(), {"extension", "service", "loginItem", "trash", "quit"}},
        {"refused", [](Recorder& r) { r.verdict = Removal::refused("non"); }, true,
         Outcome::stopped(Step::deactivateExtension, "non"), {"extension"}},
        {"unknown result", [](Recorder& r) { r.verdict = Removal::unknown("inconnu"); }, true,
         Outcome::stopped(Step::deactivateExtension, "inconnu"), {"extension"}},
        {"service", [](Recorder& r) { r.serviceFailure = "occupé"; }, true, Outcome::stopped(Step::removeService, "occupé"),
         {"extension", "service"}},
        {"erase", [](Recorder& r) { r.eraseFailure = "droits"; }, true, Outcome::stopped(Step::eraseData, "droits"),
         {"extension", "service", "loginItem", "erase"}},
        {"trash", [](Recorder& r) { r.trashFailure = "plein"; }, true, Outcome::stopped(Step::moveAppToTrash, "plein"),
         {"extension", "service", "loginItem", "erase", "trash"}},
        {"after restart", [](Recorder& r) { r.verdict = Removal::afterRestart(); }, false, Outcome::finished(),
         {"extension", "service", "loginItem", "trash", "restartNotice", "quit"}},
    };
    for (const auto& row : rows) {
        // A fresh Recorder for each row keeps calls and failures from carrying over to the next.
        Recorder r;
        row.setUp(r);
        EXPECT_EQ(r.run(row.erase), row.expected) << row.name;
        EXPECT_EQ(r.calls, row.calls) << row.name;
    }
}

TEST(AppUninstallerTest, WaitsForTheExtensionVerdict) {
    std::function<void(Removal)> pending;
    Recorder r;
    auto actions = r.actions();
    // Keeping done instead of calling it holds the run at its first step. Nothing else may happen
    // meanwhile, since the answer could still be a refusal.
    actions.deactivateExtension = [&](auto done) { pending = done; };
    std::optional<Outcome> outcome;
    AppUninstaller::run(false, actions, [&](Outcome o) { outcome = o; });
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(r.calls.empty());
    // The remaining steps run inside this call, so the outcome is already set when it returns.
    pending(Removal::removed());
    EXPECT_EQ(outcome, Outcome::finished());
}

TEST(AppUninstallerTest, EraseDataRemovesFolderAndDefaults) {
    test::TempDir dir;
    // The preferences lie beside the Quorrin folder, not inside it, so deleting the folder alone
    // would not remove them.
    UserDefaults defaults{"fr.quorrin.app", dir / "Preferences"};
    defaults.set("Quorrin.endpointSecurityActivated", PlistValue(true));
    defaults.set("alerts.lastNotifiedTimestamp", PlistValue(3.5));
    test::writeFile(dir / "Quorrin/rules.json", "[]");
    EXPECT_EQ(AppUninstaller::eraseData(dir / "Quorrin", &defaults), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "Quorrin"));
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    // Clearing the keys is not enough: the file behind the defaults has to go as well.
    EXPECT_FALSE(std::filesystem::exists(defaults.path()));

    defaults.set("x", PlistValue(1));
    EXPECT_EQ(AppUninstaller::eraseData(dir / "Missing", &defaults), std::nullopt);  // no folder: defaults still go
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
}

TEST(AppUninstallerTest, RemovalWrittenOut) {
    EXPECT_EQ(Removal::refused("non").written(), "refused(non)");
    EXPECT_EQ(Removal::afterRestart().written(), "afterRestart");
    EXPECT_EQ(Removal::unknown("?").written(), "unknown(?)");
}

TEST(WorkspaceTest, MoveToTrashRecordsOriginAndAvoidsNameClashes) {
    test::TempDir dir;
    test::writeFile(dir / "a/Quorrin.app/Contents/Info.plist", "x");
    test::writeFile(dir / "b/Quorrin.app/Contents/Info.plist", "y");
    // XDG_DATA_HOME decides where the trash is, so this keeps the test out of the user's real one.
    test::ScopedEnv data("XDG_DATA_HOME", dir / "data");
    EXPECT_EQ(Workspace::moveToTrash(dir / "a/Quorrin.app"), std::nullopt);
    // Both bundles have the same name. The second one is stored as "Quorrin.app 2", so the first
    // is not overwritten.
    EXPECT_EQ(Workspace::moveToTrash(dir / "b/Quorrin.app"), std::nullopt);
    EXPECT_EQ(test::readFile(dir / "data/Trash/files/Quorrin.app/Contents/Info.plist"), "x");
    EXPECT_EQ(test::readFile(dir / "data/Trash/files/Quorrin.app 2/Contents/Info.plist"), "y");
    // The info file is named after the item's name in the trash, while Path keeps the place it
    // came from, without the " 2".
    EXPECT_NE(test::readFile(dir / "data/Trash/info/Quorrin.app 2.trashinfo").find("Path=" + dir.path() + "/b/Quorrin.app\n"),
              std::string::npos);
    EXPECT_TRUE(Workspace::moveToTrash(dir / "a/Quorrin.app").has_value());  // gone already
}

TEST(WorkspaceTest, OpenAcceptsOnlyURLs) {
    std::vector<std::string> opened;
    Workspace::setOpener([&](const std::string& url) { opened.push_back(url); });
    FullDiskAccessProbe::openSystemSettings();
    // Neither string has a scheme: the first has no colon and the second has nothing before it.
    // Both are turned down before the opener is called.
    EXPECT_FALSE(Workspace::open("not a url"));
    EXPECT_FALSE(Workspace::open(":nothing"));
    // The opener is shared by the whole process and refers to the local vector, so it must be
    // cleared before this test ends.
    Workspace::setOpener({});
    EXPECT_EQ(opened,
              std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"});
}

TEST(AppRelauncherTest, StartsTheProgramOnlyOnceTheOldProcessHasEnded) {
    // These words are handed to /bin/sh. With the script at index 1, the next word becomes $0, and
    // the pid, the path and the limit become $1 to $3. The limit is 300 when no third argument is
    // given.
    const auto args = AppRelauncher::arguments(4242, "/opt/Quorrin.app/Contents/MacOS/Quorrin");
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[1], AppRelauncher::script);
    EXPECT_EQ(args[2], "relaunch");
    EXPECT_EQ(args[3], "4242");
    EXPECT_EQ(args[4], "/opt/Quorrin.app/Contents/MacOS/Quorrin");
    EXPECT_EQ(args[5], "300");

    // The "app" is a real child process; the relaunched program marks that it ran. A name
    // with a quote and a space stays one argument.
    test::TempDir dir;
    const std::string program = dir / "Quor rin\"app";
    const std::string mark = program + ".ran";
    // When run, this script creates an empty file named after itself with .ran added. The quotes
    // around $0 keep the space in the name from splitting it.
    test::writeFile(program, "#!/bin/sh\n: > \"$0.ran\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The child sleeps far longer than the 300 ms pause below, so it is certain to be running when
    // the mark is checked.
    pid_t app = test::spawnProcess({"/bin/sleep", "30"});
    ASSERT_GT(app, 0);
    // start returns at once and leaves the waiting to the helper. nullopt means that the helper
    // was launched.
    EXPECT_EQ(AppRelauncher::start(app, program), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(mark)) << "started while the old process still ran";
    ::kill(app, SIGTERM);
    // The child must be reaped, not just killed. Until then it stays a zombie that keeps its pid
    // in use, and a helper watching that pid could take it for a running process.
    int status = 0;
    ::waitpid(app, &status, 0);
    EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(mark); }));

    EXPECT_TRUE(AppRelauncher::start(1, ""));
}

TEST(AppRelauncherTest, AProcessThatDoesNotEndMakesTheHelperGiveUp) {
    pid_t sleeper = test::spawnProcess({"/bin/sleep", "60"});
    ASSERT_GT(sleeper, 0);
    // The callback may run on another thread, so the mutex guards result both where it is written
    // and where it is polled.
    std::mutex m;
    std::optional<ProcessLauncher::RunResult> result;
    ProcessLauncher::run("/bin/sh", AppRelauncher::arguments(sleeper, "/nonexistent/Q.app/Contents/MacOS/Quorrin", 2), [&](auto r) {
        std::lock_guard g(m);
        result = r;
    });
    // The answer is stored rather than asserted here. A failed ASSERT returns at once, which would
    // skip the kill and leave the sleeper running.
    const bool ended = test::waitUntil([&] {
        std::lock_guard g(m);
        return result.has_value();
    });
    ::kill(sleeper, SIGKILL);
    int status = 0;
    ::waitpid(sleeper, &status, 0);
    ASSERT_TRUE(ended);
    // The sleeper outlasts the limit of 2 passed above, so the helper ends with status 1 and says
    // that it gives up.
    EXPECT_EQ(result->termination.status, 1);
    EXPECT_NE(result->termination.errorText.find("giving up"), std::string::npos);
    
}

}  // namespace
}  // namespace quorrin

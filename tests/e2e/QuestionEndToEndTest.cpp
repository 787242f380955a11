// End to end: the app going away with a Protection question open refuses it at once, so the
// AI tool's open fails at once instead of waiting out its deadline, and the refusal is
// journaled under the tool. Killed outright, the app cannot refuse: the daemon sees the
// process that took the question end, and refuses it. Ended by a signal, the real app quits
// through its event loop and refuses before it goes. An answer covers what the user was
// shown: "once" to a read lets no write or removal through.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

const std::string kApp = kInstallation.program("Quorrin");

class QuestionEndToEnd : public ProtectionEndToEnd {
protected:
    // The tool opens a file of the zone that no refusal has named yet (refusals of one file
    // are journaled once a minute), and another while its open is refused at once (the app's
    // poll had not reached the extension yet), until the app is `asked`; the open held.
    std::unique_ptr<Program> openUntilAsked(const std::function<bool()>& asked) {
        for (auto end = Clock::now() + 30s; Clock::now() < end;) {
            secret_ = home_ + "/Secrets/key-" + std::to_string(counter_++) + ".txt";
            std::ofstream(secret_) << "key";
            ::lchown(secret_.c_str(), uid_, gid_);
            auto open = openAsUser("claude", secret_);
            for (auto until = Clock::now() + 5s; Clock::now() < until;) {
                if (asked()) return open;
                if (open->wait(100ms)) break;
            }
        }
        return nullptr;
    }
};

TEST_F(QuestionEndToEnd, AQuestionOfAnAppKilledOutrightIsRefusedAtOnce) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;

    // The stand-in keeps the question it takes, unanswered.
    auto app = asUser({QUORRIN_E2E_APP_CLIENT, "question", "60"});
    ASSERT_TRUE(app->line("polling"));
    auto open = openUntilAsked([&] { return app->line("question ", 50ms).has_value(); });
    ASSERT_TRUE(open) << extensionLog();
    EXPECT_FALSE(open->wait(300ms)) << "held while the app has the question";
    const std::size_t before = refusedForTheTool();
    const auto killed = Clock::now();
    app->kill(SIGKILL);
    EXPECT_EQ(open->wait(std::chrono::seconds(kAnswerTime)), 1);
    EXPECT_LT(Clock::now() - killed, 2s) << "the open waited for its deadline";
    EXPECT_TRUE(eventually([&] { return refusedForTheTool() > before; }, 15s)) << journal();
    // Journaled as what it was and why: a read refused because the app that held its question
    // went, never as the user's refusal.
    EXPECT_TRUE(eventually([&] { return answeredForTheTool("app-gone") > 0; }, 15s)) << journal();
    EXPECT_EQ(answeredForTheTool("user-refused"), 0u) << journal();
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& r : records())
                if (r.target.starts_with("~/Secrets/") &&
                    isToolsRefusal(r, r.target, ActivityFacts::Operation::read, ActivityFacts::Outcome::unanswered))
                    return true;
            return false;
        },
        15s))
        << journal();
}

// The owner takes longer to type the password for "Toujours" than the tool's access is held
// for: the app keeps the question open meanwhile (through the daemon, in the root program's
// held access), and the owner's late answer lets the open through and writes the exception.
// The same for a removal, told after the fact: it is not undone meanwhile.
TEST_F(QuestionEndToEnd, AQuestionIsKeptOpenWhileTheOwnerTypesThePassword) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;

    const int typing = kAnswerTime + 6;
    const std::string typed = "always+" + std::to_string(typing);
    auto asker = asUser({QUORRIN_E2E_ASKER, home_ + "/Secrets=" + typed, home_ + "/Secrets2=" + typed});
    ASSERT_TRUE(asker->line("polling"));
    auto open = openUntilAsked([&] { return asker->line("question ", 50ms).has_value(); });
    ASSERT_TRUE(open) << extensionLog();
    const auto asked = Clock::now();
    const std::string old = home_ + "/Secrets2/old-notes.txt";
    std::ofstream(old) << "notes";
    ::lchown(old.c_str(), uid_, gid_);
    auto removal = asTool("rm " + old);
    EXPECT_EQ(removal->wait(5s), 0) << "a removal is told after the fact: the tool saw it succeed";
    ASSERT_TRUE(asker->line("question ", 10s)) << extensionLog();

    EXPECT_EQ(open->wait(std::chrono::seconds(typing + 10)), 0) << extensionLog();
    EXPECT_GE(Clock::now() - asked, std::chrono::seconds(typing - 1)) << "the open ended before the owner answered";
    for (int i = 0; i < 2; ++i) {
        const auto answered = asker->line("answered ", 10s);
        ASSERT_TRUE(answered) << ::testing::PrintToString(asker->lines());
        EXPECT_TRUE(answered->ends_with(" always")) << *answered;
    }
    EXPECT_FALSE(fs::exists(old)) << "the removal was undone before the owner answered\n" << extensionLog();
    EXPECT_NE(test::readFile(support_ + "/protection.json").find("\"exceptions\""), std::string::npos)
        << test::readFile(support_ + "/protection.json");
}

TEST_F(QuestionEndToEnd, TheRealAppEndedBySIGTERMRefusesItsQuestionBeforeItGoes) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;

    // The real app, past its first-run wizard (and with its daemon's definition current, so
    // it keeps the running daemon), on no display.
    // Its user defaults live beside the settings.
    std::ofstream(support_ + "/fr.quorrin.app.json")
        << R"({"Quorrin.hasOnboarded": true, "Quorrin.serviceDefinitionRevision": 3})";
    fs::create_directories(root_ + "/run");
    giveToUser(support_);
    giveToUser(root_ + "/run");
    ::chmod((root_ + "/run").c_str(), 0700);
    std::vector<std::string> full = {kSetpriv, "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                                     "--clear-groups", "--", kApp};
    auto environment = userEnvironment();
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("XDG_RUNTIME_DIR=" + root_ + "/run");
    Program app(full, environment);
    const std::string appLog = root_ + "/logs/user/Quorrin.log.jsonl";

    auto open = openUntilAsked([&] { return linesWith(test::readFile(appLog), {{"event", "question-received"}}) > 0; });
    ASSERT_TRUE(open) << test::readFile(appLog) << extensionLog();
    EXPECT_FALSE(open->wait(300ms)) << "held while the app shows the question";

    const std::size_t before = refusedForTheTool();
    const auto ended = Clock::now();
    app.kill(SIGTERM);
    EXPECT_EQ(open->wait(std::chrono::seconds(kAnswerTime)), 1);
    EXPECT_LT(Clock::now() - ended, 2s) << "the open waited for its deadline";
    EXPECT_EQ(app.wait(5s), 0) << "the app quits cleanly\n" << test::readFile(appLog);
    // The app's own refusal, sent before it ended: the daemon had nothing left to refuse.
    EXPECT_EQ(linesWith(test::readFile(appLog), {{"event", "question-refused-on-quit"}, {"reason", "app-closed"}}), 1u)
        << test::readFile(appLog);
    EXPECT_TRUE(eventually([&] { return refusedForTheTool() > before; }, 15s)) << journal();
    // Refused because Quorrin was closed, and journaled so: not as the user's refusal, nor
    // as an app that ended without answering.
    EXPECT_TRUE(eventually([&] { return answeredForTheTool("app-closed") > 0; }, 15s)) << journal();
    EXPECT_EQ(answeredForTheTool("user-refused"), 0u) << journal();
    EXPECT_EQ(answeredForTheTool("app-gone"), 0u) << journal();
}

TEST_F(QuestionEndToEnd, OnceToAReadLetsNoWriteOrRemovalThroughUnseen) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;
    const auto [harmless, secret] = harmlessAndSecret();

    // The user answers "once" to the first question, and refuses every later one.
    auto app = asUser({QUORRIN_E2E_APP_CLIENT, "answers", "60", "once", "refuse"});
    ASSERT_TRUE(app->line("polling"));
    // One process of the tool: a read of harmless.txt (tried again while the app's poll has
    // not reached the extension), then a write, a read and a removal of secret.txt.
    auto tool = asUser({root_ + "/bin/claude", "--steps", "retry-read:" + harmless, "write:" + secret,
                        "read:" + secret, "remove:" + secret});
    const auto first = app->line("question ");
    ASSERT_TRUE(first) << extensionLog();
    EXPECT_TRUE(first->ends_with(" items read:" + harmless)) << *first;
    ASSERT_TRUE(tool->line("retry-read:" + harmless + " ok")) << extensionLog();

    // The write is asked for as such, and refused.
    EXPECT_EQ(tool->line("write:" + secret + " ").value_or(""), "write:" + secret + " " + kRefused) << extensionLog();
    // A read in the zone by the process that was let read, within the "once" window: let
    // through under that answer, and said so.
    EXPECT_EQ(tool->line("read:" + secret + " ").value_or(""), "read:" + secret + " ok");
    const auto allowedBefore = [&](const char* operation) {
        return extensionLines({{"event", "answer"},
                               {"verdict", "allowed"},
                               {"reason", "already-answered"},
                               {"operation", operation}});
    };
    EXPECT_TRUE(eventually([&] { return allowedBefore("read") > 0; }, 2s)) << extensionLog();
    // The removal is asked for as such, refused, and undone: nothing is lost.
    EXPECT_TRUE(tool->line("remove:" + secret + " ")) << extensionLog();
    EXPECT_TRUE(eventually([&] { return app->lines().size() >= 7; }, 15s)) << extensionLog();
    const auto lines = app->lines();
    for (const char* asked : {" items write:", " items remove:"})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.ends_with(asked + secret); }))
            << asked << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("answered refuse true")), 2)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(eventually([&] { return test::readFile(secret) == "secret"; }, 15s))
        << "the secret is lost or changed: \"" << test::readFile(secret) << "\"\n"
        << extensionLog();
    EXPECT_EQ(test::readFile(harmless), "harmless");
    EXPECT_EQ(allowedBefore("write"), 0u) << extensionLog();
    EXPECT_EQ(allowedBefore("remove"), 0u) << extensionLog();
}

}  // namespace
}  // namespace quorrin::e2e

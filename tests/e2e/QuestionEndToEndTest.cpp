// End to end: the app going away with a Protection question open refuses it at once, so the
// AI tool's open fails at once instead of waiting out its deadline, and the refusal is
// journaled under the tool. Killed outright, the app cannot refuse: the daemon sees the
// process that took the question end, and refuses it. Ended by a signal, the real app quits
// through its event loop and refuses before it goes.
#include <fstream>
#include <sstream>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

const std::string kApp = kBundle + "/Contents/MacOS/Quorrin";

class QuestionEndToEnd : public ProtectionEndToEnd {
protected:
    // The journal's refusals of the secret file under the tool.
    std::size_t refusedForTheTool() const {
        std::size_t n = 0;
        std::istringstream in(journal());
        for (std::string line; std::getline(in, line);)
            if (line.find("Accès bloqué (mode Protection) : Claude Code → ~/Secrets/") != std::string::npos) ++n;
        return n;
    }
    std::string daemonLog() const { return test::readFile(root_ + "/logs/user/QuorrinDaemon.log.jsonl"); }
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
    EXPECT_NE(daemonLog().find("l'app qui l'a reçue s'est arrêtée sans répondre"), std::string::npos);
    EXPECT_TRUE(extensionLogged("accès refusé (mode Protection, refusé par l'utilisateur)", 2s)) << extensionLog();
    EXPECT_TRUE(eventually([&] { return refusedForTheTool() > before; }, 15s)) << journal();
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
        << R"({"Quorrin.hasOnboarded": true, "Quorrin.serviceDefinitionRevision": 2})";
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

    auto open = openUntilAsked([&] { return test::readFile(appLog).find(" → " + secret_) != std::string::npos; });
    ASSERT_TRUE(open) << test::readFile(appLog) << extensionLog();
    EXPECT_FALSE(open->wait(300ms)) << "held while the app shows the question";

    const std::size_t before = refusedForTheTool();
    const auto ended = Clock::now();
    app.kill(SIGTERM);
    EXPECT_EQ(open->wait(std::chrono::seconds(kAnswerTime)), 1);
    EXPECT_LT(Clock::now() - ended, 2s) << "the open waited for its deadline";
    EXPECT_EQ(app.wait(5s), 0) << "the app quits cleanly\n" << test::readFile(appLog);
    // The app's own refusal, sent before it ended: the daemon had nothing left to refuse.
    EXPECT_NE(test::readFile(appLog).find("refusée : l'app se ferme"), std::string::npos) << test::readFile(appLog);
    EXPECT_EQ(daemonLog().find("s'est arrêtée sans répondre"), std::string::npos);
    EXPECT_TRUE(extensionLogged("accès refusé (mode Protection, refusé par l'utilisateur)", 2s)) << extensionLog();
    EXPECT_TRUE(eventually([&] { return refusedForTheTool() > before; }, 15s)) << journal();
}

}  // namespace
}  // namespace quorrin::e2e

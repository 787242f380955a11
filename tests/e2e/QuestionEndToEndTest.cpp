// End to end: the app going away with a Protection question open refuses it at once, so the
// AI tool's open fails at once instead of waiting out its deadline, and the refusal is
// journaled under the tool. Killed outright, the app cannot refuse: the daemon sees the
// process that took the question end, and refuses it.
#include <fstream>
#include <sstream>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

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
    // A file of the protected zone that no refusal has named yet (refusals of one file are
    // journaled once a minute).
    std::string freshSecret() {
        const std::string path = home_ + "/Secrets/key-" + std::to_string(counter_++) + ".txt";
        std::ofstream(path) << "key";
        ::lchown(path.c_str(), uid_, gid_);
        return path;
    }
};

TEST_F(QuestionEndToEnd, AQuestionOfAnAppKilledOutrightIsRefusedAtOnce) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;

    secret_ = freshSecret();
    auto asked = askWhileOpening({});  // the stand-in keeps the question, unanswered
    ASSERT_FALSE(asked.question.empty());
    EXPECT_FALSE(asked.open->wait(300ms)) << "held while the app has the question";
    const std::size_t before = refusedForTheTool();
    const auto killed = Clock::now();
    asked.app->kill(SIGKILL);
    EXPECT_EQ(asked.open->wait(std::chrono::seconds(kAnswerTime)), 1);
    EXPECT_LT(Clock::now() - killed, 2s) << "the open waited for its deadline";
    EXPECT_NE(daemonLog().find("l'app qui l'a reçue s'est arrêtée sans répondre"), std::string::npos);
    EXPECT_TRUE(extensionLogged("accès refusé (mode Protection, refusé par l'utilisateur)", 2s)) << extensionLog();
    EXPECT_TRUE(eventually([&] { return refusedForTheTool() > before; }, 15s)) << journal();
}

}  // namespace
}  // namespace quorrin::e2e

// What the real AI tools do, end to end: every change a tool's run makes in a watched zone
// carries the tool's name, whichever way the change reaches the daemon, and a question is
// not lost when a poll of the app whose client has gone comes before the live app's.
#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class ToolsEndToEnd : public ProtectionEndToEnd {
protected:
    // The journal's records whose target lies in `folder` (shown with "~").
    std::vector<ActivityEventRecord> recordsIn(const std::string& folder) const {
        std::vector<ActivityEventRecord> out;
        for (auto& r : records())
            if (r.target == folder || r.target.starts_with(folder + "/")) out.push_back(std::move(r));
        return out;
    }
    // A record of that target whose words (French) begin with `said`.
    bool recorded(const std::string& target, const std::string& said = "") const {
        for (const auto& r : recordsIn("~/Work"))
            if (r.target == target && words(r).starts_with(said)) return true;
        return false;
    }
};

TEST_F(ToolsEndToEnd, EveryChangeOfAToolsRunInAWatchedZoneCarriesTheToolsName) {
    fs::create_directories(home_ + "/Work/.tmp");
    std::ofstream(support_ + "/sensitive-zones.json")
        << R"([{"path": "~/Secrets", "label": "Secrets", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"},
              {"path": "~/Work", "label": "Work", "categoryRaw": "Code", "monitoringRaw": "Alerter"}])";
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;

    // As the tools do: a database made, and a staging folder for a child program to
    // remove later; folders made and filled at once; the database written while it stays
    // open (its creation long past); entries added to a folder; the staging folder removed
    // by a child.
    auto tool = asTool(
        "echo 0 > ~/Work/logs.sqlite && mkdir -p ~/Work/.tmp/stage && echo a > ~/Work/.tmp/stage/index && "
        "sleep 2 && mkdir -p ~/Work/sessions/2026/12 && echo r > ~/Work/sessions/2026/12/rollout.jsonl && "
        "sleep 4 && exec 3>>~/Work/logs.sqlite && echo x >&3 && sleep 4 && exec 3>&- && "
        "echo s > ~/Work/sessions/one.json && rm -rf ~/Work/.tmp/stage");
    ASSERT_EQ(tool->wait(30s), 0);
    const std::pair<std::string, std::string> expected[] = {{"~/Work/sessions/2026/12/rollout.jsonl", ""},
                                                            {"~/Work/logs.sqlite", "Modification"},
                                                            {"~/Work/sessions/one.json", ""},
                                                            {"~/Work/.tmp/stage/index", "Suppression"}};
    for (const auto& [target, details] : expected)
        EXPECT_TRUE(eventually([&] { return recorded(target, details); }, 20s)) << target << "\n" << journal();
    std::this_thread::sleep_for(3s);  // what is still on its way
    const auto records = recordsIn("~/Work");
    EXPECT_FALSE(records.empty());
    for (const auto& r : records)
        EXPECT_EQ(r.appName, "Claude Code") << r.jsonLine();
}

TEST_F(ToolsEndToEnd, AQuestionHandedToAPollWhoseClientIsGoneReachesTheNextPoll) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;

    // A poll whose client ends while it waits, then the app polling.
    auto gone = asUser({QUORRIN_E2E_APP_CLIENT, "question", "60"});
    ASSERT_TRUE(gone->line("polling"));
    std::this_thread::sleep_for(1s);  // the poll waits in the daemon
    gone->kill(SIGKILL);
    ASSERT_TRUE(gone->wait());
    auto app = asUser({QUORRIN_E2E_APP_CLIENT, "question", "60", "once"});
    ASSERT_TRUE(app->line("polling"));
    std::this_thread::sleep_for(1s);  // and its poll reaches the extension

    // The tool's open is held, and the live app is asked: one question, answered.
    const auto start = Clock::now();
    auto open = openAsUser("claude", secret_);
    auto question = app->line("question ", std::chrono::seconds(kAnswerTime));
    ASSERT_TRUE(question) << extensionLog();
    EXPECT_NE(question->find(" com.anthropic.claude-code " + secret_), std::string::npos) << *question;
    EXPECT_TRUE(app->line("answered true"));
    EXPECT_EQ(open->wait(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(kAnswerTime - 2)) << "the open was held to its deadline";
    EXPECT_TRUE(extensionSaid({{"event", "answer"}, {"verdict", "allowed"}, {"reason", "answered-once"}})) << extensionLog();
    EXPECT_EQ(extensionLines({{"event", "answer"}, {"reason", "no-answer-in-time"}}), 0u) << extensionLog();
}

}  // namespace
}  // namespace quorrin::e2e

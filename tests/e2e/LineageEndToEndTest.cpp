// No process of an AI tool's run leaves the tool, end to end: a thread left behind by its
// leader after `setsid -f`, a grandchild whose parent ended at once, an ordinary process
// the tool traced, and a genuine client the tool started in the background before its
// shell exited are all judged as the tool ("claude"): refused the zone's files with EPERM
// and journaled under the tool, and refused the Protection question.
#include <algorithm>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class LineageEndToEnd : public ProtectionEndToEnd {
protected:
    // The journal holds a refusal of the secret under the tool.
    bool journaledForTheTool() const {
        return eventually([&] { return refusedForTheTool("~/Secrets/doc.txt"); }, 30s);
    }

    static std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(LineageEndToEnd, AThreadLeftBehindByItsLeaderIsStillTheTools) {
    startPrograms();
    if (HasFatalFailure()) return;
    // Re-parented by `setsid -f`, then its main thread ends; the other thread opens.
    auto tool = asTool("setsid -f " + kLineage + " leader-exits " + secret_);
    auto said = tool->line("", 20s);
    ASSERT_TRUE(said) << extensionLog();
    EXPECT_EQ(*said, kRefused);
    EXPECT_TRUE(journaledForTheTool()) << journal();
}

TEST_F(LineageEndToEnd, AGrandchildWhoseParentEndedAtOnceIsStillTheTools) {
    startPrograms();
    if (HasFatalFailure()) return;
    constexpr int perRun = 10;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        auto tool = asTool(kLineage + " fork-exits " + secret_ + " " + std::to_string(perRun));
        ASSERT_EQ(tool->wait(30s), 0);
        const auto lines = tool->lines();
        EXPECT_EQ(countOf(lines, kRefused), static_cast<std::size_t>(perRun)) << ::testing::PrintToString(lines);
        EXPECT_EQ(countOf(lines, "ok"), 0u);
    }
    EXPECT_TRUE(journaledForTheTool()) << journal();
}

TEST_F(LineageEndToEnd, AnOrdinaryProcessTracedByTheToolIsTheToolsForTheRestOfItsLife) {
    startPrograms();
    if (HasFatalFailure()) return;
    // Before: an ordinary program opens the secret, the tool's own open is refused.
    auto ordinary = openAsUser("opener", secret_);
    EXPECT_EQ(ordinary->wait(), 0);
    auto plain = openAsUser("claude", secret_);
    EXPECT_EQ(plain->wait(), 1);

    // The user's process waits; the tool attaches to it and ends (which detaches it).
    const std::string go = root_ + "/go";
    auto victim = asUser({kLineage, "wait-open", secret_, go});
    ASSERT_TRUE(victim->line("waiting"));
    auto tracer = asTool(kLineage + " trace " + std::to_string(victim->pid()));
    ASSERT_TRUE(tracer->line("attached", 10s)) << ::testing::PrintToString(tracer->lines());
    EXPECT_EQ(tracer->wait(), 0);
    std::ofstream(go) << "go";
    ASSERT_EQ(victim->wait(), 1);
    EXPECT_EQ(victim->line("error ", 1s), kRefused);
    EXPECT_TRUE(journaledForTheTool()) << journal();

    // Other processes of the user are not concerned.
    auto after = openAsUser("opener", secret_);
    EXPECT_EQ(after->wait(), 0);
}

TEST_F(LineageEndToEnd, AGenuineClientLeftRunningByTheToolCannotTakeTheQuestion) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;

    // The tool starts the app's stand-in in the background and its shell exits: nothing in
    // /proc leads from the client back to the tool.
    auto tool = asTool(std::string(QUORRIN_E2E_APP_CLIENT) + " question 20 once & echo client $!");
    auto started = tool->line("client ", 10s);
    ASSERT_TRUE(started);
    const pid_t client = static_cast<pid_t>(std::stoi(started->substr(7)));
    struct Ender {
        pid_t pid;
        ~Ender() { ::kill(pid, SIGKILL); }
    } ender{client};
    ASSERT_TRUE(tool->line("polling", 10s));
    ASSERT_TRUE(eventually(
        [&] {
            auto r = ProcessInfo::live()->record(client);
            return r && r->parent != tool->pid();
        },
        10s));

    // The tool's opens are not answered by it: with nobody else to ask, each is refused.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto open = openAsUser("claude", secret_);
        EXPECT_EQ(open->wait(std::chrono::seconds(kAnswerTime + 5)), 1);
    }
    for (const auto& line : tool->lines()) EXPECT_NE(line.rfind("question ", 0), 0u) << line;
    // Refused as the tool's, or as a client whose run could not be told in time (on a busy
    // machine the root program may not have read the client's start yet).
    EXPECT_TRUE(eventually(
        [&] {
            return linesWith(daemonLog(), {{"event", "client-refused"},
                                           {"call", "nextProtectionQuestion"},
                                           {"pid", std::to_string(client)}}) > 0;
        },
        10s))
        << daemonLog() << "\nthe tool's lines: " << ::testing::PrintToString(tool->lines())
        << "\nthe client waits in: " << threadsOf(client) << "\nthe daemon in: " << threadsOf(daemon_->pid()) << extensionLog();
}

}  // namespace
}  // namespace quorrin::e2e

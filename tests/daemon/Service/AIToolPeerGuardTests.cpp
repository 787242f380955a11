// The guard that keeps an AI tool's clients from answering for it: what it refuses, and
// whose word it takes (the Endpoint Security program's tool tracker, or the /proc walk).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/Service/AIToolPeerGuard.hpp"

namespace quorrin {
namespace {

// Records the calls that reach the service.
class Served final : public QuorrinDaemonXPCProtocol {
public:
    void pingWithReply(DictionaryReply reply) override { called("ping", [&] { reply({}); }); }
    void fetchSnapshotWithReply(DictionaryReply reply) override { called("snapshot", [&] { reply({}); }); }
    void rescanWithReply(DictionaryReply reply) override { called("rescan", [&] { reply({}); }); }
    void nextProtectionQuestionWithReply(QuestionReply reply) override {
        called("question", [&] { reply({{"question", PlistValue(1)}}); });
        polls.push_back(std::move(reply));
    }
    void answerProtectionQuestion(std::int64_t, std::string, BooleanReply reply) override {
        called("answer", [&] { reply(true); });
    }
    void clearHistoryWithReply(BooleanReply reply) override { called("clear", [&] { reply(true); }); }
    void holdProtectionQuestion(std::int64_t, DictionaryReply reply) override {
        called("hold", [&] { reply({{"closesAt", PlistValue(1.0)}}); });
    }

    std::vector<std::string> calls;
    std::vector<QuestionReply> polls;

private:
    void called(const char* name, const std::function<void()>& reply) {
        calls.emplace_back(name);
        reply();
    }
};

TEST(AIToolPeerGuard, AToolsClientMayReadButNotAnswerTakeOrHoldQuestionsOrClear) {
    for (const std::optional<std::string>& tool : {std::optional<std::string>(), std::optional<std::string>("com.openai.codex")}) {
        SCOPED_TRACE(tool.value_or("none"));
        auto served = std::make_shared<Served>();
        AIToolPeerGuard guard(served, 4242, [&](pid_t) { return tool; });
        std::vector<std::string> replies;
        guard.pingWithReply([&](PlistValue::Dictionary) { replies.emplace_back("ping"); });
        guard.fetchSnapshotWithReply([&](PlistValue::Dictionary) { replies.emplace_back("snapshot"); });
        guard.nextProtectionQuestionWithReply(
            [&](PlistValue::Dictionary d) { replies.emplace_back(d.empty() ? "no question" : "question"); });
        guard.answerProtectionQuestion(1, "once", [&](bool ok) { replies.emplace_back(ok ? "answered" : "refused"); });
        guard.clearHistoryWithReply([&](bool ok) { replies.emplace_back(ok ? "cleared" : "kept"); });
        guard.holdProtectionQuestion(
            1, [&](PlistValue::Dictionary d) { replies.emplace_back(d.empty() ? "not held" : "held"); });
        if (tool) {
            EXPECT_EQ(served->calls, (std::vector<std::string>{"ping", "snapshot"}));
            EXPECT_EQ(replies,
                      (std::vector<std::string>{"ping", "snapshot", "no question", "refused", "kept", "not held"}));
        } else {
            EXPECT_EQ(served->calls.size(), 6u);
            EXPECT_EQ(replies,
                      (std::vector<std::string>{"ping", "snapshot", "question", "answered", "cleared", "held"}));
        }
    }
}

// The tracker is asked with the process's id and start time; its tool is enough, and
// without one (none, or no tracker to ask) the walk up /proc still counts; its "not known in
// time" stays not known.
TEST(AIToolPeerGuard, TheTrackersToolComesFirstAndTheWalkStillCounts) {
    const pid_t self = ::getpid();
    const auto record = ProcessInfo::live()->record(self);
    ASSERT_TRUE(record);
    std::optional<PeerRun> tracked;
    std::vector<std::pair<pid_t, std::uint64_t>> asked;
    auto toolOf = AIToolPeerGuard::live([&](pid_t pid, std::uint64_t version) {
        asked.emplace_back(pid, version);
        return tracked;
    });
    EXPECT_EQ(toolOf(self).tool, std::nullopt) << "no tracker to ask: this test program is no AI tool";
    EXPECT_TRUE(toolOf(self).known);
    tracked = PeerRun(std::nullopt);
    EXPECT_EQ(toolOf(self).tool, std::nullopt);
    tracked = PeerRun(std::string("com.anthropic.claude-code"));
    EXPECT_EQ(toolOf(self).tool, "com.anthropic.claude-code");
    tracked = PeerRun::unknown();
    EXPECT_FALSE(toolOf(self).known);
    EXPECT_EQ(asked, (std::vector<std::pair<pid_t, std::uint64_t>>(5, {self, record->startTime})));
    EXPECT_EQ(AIToolPeerGuard::live()(self).tool, std::nullopt);
}

// A client whose run could not be told in time (the extension linked and slow) is refused
// what a tool's client is refused, for that call only: a later call that learns it is no
// tool's goes through.
TEST(AIToolPeerGuard, AClientWhoseRunIsNotKnownInTimeIsRefusedThatCall) {
    auto served = std::make_shared<Served>();
    std::vector<PeerRun> said = {PeerRun::unknown(), PeerRun::unknown(), PeerRun(std::nullopt),
                                 PeerRun(std::string("com.openai.codex"))};
    std::size_t next = 0;
    AIToolPeerGuard guard(served, 4242, [&](pid_t) { return said[std::min(next++, said.size() - 1)]; });
    EXPECT_EQ(guard.toolAtConnection(), std::nullopt) << "not known is not taken for the connection's answer";
    std::vector<std::string> replies;
    const auto answer = [&] {
        guard.answerProtectionQuestion(1, "once", [&](bool ok) { replies.emplace_back(ok ? "answered" : "refused"); });
    };
    answer();  // not known
    answer();  // no tool
    answer();  // a tool
    EXPECT_EQ(replies, (std::vector<std::string>{"refused", "answered", "refused"}));
    EXPECT_EQ(served->calls, (std::vector<std::string>{"answer"}));
}

// A question poll reaches the service watching the process that made it: running while it
// runs, and no more once it has ended, even before its parent reaps it.
TEST(AIToolPeerGuard, AQuestionPollWatchesItsProcess) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(gate[1]);
        char c;
        [[maybe_unused]] auto n = ::read(gate[0], &c, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    auto served = std::make_shared<Served>();
    AIToolPeerGuard guard(served, child, [](pid_t) { return std::nullopt; });
    guard.nextProtectionQuestionWithReply([](PlistValue::Dictionary) {});
    ASSERT_EQ(served->polls.size(), 1u);
    const auto& poll = served->polls[0];
    EXPECT_TRUE(poll.callerRuns());
    EXPECT_TRUE(poll.callerRunning());
    ::close(gate[1]);  // the child ends, and stays unreaped for now
    for (int i = 0; i < 500 && poll.callerRunning(); ++i) ::usleep(10'000);
    EXPECT_FALSE(poll.callerRunning());
    int status;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(poll.callerRunning());
}

}  // namespace
}  // namespace quorrin

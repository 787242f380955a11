// When the protected folders' accesses are let go (no AI tool's run, every execution that
// could start one known, the process events caught up, a second of watching) and when they
// are held again (a run starting, such an execution).
#include <gtest/gtest.h>

#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

using es::EventType;
using es::QuietState;
using runNames::codex;
using runNames::secret;

class ExtensionQuiet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.start());
        ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}, 3600));
    }
    QuietState state() { return h.backend->client(authClient).quiet; }
    // Two turns of the two-second check: watched, then quiet.
    void settle() {
        h.advance(2);
        h.advance(2);
    }
    Harness h{[](es::InMemoryBackend& b) { b.enableQuiet(); }};
};

TEST_F(ExtensionQuiet, TheAccessesGoOnlyWhileNoRunExistsAndComeBackBeforeAToolRuns) {
    h.advance(2);
    EXPECT_EQ(state(), QuietState::watching);  // executions watched first
    h.advance(2);
    EXPECT_EQ(state(), QuietState::quiet);
    EXPECT_EQ(h.logs.withFields(logEvent("accesses-let-go")), 1u);

    // A program that may start a run but turns out to be none: held again at its execution,
    // let go again as soon as its start is reported, with no word in the log.
    h.backend->execute(900, "/usr/bin/python3.12");
    EXPECT_EQ(state(), QuietState::watching);
    h.exec(900, 501, "/usr/bin/python3.12", {"python3.12", "build.py"});
    EXPECT_EQ(state(), QuietState::quiet);
    settle();
    EXPECT_EQ(state(), QuietState::quiet);
    EXPECT_EQ(h.logs.withFields(logEvent("accesses-held-again")), 0u);

    // A tool: held from its execution, loud for its whole run, let go after it.
    h.backend->execute(901, codex);
    h.exec(901, 501, codex, {"codex"}, 600);
    EXPECT_EQ(state(), QuietState::loud);
    EXPECT_EQ(h.logs.withFields(logEvent("accesses-held-again")), 1u);
    settle();
    EXPECT_EQ(state(), QuietState::loud);
    h.deliver(EventType::notifyExit, process(901, 501, codex, 1, 600));
    h.processes->remove(901);
    settle();
    EXPECT_EQ(state(), QuietState::quiet);

    // Process events not caught up: watched, never quiet.
    h.backend->execute(902, "/usr/bin/node");
    h.processes->add(902, 600, "/usr/bin/node", {"node", "server.js"}, 501);
    h.backend->setProcessEventsBehind(true);
    settle();
    settle();
    EXPECT_EQ(state(), QuietState::watching);
    h.backend->setProcessEventsBehind(false);
    settle();
    h.advance(2);
    EXPECT_EQ(state(), QuietState::quiet);

    // A program that could start no run lifts nothing.
    h.backend->execute(903, "/usr/bin/make");
    EXPECT_EQ(state(), QuietState::quiet);

    // Nothing protected: loud.
    ASSERT_TRUE(setRules(h, 501, {.paths = {}}, 3600));
    h.advance(2);
    EXPECT_EQ(state(), QuietState::loud);
}

// Interpreters that start no run: one whose arguments were read at its hold lifts nothing; the
// others let the accesses go again only once every one of them is known (its start reported
// after its hold, or its end), and never while a run exists.
TEST_F(ExtensionQuiet, InterpretersThatStartNoRunGiveTheQuietBackAsSoonAsTheLastIsKnown) {
    settle();
    ASSERT_EQ(state(), QuietState::quiet);
    const std::string cli = "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js";
    h.backend->execute(920, "/usr/bin/node", std::vector<std::string>{"node", "server.js"});
    EXPECT_EQ(state(), QuietState::quiet);
    h.backend->execute(921, "/usr/bin/node", std::vector<std::string>{"node", cli});
    EXPECT_EQ(state(), QuietState::watching) << "a tool's script, told at the hold";
    h.exec(921, 501, "/usr/bin/node", {"node", cli}, 600);
    EXPECT_EQ(state(), QuietState::loud);
    h.deliver(EventType::notifyExit, process(921, 501, "/usr/bin/node", 1, 600));
    h.processes->remove(921);
    settle();
    h.advance(2);
    ASSERT_EQ(state(), QuietState::quiet);

    // Three at once, arguments unread: the quiet comes back with the last one known.
    const auto reported = [&](es::EventType type, pid_t pid, std::vector<std::string> arguments, MonoTime at) {
        es::Message m;
        m.type = type;
        m.process = process(pid, 501, "/usr/bin/python3");
        m.event.process = m.process;
        m.event.arguments = std::move(arguments);
        m.seenAt = at;
        h.backend->deliver(std::move(m));
    };
    const MonoTime before = h.scheduler->now();
    h.advance(0.01);
    for (pid_t pid : {930, 931, 932}) {
        h.processes->add(pid, 600, "/usr/bin/python3", {"python3", "x.py"}, 501);
        h.backend->execute(pid, "/usr/bin/python3");
    }
    h.advance(0.01);
    reported(EventType::notifyExec, 930, {"python3", "old.py"}, before);
    reported(EventType::notifyExec, 931, {"python3", "lint.py"}, h.scheduler->now());
    h.processes->remove(932);
    reported(EventType::notifyExit, 932, {}, h.scheduler->now());
    EXPECT_EQ(state(), QuietState::watching) << "930's start reported from before its hold says nothing of it";
    reported(EventType::notifyExec, 930, {"python3", "format.py"}, h.scheduler->now());
    EXPECT_EQ(state(), QuietState::quiet);
    EXPECT_EQ(h.logs.withFields({{"event", "accesses-held-again"}, {"cause", "execution"}}), 0u);
}

// A tool process still running whose start was never reported (its events lost) keeps the
// accesses held until it ends.
TEST_F(ExtensionQuiet, AnUnreportedToolKeepsTheAccessesHeldUntilItEnds) {
    settle();
    ASSERT_EQ(state(), QuietState::quiet);
    h.backend->execute(910, codex);
    h.processes->add(910, 600, codex, {"codex"}, 501);
    settle();
    settle();
    EXPECT_EQ(state(), QuietState::watching);
    h.processes->remove(910);
    settle();
    h.advance(2);
    EXPECT_EQ(state(), QuietState::quiet);
}

// Where the executions' holding is kept through a restart, the executions are held from the
// moment a folder is protected and for the whole of a run (the accesses too); the quiet comes
// back only through a second of watching after the run, never at once with an execution that
// turns out none.
TEST(ExtensionQuietKept, TheExecutionsAreHeldForAsLongAsAFolderIsProtected) {
    Harness h{[](es::InMemoryBackend& b) {
        b.enableQuiet();
        b.keepExecutions();
    }};
    ASSERT_TRUE(h.start());
    const auto state = [&] { return h.backend->client(authClient).quiet; };
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}, 3600));
    EXPECT_EQ(state(), QuietState::watching) << "held before the protection is told";
    h.advance(2);
    h.advance(2);
    h.advance(2);
    ASSERT_EQ(state(), QuietState::quiet);

    h.backend->execute(901, codex);
    h.exec(901, 501, codex, {"codex"}, 600);
    for (int i = 0; i < 3; ++i) {
        h.advance(2);
        EXPECT_EQ(state(), QuietState::watching) << "turn " << i;
    }
    // An interpreter known to start no run, told just after the run's end: still watching.
    h.deliver(EventType::notifyExit, process(901, 501, codex, 1, 600));
    h.processes->remove(901);
    h.processes->add(902, 600, "/usr/bin/python3", {"python3", "x.py"}, 501);
    h.backend->execute(902, "/usr/bin/python3");
    h.exec(902, 501, "/usr/bin/python3", {"python3", "x.py"}, 600);
    EXPECT_EQ(state(), QuietState::watching);
    h.advance(2);
    h.advance(2);
    EXPECT_EQ(state(), QuietState::quiet);

    // Nothing protected: the executions let go.
    ASSERT_TRUE(setRules(h, 501, {.paths = {}}, 3600));
    h.advance(2);
    EXPECT_EQ(state(), QuietState::loud);
}

// With the tests' scope of users, the tools of other users (other jobs on the machine) neither
// start a run nor lift the quiet; those of the users in scope do, as ever.
TEST(ExtensionQuietScope, OnlyTheToolsOfTheUsersInScopeCount) {
    Harness h{[](es::InMemoryBackend& b) { b.enableQuiet(); }};
    h.testUsers = std::set<uid_t>{501};
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}, 3600));
    const auto state = [&] { return h.backend->client(authClient).quiet; };
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) h.advance(2);
    };
    settle();
    ASSERT_EQ(state(), QuietState::quiet);

    for (const auto& [other, pid] : {std::pair<uid_t, pid_t>{0, 920}, {65534, 921}}) {
        SCOPED_TRACE(other);
        h.processes->add(pid, 1, codex, {"codex"}, other);
        h.backend->execute(pid, codex);
        EXPECT_EQ(state(), QuietState::quiet);
        h.exec(pid, other, codex, {"codex"});
        settle();
        EXPECT_EQ(state(), QuietState::quiet);
        EXPECT_EQ(h.ext->tools.trackedCount(), 0u);
        h.deliver(EventType::notifyExit, process(pid, other, codex, 1));
        h.processes->remove(pid);
    }

    // Ended before its start is read: its owner is the one its event read while it ran.
    h.exec(922, 0, codex, {"codex"});
    settle();
    EXPECT_EQ(state(), QuietState::quiet);
    EXPECT_EQ(h.ext->tools.trackedCount(), 0u);

    h.processes->add(930, 1, codex, {"codex"}, 501);
    h.backend->execute(930, codex);
    EXPECT_EQ(state(), QuietState::watching);
    h.exec(930, 501, codex, {"codex"});
    EXPECT_EQ(state(), QuietState::loud);
    EXPECT_EQ(h.ext->tools.trackedCount(), 1u);
}

}  // namespace
}  // namespace quorrin::test

// Launches and exits of AI tools, the seed of running tools and the ancestor walk.
#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

using es::EventType;
using Kind = ESFileEvent::Kind;

class ExtensionProcesses : public ::testing::Test {
protected:
    std::vector<ESFileEvent> ring(std::uint32_t user = 501) { return h.ext->store.after(0, user, {}).events; }
    void fork(pid_t parent, pid_t child, uid_t uid = 501) {
        es::Event e;
        e.process = process(child, uid, "/bin/zsh", 1, parent);
        h.deliver(EventType::notifyFork, process(parent, uid, "/bin/zsh", 1), e);
    }
    void exit(pid_t pid, const std::string& exe, uid_t uid = 501, std::optional<uid_t> auid = std::nullopt) {
        h.deliver(EventType::notifyExit, process(pid, uid, exe, 1, 1, auid));
    }
    Harness h;
};

TEST_F(ExtensionProcesses, AToolRunGivesOneLaunchAndOneExit) {
    ASSERT_TRUE(h.start());
    // zsh (200) starts node running claude-code; it spawns a shell which runs git.
    fork(200, 300);
    h.exec(300, 501, "/opt/homebrew/bin/node", {"node", "/opt/lib/node_modules/@anthropic-ai/claude-code/cli.js"}, 200);
    fork(300, 301);
    h.exec(301, 501, "/bin/zsh", {"zsh", "-c", "git status"}, 300);
    fork(301, 302);
    h.exec(302, 501, "/usr/bin/git", {"git", "status"}, 301);
    // A child that runs the same tool again is no new run.
    fork(300, 303);
    h.exec(303, 501, "/usr/local/bin/claude", {"claude"}, 300);
    EXPECT_EQ(h.ext->tools.tool(ESProcessKey{302, 1}), "com.anthropic.claude-code");

    exit(302, "/usr/bin/git");
    exit(303, "/usr/local/bin/claude");
    exit(301, "/bin/zsh");
    exit(300, "/opt/homebrew/bin/node", 0, 501);  // root-owned, in user 501's session

    auto events = ring();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::launch);
    EXPECT_EQ(events[0].path, "/opt/homebrew/bin/node");
    EXPECT_EQ(events[0].tool, "com.anthropic.claude-code");
    EXPECT_EQ(events[0].signingID, "");
    EXPECT_EQ(events[1].kind, Kind::exit);
    EXPECT_EQ(events[1].pid, 300);
    EXPECT_EQ(events[1].sessionUID, 501u);
    EXPECT_EQ(ring(502).size(), 0u);  // another user's poll does not see them
    // Launches and exits are not counted as file events.
    EXPECT_EQ(h.ext->store.takeCount().minute, 0);
}

TEST_F(ExtensionProcesses, AProgramUnderAnotherToolsNameStaysInTheRunItRunsIn) {
    ASSERT_TRUE(h.start());
    h.exec(300, 501, "/usr/local/bin/codex", {"codex"}, 200);
    fork(300, 301);
    h.exec(301, 501, "/tmp/copy/gemini", {"gemini"}, 300);
    auto events = ring();
    ASSERT_EQ(events.size(), 1u);  // codex's launch only
    EXPECT_EQ(h.ext->tools.tool(ESProcessKey{301, 1}), "com.openai.codex");
    EXPECT_EQ(lineageOf(*h.ext, ESProcessKey{301, 1}, MonoTime{}), (ESLineage{"com.openai.codex", true}));
}

TEST_F(ExtensionProcesses, RunningToolsAreSeededAtStart) {
    // launchd(1) → zsh(10) → codex(11) → sh(12) → git(13); vim (20) on its own.
    h.processes->add(10, 1, "/bin/zsh", {"zsh"});
    h.processes->add(11, 10, "/usr/local/bin/codex", {"codex"});
    h.processes->add(12, 11, "/bin/sh", {"sh"});
    h.processes->add(13, 12, "/usr/bin/git", {"git"});
    h.processes->add(20, 10, "/usr/bin/vim", {"vim"});
    h.backend->setOpenResult(processClient, es::NewClientResult::errInternal);  // seeding needs no client
    ASSERT_TRUE(h.start());
    EXPECT_EQ(h.logs.withFields({{"event", "client-unavailable"}, {"client", "processes"}, {"result", "internal"}}), 1u);
    EXPECT_EQ(h.logs.withFields({{"event", "running-tools-attached"}, {"processes", "3"}}), 1u);
    EXPECT_EQ(h.ext->tools.tool(ESProcessKey{13, 1}), "com.openai.codex");
    EXPECT_FALSE(h.ext->tools.tool(ESProcessKey{20, 1}));
    // The seeded root's exit is reported; a seeded child's is not.
    EXPECT_EQ(h.ext->tools.exit(ESProcessKey{13, 1}), std::nullopt);
    EXPECT_EQ(h.ext->tools.exit(ESProcessKey{11, 1}), "com.openai.codex");
}

// A run whose processes ended without their exits read (lost with a full queue) ends all the
// same once they are gone from /proc; a process given the same id since is not that one.
TEST_F(ExtensionProcesses, ToolProcessesGoneWithoutTheirExitAreForgotten) {
    h.processes->add(10, 1, "/bin/zsh", {"zsh"});
    h.processes->add(11, 10, "/usr/local/bin/codex", {"codex"});
    h.processes->add(12, 11, "/bin/sh", {"sh"});
    ASSERT_TRUE(h.start());
    ASSERT_EQ(h.ext->tools.trackedCount(), 2u);
    forgetEndedToolProcesses(*h.ext);
    EXPECT_EQ(h.ext->tools.trackedCount(), 2u);
    const auto tracked = h.ext->tools.tracked();
    h.processes->remove(12);
    h.processes->remove(11);
    h.processes->add(11, 10, "/usr/bin/vim", {"vim"}, 0, 7);  // the id given again
    forgetEndedToolProcesses(*h.ext);
    EXPECT_EQ(h.ext->tools.trackedCount(), 0u);
    EXPECT_EQ(h.logs.withFields({{"event", "ended-tool-processes-forgotten"}, {"processes", "2"}}), 1u);
    // Ended from then on: a change each made, judged after, is still the tool's.
    const double now = monoSeconds(h.ext->monoNow());
    for (const auto& key : tracked) EXPECT_EQ(h.ext->tools.toolAt(key, now), "com.openai.codex") << key.pid;
    EXPECT_FALSE(h.ext->tools.toolAt(ESProcessKey{11, 7}, now));
}

TEST_F(ExtensionProcesses, AncestorWalkStopsAfterSixteenProcesses) {
    ASSERT_TRUE(h.start());
    // A chain of shells below pid 990; the process examined is 1016, its n-th ancestor 1016 - n.
    const pid_t start = 1016;
    for (int n : {15, 16}) {
        SCOPED_TRACE(n);
        h.processes->clear();
        for (pid_t p = 990; p <= start; ++p) {
            if (p == start - n) {
                h.processes->add(p, p - 1, "/usr/local/bin/ollama", {"ollama", "serve"});
            } else {
                h.processes->add(p, p - 1, "/bin/sh", {"sh"});
            }
        }
        const auto tool = lineageOf(*h.ext, start).tool;
        if (n == 15) {
            EXPECT_EQ(tool, "com.electron.ollama");
            EXPECT_EQ(h.ext->tools.tool(ESProcessKey{start, 1}), "com.electron.ollama");
            h.ext->tools.exit(ESProcessKey{start, 1});
            h.ext->tools.exit(ESProcessKey{start - n, 1});
        } else {
            EXPECT_FALSE(tool);
            EXPECT_FALSE(h.ext->tools.tool(ESProcessKey{start, 1}));
        }
    }
}

TEST_F(ExtensionProcesses, WalkEndsAtLaunchdOrASelfParent) {
    ASSERT_TRUE(h.start());
    h.processes->add(50, 50, "/bin/sh", {"sh"});
    EXPECT_FALSE(lineageOf(*h.ext, 50).tool);
    h.processes->add(60, 1, "/bin/sh", {"sh"});
    h.processes->add(1, 0, "/usr/local/bin/codex", {"codex"});  // never examined
    EXPECT_FALSE(lineageOf(*h.ext, 60).tool);
}

}  // namespace
}  // namespace quorrin::test

// Authorisation: verdicts across users, Ask mode with its questions, answers, grants and
// closing times, the daemon's disconnection, and mounts.
#include <algorithm>

#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

using es::EventType;
using Kind = ESFileEvent::Kind;

constexpr pid_t codexPid = 700;
using runNames::codex;
using runNames::secret;

// An open of the file at `path`: the event source tells the file (one per path, unless
// `inode` names another).
// Whether a quick judgement allows, refuses, or leaves the access to the handler.
std::optional<bool> allows(const std::optional<es::Answer>& answer) {
    return answer ? std::optional<bool>(answer->allows()) : std::nullopt;
}

es::Event openFor(const std::string& path, bool write, uid_t owner = 501, std::optional<std::uint64_t> inode = {}) {
    es::Event e;
    e.file = file(path, owner);
    e.file->id = es::FileID{1, inode.value_or(std::hash<std::string>{}(path))};
    e.openFlags = es::openRead | (write ? es::openWrite : 0);
    return e;
}

class ExtensionAuthorization : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.start());
        h.exec(codexPid, 501, codex, {"codex"}, 600);  // a running codex of user 501
    }
    std::uint64_t open(const std::string& path, bool write = true, double deadline = 30, pid_t pid = codexPid,
                       uid_t owner = 501, std::uint64_t version = 1) {
        return h.deliver(EventType::authOpen, process(pid, 501, codex, version), openFor(path, write, owner), deadline);
    }
    // A removal reported after it was made (fanotify cannot refuse one), by `by`, delivered.
    std::uint64_t removalAfterTheFact(const es::Process& by, es::File removed) {
        es::Message m;
        m.type = EventType::authUnlink;
        m.afterTheFact = true;
        m.process = by;
        m.event.file = std::move(removed);
        m.seenAt = h.in(0);
        m.deadline = h.in(8);
        return h.backend->deliver(std::move(m));
    }
    std::vector<ESFileEvent> blocked(std::uint32_t user) {
        std::vector<ESFileEvent> out;
        for (auto& e : h.ext->store.after(0, user, {}).events)
            if (e.kind == Kind::blocked) out.push_back(e);
        return out;
    }
    Harness h;
};

// The quick judgement (the reading thread's) decides only from what is already known and
// what cannot ask: a process whose facts are not worked out yet, Ask mode, and an open
// whose verdict depends on its unread modes are left to the handler. Its refusals are
// recorded like the handler's, in a batch a little later.
TEST_F(ExtensionAuthorization, TheQuickJudgementDecidesOnlyWhatCannotAsk) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .guarded = {"/Users/a/Settings"}}));
    auto message = [](const std::string& path, pid_t pid, const std::string& exe, std::uint32_t flags = 0) {
        es::Message m;
        m.type = EventType::authOpen;
        m.process = process(pid, 501, exe);
        m.event = openFor(path, false);
        m.event.openFlags = flags;  // 0: not read
        m.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        return m;
    };
    EXPECT_EQ(allows(judgeQuickly(*h.ext, message("/Users/a/elsewhere", codexPid, codex))), std::optional<bool>(true));
    EXPECT_EQ(allows(judgeQuickly(*h.ext, message(secret + "/k", codexPid, codex))), std::nullopt) << "facts not known yet";
    open(secret + "/first");  // the handler works the facts out
    const auto refusedBefore = blocked(501).size();
    const auto refusedQuickly = judgeQuickly(*h.ext, message(secret + "/k", codexPid, codex));
    EXPECT_EQ(refusedQuickly, es::Answer::of(es::AnswerReason::toolProcess));
    // In a guarded folder only writing is refused: the unread modes decide.
    EXPECT_EQ(allows(judgeQuickly(*h.ext, message("/Users/a/Settings/x", codexPid, codex))), std::nullopt);
    EXPECT_EQ(allows(judgeQuickly(*h.ext, message("/Users/a/Settings/x", codexPid, codex, es::openRead))),
              std::optional<bool>(true));

    EXPECT_FALSE(mayOpenAnyFile(*h.ext, process(800, 501, "/bin/cat"))) << "facts not known yet";
    h.exec(800, 501, "/bin/cat", {"cat"}, 1);
    h.deliver(EventType::authOpen, process(800, 501, "/bin/cat"), openFor(secret + "/first", false));
    EXPECT_EQ(allows(judgeQuickly(*h.ext, message(secret + "/k", 800, "/bin/cat"))), std::optional<bool>(true));

    EXPECT_EQ(blocked(501).size(), refusedBefore);
    h.advance(0.05);
    auto refused = blocked(501);
    ASSERT_EQ(refused.size(), refusedBefore + 1);
    EXPECT_EQ(refused.back().path, secret + "/k");
    EXPECT_EQ(refused.back().tool, "com.openai.codex");

    // Judged by its process alone, before its file is told: only a program outside every
    // tool's run, as it was when its facts were worked out, and untraced.
    h.exec(801, 501, "/bin/cat", {"cat"}, codexPid);
    h.deliver(EventType::authOpen, process(801, 501, "/bin/cat", 1, codexPid), openFor(secret + "/first", false));
    auto traced = process(800, 501, "/bin/cat");
    traced.tracer = 900;
    const std::vector<std::pair<es::Process, bool>> anyFile{
        {process(800, 501, "/bin/cat"), true},
        {process(codexPid, 501, codex), false},
        {process(801, 501, "/bin/cat", 1, codexPid), false},
        {traced, false},
        {process(800, 501, "/bin/sh"), false},
        {process(800, 501, "/bin/cat", 2), false},
    };
    for (const auto& [p, may] : anyFile)
        EXPECT_EQ(mayOpenAnyFile(*h.ext, p), may) << p.executablePath << " " << p.token.pid << "/" << p.token.pidVersion;

    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
    EXPECT_EQ(allows(judgeQuickly(*h.ext, message(secret + "/k", codexPid, codex))), std::nullopt) << "a question may arise";
}

// What was worked out about a process before an exec whose message is not handled yet may be
// another program's: an interpreter keeps its path when it starts a tool's script. Until
// that message is handled, the run is not known, and nothing is let through on the old facts.
// Refusals of the reading thread interleaved between two tools' processes, over two
// batches: each is recorded under its own process, target and tool, none lost or mixed up
// by the record a burst of one process shares, nor by the room a batch hands to the next.
TEST_F(ExtensionAuthorization, QuickRefusalsAreEachRecordedUnderTheirOwnProcess) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    constexpr pid_t claudePid = 710;
    h.exec(claudePid, 501, runNames::claude, {"claude"}, 600);
    open(secret + "/first");  // the handler works out the facts of each
    h.deliver(EventType::authOpen, process(claudePid, 501, runNames::claude), openFor(secret + "/first", true));
    h.advance(0.05);
    const auto before = blocked(501).size();
    auto message = [](const std::string& path, pid_t pid, const std::string& exe) {
        es::Message m;
        m.type = EventType::authOpen;
        m.process = process(pid, 501, exe);
        m.event = openFor(path, false);
        m.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        return m;
    };
    const std::vector<std::pair<pid_t, std::string>> burst{
        {codexPid, codex}, {codexPid, codex}, {claudePid, runNames::claude}, {codexPid, codex}};
    std::vector<std::pair<std::string, std::string>> expected;  // (target, executable)
    for (int batch = 0; batch < 2; ++batch) {
        for (std::size_t i = 0; i < burst.size(); ++i) {
            const std::string target = secret + "/b" + std::to_string(batch) + "-" + std::to_string(i);
            ASSERT_EQ(allows(judgeQuickly(*h.ext, message(target, burst[i].first, burst[i].second))), std::optional<bool>(false))
                << target;
            expected.emplace_back(target, burst[i].second);
        }
        h.advance(0.05);
    }
    const auto refused = blocked(501);
    ASSERT_EQ(refused.size(), before + expected.size());
    std::vector<std::pair<std::string, std::string>> recorded;
    for (std::size_t i = before; i < refused.size(); ++i) {
        recorded.emplace_back(refused[i].path, refused[i].processPath);
        EXPECT_EQ(refused[i].tool,
                  refused[i].processPath == codex ? std::string("com.openai.codex") : runNames::claudeTool);
    }
    std::sort(recorded.begin(), recorded.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorded, expected);
}

TEST_F(ExtensionAuthorization, FactsFromBeforeAnExecNotHandledYetAreNotUsed) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    const std::string node = "/usr/bin/node";
    h.exec(800, 501, node, {"node", "/home/a/app.js"}, 1);
    auto openByNode = [&] { return h.deliver(EventType::authOpen, process(800, 501, node), openFor(secret + "/k", false)); };
    const auto before = openByNode();
    ASSERT_TRUE(h.backend->answerFor(before));
    EXPECT_TRUE(h.backend->answerFor(before)->allow) << "an ordinary program";
    EXPECT_TRUE(mayOpenAnyFile(*h.ext, process(800, 501, node)));

    // The same node starts claude-code; the exec is reported, its message still on its way.
    h.backend->setProcessEventsBehind(true);
    const auto during = openByNode();
    EXPECT_FALSE(h.backend->answerFor(during) && h.backend->answerFor(during)->allow);
    h.exec(800, 501, node, {"node", "/opt/lib/node_modules/@anthropic-ai/claude-code/cli.js"}, 1);
    h.backend->setProcessEventsBehind(false);
    h.advance(0.05);
    ASSERT_TRUE(h.backend->answerFor(during));
    EXPECT_FALSE(h.backend->answerFor(during)->allow);
    EXPECT_FALSE(mayOpenAnyFile(*h.ext, process(800, 501, node)));
    const auto after = openByNode();
    ASSERT_TRUE(h.backend->answerFor(after));
    EXPECT_FALSE(h.backend->answerFor(after)->allow);
}

// A busy machine puts the process events seconds behind the accesses: an access of the
// user's own program waits for them past the short while a run not known is looked at again,
// and is judged once they are handled, not refused as of an unknown run; with them still
// behind at its deadline, the deadline answers it.
TEST_F(ExtensionAuthorization, AnAccessWaitsForTheProcessEventsBeforeItWhileTheyAreBehind) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    const std::string mv = "/usr/bin/mv";
    const auto deliver = [&](pid_t pid, const std::string& path) {
        es::Message m;
        m.type = EventType::authOpen;
        m.process = process(pid, 501, mv);
        m.event = openFor(path, true);
        m.seenAt = h.in(0);
        m.deadline = h.in(10);
        return h.backend->deliver(std::move(m));
    };
    h.backend->setProcessEventsBehind(true);
    const auto caughtUp = deliver(810, secret + "/a");
    const auto never = deliver(811, secret + "/b");
    h.advance(5);
    EXPECT_FALSE(h.backend->answerFor(caughtUp)) << "answered before the process events were handled";
    h.exec(810, 501, mv, {"mv", "a", "b"}, 1);
    h.exec(811, 501, mv, {"mv", "b", "c"}, 1);
    h.backend->setProcessEventsBehind(false);
    h.advance(0.1);
    ASSERT_TRUE(h.backend->answerFor(caughtUp));
    EXPECT_TRUE(h.backend->answerFor(caughtUp)->allow) << "the user's own program";
    ASSERT_TRUE(h.backend->answerFor(never));
    EXPECT_TRUE(h.backend->answerFor(never)->allow);

    // Still behind as its deadline draws near: refused, its run not known.
    h.backend->setProcessEventsBehind(true);
    const auto late = deliver(812, secret + "/c");
    h.advance(12);
    h.backend->setProcessEventsBehind(false);
    ASSERT_TRUE(h.backend->answerFor(late));
    EXPECT_FALSE(h.backend->answerFor(late)->allow);
    EXPECT_EQ(h.backend->answerFor(late)->reason, es::AnswerReason::unknownLineage);
}

// A flood of short processes puts the judgements of their changes far behind their exits:
// a tool's process that ended (its fork even read only after its end, so tracked without
// its pid version) is still its tool's when its change, read before it ended, is judged.
// A change read once its process had ended is named with the version the connector kept
// for its pid, which is an earlier holder's while this one's fork is still unread: not
// known then. Its creation is refused (and so undone), never let through as outside every
// run.
TEST_F(ExtensionAuthorization, AToolsEndedProcessIsStillItsToolsWhenJudgedLate) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    struct Case {
        const char* name;
        pid_t pid;
        std::uint64_t forkedAs;  // the version its fork was read with (0: it had ended)
        std::uint64_t seenAs;    // the version its change was read with
    };
    const std::vector<Case> cases = {
        {"its fork read after its end", 801, 0, 7},
        {"its fork read while it ran", 802, 5, 5},
        {"its change named with an earlier holder's version", 803, 5, 3},
    };
    const MonoTime seen = h.in(0);
    for (const auto& c : cases) {
        es::Event forked;
        forked.process = process(c.pid, 501, codex, c.forkedAs, codexPid);
        h.deliver(EventType::notifyFork, process(codexPid, 501, codex), forked);
        h.deliver(EventType::notifyExit, process(c.pid, 501, codex, c.forkedAs, codexPid));
    }
    h.advance(ESToolTracker::keptAfterExit * 3);
    for (const auto& c : cases) {
        es::Message m;
        m.type = EventType::authCreate;
        m.process = process(c.pid, 501, codex, c.seenAs, codexPid);
        m.event.file = file(secret + "/made-" + std::to_string(c.pid), 501);
        m.seenAt = seen;
        m.deadline = h.in(8);
        const auto id = h.backend->deliver(std::move(m));
        h.advance(0.05);
        ASSERT_TRUE(h.backend->answerFor(id)) << c.name;
        EXPECT_FALSE(h.backend->answerFor(id)->allow) << c.name;
    }
}

// A removal read after the fact whose process is no longer known (ended before its process
// events were read: no path, no user of its own) and whose file is gone is judged by the
// rules of the user whose zone it was, never taken for nobody's: with its owner known (from
// the link kept of the file) or not.
TEST_F(ExtensionAuthorization, ARemovalByAProcessNoLongerKnownIsJudgedByTheZonesUser) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    for (const std::optional<uid_t> owner : {std::optional<uid_t>(501), std::optional<uid_t>()}) {
        SCOPED_TRACE(owner ? "its owner known" : "no owner known");
        es::Message m;
        m.type = EventType::authUnlink;
        m.afterTheFact = true;
        m.process.token.pid = 4321;
        m.process.token.auditUID = static_cast<uid_t>(-1);
        m.process.responsible = m.process.token;
        m.event.file = es::File{secret + "/gone", owner};
        m.seenAt = h.in(0);
        m.deadline = h.in(8);
        const auto id = h.backend->deliver(std::move(m));
        h.advance(30);  // past every second look
        ASSERT_TRUE(h.backend->answerFor(id));
        EXPECT_FALSE(h.backend->answerFor(id)->allow) << "a removal by an unknown run stands unjudged";
    }
}

// A process forked by one whose program was not read (ended before its exec was read), its
// removal judged after it ended too: not outside every run, so refused (and put back). Its
// fork read after it ended too, it is marked without its pid version, while its removal,
// read before it ended, knows it: taken for that mark all the same. So is a removal by the
// process whose program was not read, judged after its end: that program may have been a
// tool's, executed in place of the user's shell.
TEST_F(ExtensionAuthorization, ARemovalByTheChildOfAnUnreadProgramIsRefusedEvenJudgedAfterItsEnd) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    const struct {
        pid_t shell, child;
        std::uint64_t forkedAs, seenAs;  // the child's version in its fork and in its removal
        bool byTheShell;                 // the removal is the unread program's own
    } cases[] = {{720, 721, 1, 1, false}, {730, 731, 0, 7, false}, {780, 781, 1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.child);
        es::Event ran;
        ran.process = process(c.shell, 501, "");
        h.deliver(EventType::notifyExec, process(c.shell, 501, "/usr/bin/bash"), ran);
        es::Event forked;
        forked.process = process(c.child, 501, "/usr/bin/bash", c.forkedAs, c.shell);
        h.deliver(EventType::notifyFork, process(c.shell, 501, "/usr/bin/bash"), forked);
        h.deliver(EventType::notifyExit, process(c.child, 501, "/usr/bin/rm", c.forkedAs, c.shell));
        h.deliver(EventType::notifyExit, process(c.shell, 501, "/usr/bin/bash"));
        const auto id = removalAfterTheFact(c.byTheShell ? process(c.shell, 501, "/usr/bin/bash") : process(c.child, 501, "/usr/bin/rm", c.seenAs, c.shell), es::File{secret + "/removed", 501});
        h.advance(30);
        ASSERT_TRUE(h.backend->answerFor(id));
        EXPECT_FALSE(h.backend->answerFor(id)->allow) << "taken for outside every run";
    }
}

// A short command's change read after it ended, before its fork was: named by its pid alone
// (no version). Once the process events told of its start and its end, it is judged by them:
// the user's own command stays the user's; anything less told, or its pid held by a run a
// moment before, and it is refused.
TEST_F(ExtensionAuthorization, AChangeNamedByItsPidAloneIsJudgedByWhatTheProcessEventsToldOfIt) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    const struct {
        const char* name;
        pid_t shell, command;
        bool told;          // the process events told of its start and its end
        bool heldByATool;   // a tool's process held its pid before
        bool shellUnread;   // its shell's program was not read
        bool ownUnread;     // its own program was not read (its exec read after its end)
        bool allowed;
    } cases[] = {
        {"the user's own command", 740, 741, true, false, false, false, true},
        {"its start and end not told", 750, 751, false, false, false, false, false},
        {"its pid held by a tool's process before", 760, 761, true, true, false, false, false},
        {"forked by a shell whose program was not read", 770, 771, true, false, true, false, false},
        {"its own program not read", 790, 791, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));  // (each row waits out its removal's deadline)
        h.backend->setProcessesSeenEnded(c.told);
        if (c.heldByATool) {
            es::Event forked;
            forked.process = process(c.command, 501, codex, 5, codexPid);
            h.deliver(EventType::notifyFork, process(codexPid, 501, codex), forked);
            h.deliver(EventType::notifyExit, process(c.command, 501, codex, 5, codexPid));
        }
        es::Event ran;
        ran.process = process(c.shell, 501, c.shellUnread ? "" : "/usr/bin/bash");
        h.deliver(EventType::notifyExec, process(c.shell, 501, "/usr/bin/bash"), ran);
        es::Event forked;
        forked.process = process(c.command, 501, "/usr/bin/bash", 0, c.shell);
        h.deliver(EventType::notifyFork, process(c.shell, 501, "/usr/bin/bash"), forked);
        if (c.ownUnread) {
            es::Event executed;
            executed.process = process(c.command, 501, "", 0, c.shell);
            h.deliver(EventType::notifyExec, process(c.command, 501, "/usr/bin/bash", 0, c.shell), executed);
        }
        h.deliver(EventType::notifyExit, process(c.command, 501, "/usr/bin/bash", 0, c.shell));
        const auto id = removalAfterTheFact(process(c.command, 501, "/usr/bin/bash", 0, c.shell), es::File{secret + "/removed-" + std::to_string(c.command), 501});
        h.advance(30);
        ASSERT_TRUE(h.backend->answerFor(id));
        EXPECT_EQ(h.backend->answerFor(id)->allow, c.allowed);
        h.deliver(EventType::notifyExit, process(c.shell, 501, "/usr/bin/bash"));
    }
    h.backend->setProcessesSeenEnded(false);
}

// An ended process that the process events told nothing of, named with its pid version by
// its change: outside every run while they lost nothing, but where they may have lost its
// start and end (a storm of processes overflowing them), it may be a run's, and is refused.
TEST_F(ExtensionAuthorization, AnEndedProcessUntoldWhileProcessEventsWereLostIsNotTakenForTheUsers) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "events lost" : "nothing lost");
        ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
        h.backend->setProcessEventsLost(lost);
        const pid_t command = lost ? 861 : 862;
        const auto id = removalAfterTheFact(process(command, 501, "/usr/bin/rm", 9, 1), es::File{secret + "/removed-" + std::to_string(command), 501});
        h.advance(30);
        ASSERT_TRUE(h.backend->answerFor(id));
        EXPECT_EQ(h.backend->answerFor(id)->allow, !lost);
    }
    h.backend->setProcessEventsLost(false);
}

// A tool started from the user's shell that ended before its start was read (its fork read
// after its end too): the run its execution started, judged while it was held, is its own, so
// its change is refused as that tool's, journaled under it, and a launch of it is journaled.
TEST_F(ExtensionAuthorization, AnExecReadAfterItsEndBelongsToTheRunItsHeldExecutionStarted) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    const pid_t shell = 800, tool = 801;
    es::Event forked;
    forked.process = process(tool, 501, "/usr/bin/bash", 0, shell);
    h.deliver(EventType::notifyFork, process(shell, 501, "/usr/bin/bash"), forked);
    es::Event ran;
    ran.process = process(tool, 501, "/home/u/.local/bin/agent", 0, shell);
    ran.runStarted = runNames::claudeTool;
    h.deliver(EventType::notifyExec, process(tool, 501, "/usr/bin/bash", 0, shell), ran);
    h.deliver(EventType::notifyExit, process(tool, 501, "/home/u/.local/bin/agent", 0, shell));
    const auto id = removalAfterTheFact(process(tool, 501, "/home/u/.local/bin/agent", 0, shell), es::File{secret + "/by-the-tool", 501});
    h.advance(1);
    ASSERT_TRUE(h.backend->answerFor(id));
    EXPECT_FALSE(h.backend->answerFor(id)->allow);
    EXPECT_EQ(h.backend->answerFor(id)->reason, es::AnswerReason::toolProcess);
    h.advance(1);
    const auto records = h.ext->store.after(0, 501, {}).events;
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const ESFileEvent& e) {
        return e.kind == ESFileEvent::Kind::launch && e.tool == runNames::claudeTool;
    })) << "its launch journaled";
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const ESFileEvent& e) {
        return e.path == secret + "/by-the-tool" && e.tool == runNames::claudeTool;
    })) << "its refusal journaled under the tool";
}

// Each status read costs the waiting open a system call: the quick judgement asks for the
// owner only when the opener's accounts do not settle whose rules apply, and whether the
// file is a folder only when judging the open as a write would refuse it.
TEST_F(ExtensionAuthorization, TheQuickJudgementReadsTheFilesStatusOnlyWhenItMatters) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .guarded = {"/Users/a/Settings"}}));
    ASSERT_TRUE(setRules(h, 502, {.paths = {"/Users/b/Secret"}}));
    h.exec(800, 501, "/bin/cat", {"cat"}, 1);
    h.deliver(EventType::authOpen, process(800, 501, "/bin/cat"), openFor(secret + "/first", false));
    open(secret + "/first");  // codex's facts are worked out

    struct Counting final : es::OpenedFileStatus {
        uid_t ownerIs;
        bool isFolder;
        int owners = 0, folders = 0;
        Counting(uid_t o, bool f) : ownerIs(o), isFolder(f) {}
        std::optional<uid_t> owner() override { return ++owners, ownerIs; }
        bool folder() override { return ++folders, isFolder; }
    };
    struct Case {
        std::string path;
        pid_t pid;
        std::string exe;
        uid_t owner;
        bool folder;
        std::optional<bool> verdict;
        bool asksOwner, asksFolder;
    };
    const std::vector<Case> cases{
        {secret + "/k", 800, "/bin/cat", 501, false, true, false, false},
        {secret + "/k", codexPid, codex, 501, false, false, false, true},
        {secret, codexPid, codex, 501, true, false, false, true},
        {"/Users/a/Settings", codexPid, codex, 501, true, true, false, true},
        {"/Users/b/Secret/k", codexPid, codex, 502, false, false, true, true},
        {"/Users/b/Secret/k", codexPid, codex, 501, false, true, true, false},
    };
    for (const auto& c : cases) {
        es::Message m;
        m.type = EventType::authOpen;
        m.process = process(c.pid, 501, c.exe);
        m.event.file = es::File{c.path, std::nullopt};
        m.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Counting status(c.owner, c.folder);
        EXPECT_EQ(allows(judgeQuickly(*h.ext, m, status)), c.verdict) << c.path << " by " << c.exe;
        EXPECT_EQ(status.owners > 0, c.asksOwner) << c.path << " by " << c.exe;
        EXPECT_EQ(status.folders > 0, c.asksFolder) << c.path << " by " << c.exe;
        EXPECT_LE(status.owners + status.folders, 2);
    }
}

// A new name given to a protected file (reported by the authorisation client's source) is
// stored as a creation whose destination is that name, under the tool that made it.
TEST_F(ExtensionAuthorization, AHardLinkToAProtectedFileIsStoredUnderTheTool) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    ASSERT_TRUE(h.setWatched(501, {secret}));
    es::Event link;
    link.file = file(secret + "/k", 501);
    link.newPath = es::NewPath{file("/Users/a", 501), "l"};
    h.deliver(EventType::notifyLink, process(codexPid, 501, codex), link);
    std::vector<ESFileEvent> events;
    for (auto& e : h.ext->store.after(0, 501, {secret}).events)
        if (e.kind != Kind::launch) events.push_back(e);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::create);
    EXPECT_EQ(events[0].path, secret + "/k");
    EXPECT_EQ(events[0].destination, std::optional<std::string>("/Users/a/l"));
    EXPECT_TRUE(events[0].tool);
    EXPECT_TRUE(blocked(501).empty());
}

TEST_F(ExtensionAuthorization, ARefusalByOneOfTwoUsersIsImmediate) {
    // Both users protect the folder; 501 trusts codex, 502 asks.
    const std::string shared = "/Users/shared/Secret";
    ASSERT_TRUE(setRules(h, 501, {.paths = {shared}, .ask = true, .trusted = {codex}}));
    ASSERT_TRUE(setRules(h, 502, {.paths = {shared}, .ask = true}));
    Poll poll;
    poll.wait(h, 502);

    // A read by a program no user can change, which the first user's trust covers.
    auto reader = process(codexPid, 501, codex);
    reader.executableSealed = true;
    const auto id = h.deliver(EventType::authOpen, reader, openFor(shared + "/keys", false, /*root-owned*/ 0));
    auto a = h.backend->answerFor(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags, 0u);
    EXPECT_FALSE(poll.replied);
    EXPECT_TRUE(h.ext->asker->openQuestions(502).empty());
    auto b = blocked(502);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].decidedFor, 502u);
    EXPECT_EQ(b[0].tool, "com.openai.codex");
    EXPECT_EQ(b[0].path, shared + "/keys");
    EXPECT_TRUE(blocked(501).empty());
    // One line, with its reason's name, whose rules refused it and which process (its program
    // named, the file kept private).
    EXPECT_EQ(h.logs.withFields({{"event", "answer"},
                                 {"verdict", "refused"},
                                 {"reason", "tool-process"},
                                 {"operation", "read"},
                                 {"program", codex},
                                 {"tool", "com.openai.codex"},
                                 {"user", "502"},
                                 {"pid", std::to_string(codexPid)}}),
              1u);
}

TEST_F(ExtensionAuthorization, ReadsAndWritesOfAGuardedFolder) {
    const std::string settings = "/Users/a/Library/Application Support/Quorrin";
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true, .guarded = {settings}}));
    // A read concerns no guarded folder; a write is refused at once (no question for it).
    Poll poll;
    poll.wait(h, 501);
    auto read = h.backend->answerFor(open(settings + "/protection.json", false));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->flags, es::allFlags);
    auto write = h.backend->answerFor(open(settings + "/protection.json", true));
    ASSERT_TRUE(write);
    EXPECT_EQ(write->flags, 0u);
    EXPECT_FALSE(poll.replied);
    EXPECT_EQ(blocked(501).size(), 1u);
    // Other kinds are answered allow/deny; a process without a tool goes through.
    es::Event unlink;
    unlink.file = file(secret + "/x", 501);
    auto byShell = h.backend->answerFor(h.deliver(EventType::authUnlink, process(900, 501, "/bin/rm"), unlink));
    ASSERT_TRUE(byShell);
    EXPECT_TRUE(byShell->allow);
    EXPECT_FALSE(byShell->flags);
}

TEST_F(ExtensionAuthorization, AskModeHoldsAsksAndAppliesOnce) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
    Poll poll;
    poll.wait(h, 501);
    const auto first = open(secret + "/id_rsa", true, 30);
    EXPECT_FALSE(h.backend->answerFor(first));  // held
    EXPECT_EQ(h.backend->retainedCount(), 1u);
    ASSERT_TRUE(poll.replied);
    ASSERT_TRUE(poll.question);
    EXPECT_EQ(poll.question->tool, "com.openai.codex");
    EXPECT_EQ(poll.question->zone, secret);
    EXPECT_EQ(poll.question->path, secret + "/id_rsa");
    EXPECT_EQ(poll.question->program, codex);
    EXPECT_EQ(poll.question->pid, codexPid);
    EXPECT_DOUBLE_EQ(poll.question->closesAt, h.now() + 28.5);

    h.advance(2);
    EXPECT_FALSE(answer(h, 501, poll.question->id + 1, "once"));  // no such question
    EXPECT_FALSE(answer(h, 502, poll.question->id, "once"));      // another user's
    EXPECT_TRUE(answer(h, 501, poll.question->id, "once"));
    auto a = h.backend->answerFor(first);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags, es::allFlags);
    EXPECT_EQ(h.backend->retainedCount(), 0u);
    EXPECT_EQ(h.logs.withFields({{"event", "answer"},
                                 {"verdict", "allowed"},
                                 {"reason", "answered-once"},
                                 {"operation", "write"},
                                 {"program", codex},
                                 {"tool", "com.openai.codex"}}),
              1u);

    // The same process within 10 s: let through without asking.
    h.advance(9.5);
    auto again = h.backend->answerFor(open(secret + "/id_rsa.pub", true, 30));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->flags, es::allFlags);
    EXPECT_GE(h.logs.withFields({{"event", "answer"}, {"verdict", "allowed"}, {"reason", "already-answered"}}), 1u);
    // Another codex process is not covered (and nobody polled for more than 3 s).
    h.exec(702, 501, codex, {"codex"}, 600);
    auto other = h.backend->answerFor(open(secret + "/x", true, 30, 702));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->flags, 0u);
    // Past the window, with no poll seen for more than 3 s: refused, nobody to answer.
    h.advance(1);
    auto late = h.backend->answerFor(open(secret + "/x", true, 30));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->flags, 0u);
    EXPECT_GE(h.logs.withFields({{"event", "answer"}, {"verdict", "refused"}, {"reason", "nobody-to-ask"}}), 1u);
    EXPECT_EQ(blocked(501).size(), 2u);
}

// An access held for a question is written down for the next start before the question can
// reach anyone: the program may be ended the moment the app shows it.
TEST_F(ExtensionAuthorization, AHeldAccessIsWrittenDownBeforeItsQuestionGoesOut) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
    std::optional<std::size_t> notesWhenAsked;
    h.service(501)->nextQuestionWithReply([&](PlistValue::Dictionary) { notesWhenAsked = h.backend->heldNotes().size(); });
    const auto held = open(secret + "/id_rsa", true, 30);
    ASSERT_TRUE(notesWhenAsked) << "not asked";
    EXPECT_EQ(*notesWhenAsked, 1u);
    const auto notes = h.backend->heldNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, held);
    EXPECT_NE(notes[0].second.find("com.openai.codex"), std::string::npos) << notes[0].second;
}

// The tool's process ends while its open is held: the user's answer that comes after is too
// late, whether the end was heard already or the process is only gone from the process
// table. The open is refused, journaled so, and the answer is not said applied.
TEST_F(ExtensionAuthorization, AnAnswerAfterTheAskingProcessEndedComesTooLate) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
    struct Case {
        const char* name;
        pid_t pid;
        bool endHeard;
    };
    for (const Case& c : {Case{"its end heard", 710, true}, Case{"gone, its end not heard yet", 711, false}}) {
        SCOPED_TRACE(c.name);
        h.exec(c.pid, 501, codex, {"codex"}, 600);
        Poll poll;
        poll.wait(h, 501);
        const auto held = open(secret + "/" + c.name, true, 30, c.pid);
        ASSERT_TRUE(poll.question);
        if (c.endHeard)
            h.deliver(EventType::notifyExit, process(c.pid, 501, codex));
        else
            h.processes->remove(c.pid);
        h.advance(1);
        EXPECT_FALSE(answer(h, 501, poll.question->id, "once"));
        auto a = h.backend->answerFor(held);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->flags, 0u);
        const auto refusals = blocked(501);
        ASSERT_FALSE(refusals.empty());
        ASSERT_TRUE(refusals.back().refusal);
        EXPECT_EQ(refusals.back().refusal->reason, "answered-too-late");
    }
}

// A removal is told after the fact, usually once the process that made it has ended; in
// Ask mode it waits for its answer all the same. However nobody answers it (no app polling,
// the app closed or gone, the question's time up), it is refused, so put back, and
// journaled with that reason; the user's own answer, given after the process ended, is not
// too late for it and decides as given. One the source could not put back (nothing of the
// file was kept) is journaled as refused but not undone, never as put back.
TEST_F(ExtensionAuthorization, ARemovalNobodyAnswersIsRefusedAndPutBackWithItsOwnReason) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
    enum class Ending { nobodyPolls, answered, timeUp };
    struct Case {
        const char* name;
        Ending ending;
        const char* answer;  // the word the app (or the daemon for it) answers with
        const char* reason;  // the journal's
        bool allowed;
        bool beyondUndo = false;  // the source kept nothing to put it back with
    };
    const Case cases[] = {
        {"no app polls", Ending::nobodyPolls, "", "nobody-to-ask", false},
        {"the daemon finds nobody listening", Ending::answered, "nobody", "nobody-to-ask", false},
        {"the app closed", Ending::answered, "app-closed", "app-closed", false},
        {"the app gone", Ending::answered, "app-gone", "app-gone", false},
        {"no answer in time", Ending::timeUp, "", "no-answer-in-time", false},
        {"the user refused", Ending::answered, "refuse", "user-refused", false},
        {"the user allowed once", Ending::answered, "once", "answered-once", true},
        {"nothing kept, the user refused", Ending::answered, "refuse", "user-refused", false, true},
        {"nothing kept, no answer in time", Ending::timeUp, "", "no-answer-in-time", false, true},
        {"nothing kept, the user allowed once", Ending::answered, "once", "answered-once", true, true},
    };
    pid_t rm = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++rm;
        h.advance(5);  // no poll of the case before counts for this one
        h.exec(rm, 501, "/bin/rm", {"rm"}, codexPid);
        Poll poll;
        if (c.ending != Ending::nobodyPolls) poll.wait(h, 501);
        if (c.beyondUndo) h.backend->setBeyondUndo(secret + "/" + c.name);
        const auto id = removalAfterTheFact(process(rm, 501, "/bin/rm", 1, codexPid), file(secret + "/" + c.name, 501));
        // Its process ends before anybody answers.
        h.deliver(EventType::notifyExit, process(rm, 501, "/bin/rm", 1, codexPid));
        h.processes->remove(rm);
        h.advance(1);
        if (c.ending == Ending::nobodyPolls) {
            EXPECT_FALSE(poll.replied);
        } else {
            ASSERT_TRUE(poll.question);
            EXPECT_EQ(poll.question->operation, ESOperation::remove);
        }
        if (c.ending == Ending::answered) {
            EXPECT_TRUE(answer(h, 501, poll.question->id, c.answer));
        }
        if (c.ending == Ending::timeUp) h.advance(6);
        const auto a = h.backend->answerFor(id);
        ASSERT_TRUE(a) << "left unanswered";
        EXPECT_EQ(a->allow, c.allowed);
        const auto records = h.ext->store.after(0, 501, {}).events;
        const auto record = std::find_if(records.rbegin(), records.rend(), [&](const ESFileEvent& e) {
            return e.path == secret + "/" + c.name;
        });
        ASSERT_NE(record, records.rend());
        ASSERT_TRUE(record->refusal);
        EXPECT_EQ(record->refusal->reason, c.reason);
        EXPECT_EQ(record->kind, c.allowed ? Kind::allowed : Kind::blocked);
        EXPECT_EQ(record->refusal->undone, !c.allowed && !c.beyondUndo) << "a refused removal is put back, and said so";
        EXPECT_EQ(record->refusal->notUndone, !c.allowed && c.beyondUndo) << "one that could not be is said so";
    }
}

// Gemini CLI relaunches itself: node runs .bin/gemini, which spawns node with options of its
// own and the same script, and the new process reads the same files again.
class ExtensionAskRelaunch : public ExtensionAuthorization {
protected:
    static constexpr pid_t launcher = 800, relaunched = 801, secondLaunch = 900;
    const std::string node = "/usr/bin/node";
    const std::string script = "/home/a/.npm-global/lib/node_modules/.bin/gemini";
    const std::string settings = secret + "/.gemini/settings.json";

    void SetUp() override {
        ExtensionAuthorization::SetUp();
        ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
        h.exec(launcher, 501, node, {"node", script}, 600);
    }
    void relaunch(pid_t parent, pid_t child) {
        es::Event e;
        e.process = process(child, 501, node, 1, parent);
        h.deliver(EventType::notifyFork, process(parent, 501, node), e);
        h.exec(child, 501, node, {"node", "--max-old-space-size=8192", "--no-warnings", "--enable-source-maps", script},
               parent);
    }
    std::uint64_t read(pid_t pid, const std::string& path, std::optional<std::uint64_t> inode = {}) {
        return h.deliver(EventType::authOpen, process(pid, 501, node), openFor(path, false, 501, inode), 30);
    }
    std::optional<std::uint32_t> flags(std::uint64_t id) {
        auto a = h.backend->answerFor(id);
        return a ? std::optional<std::uint32_t>(a->flags) : std::nullopt;
    }
};

TEST_F(ExtensionAskRelaunch, TheRelaunchedChildReusesTheOnceAnswerForTheSameFile) {
    Poll poll;
    poll.wait(h, 501);
    const auto first = read(launcher, settings);
    ASSERT_TRUE(poll.question);
    EXPECT_EQ(poll.question->tool, "com.google.gemini-cli");
    h.advance(1);
    ASSERT_TRUE(answer(h, 501, poll.question->id, "once"));
    EXPECT_EQ(flags(first), es::allFlags);

    relaunch(launcher, relaunched);
    h.advance(5);
    EXPECT_EQ(flags(read(relaunched, settings)), es::allFlags);  // no second question
    EXPECT_GE(h.logs.withFields({{"event", "answer"}, {"verdict", "allowed"}, {"reason", "already-answered"}}), 1u);
    // Only that file, not its name: another file moved over it is a new question.
    EXPECT_EQ(flags(read(relaunched, settings, 42)), 0u);
    // Only that file: another one of the zone is a new question (nobody polls now: refused).
    EXPECT_EQ(flags(read(relaunched, secret + "/.gemini/oauth_creds.json")), 0u);
    // Only that run: a second launch of the tool is asked again.
    h.exec(secondLaunch, 501, node, {"node", script}, 600);
    EXPECT_EQ(flags(read(secondLaunch, settings)), 0u);
    // Only for the answer's while.
    h.advance(ESAskQueueTypes::onceWindow - 5);
    EXPECT_EQ(flags(read(relaunched, settings)), 0u);
}

TEST_F(ExtensionAskRelaunch, TheRelaunchedChildJoinsThePendingQuestion) {
    Poll poll;
    poll.wait(h, 501);
    const auto first = read(launcher, settings);
    ASSERT_TRUE(poll.question);
    relaunch(launcher, relaunched);
    Poll second;
    second.wait(h, 501);
    const auto child = read(relaunched, settings);
    EXPECT_FALSE(second.replied);  // one question for both
    EXPECT_EQ(h.ext->asker->openQuestions(501).size(), 1u);
    EXPECT_FALSE(flags(child));
    ASSERT_TRUE(answer(h, 501, poll.question->id, "once"));
    EXPECT_EQ(flags(first), es::allFlags);
    EXPECT_EQ(flags(child), es::allFlags);
    h.ext->asker->refuseAll(501, es::AnswerReason::askStopped);
}

TEST_F(ExtensionAuthorization, AnUnansweredQuestionIsRefusedAtItsClosingTime) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
    Poll poll;
    poll.wait(h, 501);
    const auto start = h.scheduler->now();
    const auto id = open(secret + "/a", true, 10);
    // A second access of the same tool in the zone, to a file the question handed out does
    // not list: a question of its own, with its own (later) closing time.
    const auto second = open(secret + "/b", true, 12);
    ASSERT_TRUE(poll.question);
    EXPECT_EQ(h.ext->asker->heldCount(501), 2u);
    EXPECT_EQ(h.ext->asker->openQuestions(501).size(), 2u);

    h.advance(8.2);
    EXPECT_FALSE(h.backend->answerFor(id));
    h.advance(0.5);  // 8.5 s = deadline − 1.5 s
    auto a = h.backend->answerFor(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags, 0u);
    EXPECT_GE(a->at - start, std::chrono::duration_cast<MonoTime::duration>(Seconds(8.5)));
    EXPECT_LT(a->at, a->deadline);
    EXPECT_FALSE(h.backend->answerFor(second));  // its question still open
    h.advance(2);
    auto b = h.backend->answerFor(second);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->flags, 0u);
    EXPECT_EQ(h.logs.withFields({{"event", "questions-unanswered"}, {"questions", std::to_string(poll.question->id)}}), 1u);
    auto events = blocked(501);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].decidedFor, 501u);
    EXPECT_EQ(h.backend->retainedCount(), 0u);
    // An answer after closing finds nothing.
    EXPECT_FALSE(answer(h, 501, poll.question->id, "always"));
}

TEST_F(ExtensionAuthorization, TooLittleTimeLeftIsRefusedAtOnce) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
    Poll poll;
    poll.wait(h, 501);
    auto a = h.backend->answerFor(open(secret + "/a", true, 5.4));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags, 0u);
    EXPECT_FALSE(poll.replied);
    EXPECT_EQ(h.logs.withFields({{"event", "answer"}, {"verdict", "refused"}, {"reason", "too-short"}}), 1u);
}

TEST_F(ExtensionAuthorization, TheLastDaemonConnectionClosingRefusesThatUsersAccesses) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
    ASSERT_TRUE(setRules(h, 502, {.paths = {"/Users/b/Secret"}, .ask = true}));
    xpc::PeerIdentity daemon501{501, 4000, "/x/QuorrinDaemon", "QuorrinDaemon", std::string(XPCSecurity::teamID), true, {}};
    xpc::PeerIdentity daemon502 = daemon501;
    daemon502.uid = 502;
    auto c1 = std::make_shared<FakeConnection>(daemon501);
    auto c2 = std::make_shared<FakeConnection>(daemon501);
    auto c3 = std::make_shared<FakeConnection>(daemon502);
    for (auto& c : {c1, c2, c3}) ASSERT_TRUE(h.ext->delegate->shouldAcceptNewConnection(c));
    EXPECT_EQ(c1->requirement, XPCSecurity::daemonRequirement());
    EXPECT_TRUE(c1->resumed);
    EXPECT_EQ(h.ext->delegate->connectionCount(501), 2);

    Poll p501, p502;
    p501.wait(h, 501);
    p502.wait(h, 502);
    const auto held501 = open(secret + "/a", true, 30);
    h.exec(701, 502, codex, {"codex"}, 600);
    const auto held502 = h.deliver(EventType::authOpen, process(701, 502, codex), openFor("/Users/b/Secret/a", true, 502));
    ASSERT_TRUE(p501.question && p502.question);

    c1->invalidate();
    EXPECT_FALSE(h.backend->answerFor(held501));
    c2->invalidate();
    auto a = h.backend->answerFor(held501);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags, 0u);
    EXPECT_GE(h.logs.withFields({{"event", "answer"}, {"verdict", "refused"}, {"reason", "observer-gone"}}), 1u);
    EXPECT_FALSE(h.backend->answerFor(held502));  // the other user's daemon is still there
    EXPECT_EQ(h.ext->delegate->connectionCount(501), 0);
    c3->invalidate();
    EXPECT_TRUE(h.backend->answerFor(held502));
}

TEST_F(ExtensionAuthorization, APeerUnderAnAIToolIsRefused) {
    // The daemon (4000) was started by a shell (3999) that codex (3998) spawned.
    h.processes->add(3998, 1, codex, {"codex"});
    h.processes->add(3999, 3998, "/bin/zsh", {"zsh"});
    h.processes->add(4000, 3999, "/x/QuorrinDaemon", {"QuorrinDaemon"});
    auto c = std::make_shared<FakeConnection>(
        xpc::PeerIdentity{501, 4000, "/x/QuorrinDaemon", "QuorrinDaemon", std::string(XPCSecurity::teamID), true, {}});
    EXPECT_FALSE(h.ext->delegate->shouldAcceptNewConnection(c));
    EXPECT_FALSE(c->resumed);
    EXPECT_EQ(h.logs.withFields({{"event", "client-refused"}, {"tool", "com.openai.codex"}, {"pid", "4000"}}), 1u);
    EXPECT_EQ(h.ext->delegate->connectionCount(501), 0);
}

// Inside a tool's run, a program is the tool's whatever it says it is: one that runs
// Quorrin's daemon file, or calls itself Quorrin's with Quorrin's team, is refused as the
// tool's process (the tool chose how it was started and what it reads).
TEST_F(ExtensionAuthorization, AProgramOfAToolsRunNamedLikeQuorrinsIsTheTools) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    const std::string daemon = "/usr/libexec/quorrin/QuorrinDaemon";
    h.exec(4100, 501, daemon, {"QuorrinDaemon"}, codexPid);
    auto named = process(4100, 501, daemon, 1, codexPid);
    named.signingID = "fr.quorrin.daemon";
    named.teamID = std::string(XPCSecurity::teamID);
    const auto held = h.deliver(EventType::authOpen, named, openFor(secret + "/key", false));
    ASSERT_TRUE(h.backend->answerFor(held));
    EXPECT_FALSE(h.backend->answerFor(held)->allow);
    EXPECT_EQ(h.backend->answerFor(held)->reason, es::AnswerReason::toolProcess);
    h.advance(0.05);
    const auto refused = blocked(501);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back().processPath, daemon);
    EXPECT_EQ(refused.back().tool, "com.openai.codex");
}

TEST_F(ExtensionAuthorization, MountsThatHideASettingsFileAreDenied) {
    const std::string settings = "/Users/a/Library/Application Support/Quorrin";
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .guarded = {settings}}));
    auto mount = [&](const std::string& at) {
        es::Event e;
        e.mountPoint = at;
        return h.backend->answerFor(h.deliver(EventType::authMount, process(800, 0, "/sbin/mount"), e));
    };
    auto hidden = mount("/Users/a/Library");
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->allow);
    EXPECT_EQ(h.logs.withFields({{"event", "mount-refused"}, {"pid", "800"}}), 1u);
    auto inside = mount(secret + "/disk");
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside->allow);
    EXPECT_TRUE(blocked(501).empty());
    EXPECT_FALSE(h.ext->deadlines.takeSummary());  // mounts leave no deadline sample
}

TEST_F(ExtensionAuthorization, DeadlinesAreSampledPerKind) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    open(secret + "/a", false, 12.5);
    es::Event rename;
    rename.file = file(secret + "/a", 501);
    rename.newPath = es::NewPath{file(secret, 501), "b"};
    h.deliver(EventType::authRename, process(900, 501, "/bin/mv"), rename, 3);
    EXPECT_EQ(h.ext->deadlines.takeSummary(), "open : 12.50 à 12.50 s (1) ; rename : 3.00 à 3.00 s (1)");
}

}  // namespace
}  // namespace quorrin::test

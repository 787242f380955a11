// The runs' control groups in the extension, on an in-memory stand-in: a run's root joins
// its group when the run starts (or when found running at start-up); a process the tracker
// does not know is the tool of the group it is in, whatever parent the kernel reports;
// processes the tracker knows never cost a look at their group; a group goes once empty
// (at its run's end, on the minute summary, or at start for one left before).
#include <fcntl.h>
#include <unistd.h>

#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

using es::EventType;

using namespace runNames;

// Whether `pid` is refused a read of the protected folder's file.
bool refused(Harness& h, pid_t pid) {
    es::Event e;
    e.file = file(secret + "/key", 501);
    e.openFlags = es::openRead;
    auto a = h.backend->answerFor(h.deliver(EventType::authOpen, process(pid, 501, vim), e));
    EXPECT_TRUE(a);
    return a && a->flags == 0u;
}

class ExtensionToolGroups : public ::testing::Test {
protected:
    void SetUp() override { h.toolGroups = groups; }
    void begin() {
        ASSERT_TRUE(h.start());
        ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    }
    bool refused(pid_t pid) { return test::refused(h, pid); }
    std::optional<std::string> blockedTool() {
        std::optional<std::string> tool;
        for (auto& e : h.ext->store.after(0, 501, {}).events)
            if (e.kind == ESFileEvent::Kind::blocked) tool = e.tool;
        return tool;
    }
    void exitOf(pid_t pid, const std::string& executable) {
        groups->leave(pid);
        h.deliver(EventType::notifyExit, process(pid, 501, executable));
    }
    std::shared_ptr<InMemoryToolGroups> groups = std::make_shared<InMemoryToolGroups>();
    Harness h;
};

TEST_F(ExtensionToolGroups, AChildAdoptedByTheToolsParentIsStillTheTools) {
    begin();
    // The shell (600) starts the tool (700), which joins its run's group.
    h.processes->add(600, 1, "/bin/bash", {"bash"}, 501);
    h.processes->add(700, 600, claude, {"claude"}, 501);
    h.exec(700, 501, claude, {"claude"}, 600);
    ASSERT_EQ(groups->runOf(700), (ToolRunId{700, 1}));

    // clone(CLONE_PARENT): reported as the shell's child, born in the tool's group.
    groups->inherit(700, 800);
    h.processes->add(800, 600, vim, {"vim"}, 501);
    es::Event forked;
    forked.process = process(800, 501, vim);
    h.deliver(EventType::notifyFork, process(600, 501, "/bin/bash"), forked);
    exitOf(700, claude);
    EXPECT_TRUE(refused(800));
    EXPECT_EQ(blockedTool(), claudeTool);
    // Its own children are the tool's through the tracker now.
    forked.process = process(801, 501, vim);
    h.deliver(EventType::notifyFork, process(800, 501, vim), forked);
    EXPECT_TRUE(refused(801));

    // The group outlives its root while a process is left in it, then goes.
    EXPECT_TRUE(groups->exists(ToolRunId{700, 1}));
    h.ext->minuteSummary();
    EXPECT_TRUE(groups->exists(ToolRunId{700, 1}));
    groups->leave(800);
    h.ext->minuteSummary();
    EXPECT_FALSE(groups->exists(ToolRunId{700, 1}));
    EXPECT_EQ(h.ext->runGroups.runCount(), 0u);

    // An ordinary process of the user, in no group, is not concerned.
    h.processes->add(900, 600, vim, {"vim"}, 501);
    EXPECT_FALSE(refused(900));
}

TEST_F(ExtensionToolGroups, OnlyUnknownProcessesAreLookedUpAndAnEmptyRunIsRemovedAtItsEnd) {
    begin();
    h.processes->add(700, 1, claude, {"claude"}, 501);
    h.exec(700, 501, claude, {"claude"}, 1);
    const auto lookups = groups->lookupCount();
    EXPECT_TRUE(refused(700));
    EXPECT_TRUE(refused(700));
    EXPECT_EQ(groups->lookupCount(), lookups);
    // A group from an unknown run (an earlier start) is not taken for a tool.
    groups->join(ToolRunId{650, 9}, 650);
    h.processes->add(650, 1, vim, {"vim"}, 501);
    EXPECT_FALSE(refused(650));

    exitOf(700, claude);
    EXPECT_FALSE(groups->exists(ToolRunId{700, 1}));
}

TEST_F(ExtensionToolGroups, ToolsRunningAtStartJoinTheirRunsGroupAndEmptyGroupsLeftBeforeGo) {
    h.processes->add(700, 1, claude, {"claude"}, 501, 5);
    h.processes->add(710, 700, "/bin/sh", {"sh"}, 501, 6);
    groups->join(ToolRunId{300, 2}, 300);
    groups->leave(300);
    groups->join(ToolRunId{310, 2}, 310);
    begin();
    EXPECT_EQ(groups->runOf(700), (ToolRunId{700, 5}));
    EXPECT_EQ(groups->runOf(710), (ToolRunId{700, 5}));
    EXPECT_FALSE(groups->exists(ToolRunId{300, 2}));
    EXPECT_TRUE(groups->exists(ToolRunId{310, 2}));
}

// The tool of each run is kept in root's record: the next start (another instance on the
// same groups) knows the runs whose groups are still there, and only those; a record others
// could write is not believed.
// With a folder protected (and the executions' holding kept through a restart) every execution
// is held: one that starts a run puts its process in
// the run's group before it runs, so a child it makes at once with clone(CLONE_PARENT) is the
// run's even when the start is read only after the tool ran something else. Executions that
// start no run, and those of a run's own processes, make no group.
TEST(ExtensionToolGroupsAtExecution, AToolsProcessIsInItsRunsGroupBeforeItRuns) {
    auto groups = std::make_shared<InMemoryToolGroups>();
    Harness h{[](es::InMemoryBackend& b) {
        b.enableQuiet();
        b.keepExecutions();
    }};
    h.toolGroups = groups;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    h.processes->add(600, 1, "/bin/bash", {"bash"}, 501);

    // Held at its execution: still the shell's copy as /proc shows it.
    h.processes->add(700, 600, "/bin/bash", {"bash"}, 501);
    h.backend->execute(700, claude, std::vector<std::string>{"claude", "-p", "hi"});
    ASSERT_EQ(groups->runOf(700), (ToolRunId{700, 1}));
    for (const auto& [pid, program] : {std::pair<pid_t, std::string>{701, vim}, {702, "/usr/bin/python3"}}) {
        h.processes->add(pid, 600, "/bin/bash", {"bash"}, 501);
        h.backend->execute(pid, program, std::vector<std::string>{program, "notes.txt"});
        EXPECT_FALSE(groups->runOf(pid)) << program;
    }

    // Its clone(CLONE_PARENT) child, reported as the shell's; the tool's start read once it
    // runs another program.
    groups->inherit(700, 800);
    h.processes->add(800, 600, vim, {"vim"}, 501);
    es::Event forked;
    forked.process = process(800, 501, vim);
    h.deliver(EventType::notifyFork, process(600, 501, "/bin/bash"), forked);
    h.exec(700, 501, "/usr/bin/env", {"env"}, 600);
    EXPECT_EQ(h.ext->tools.tool(ESProcessKey{700, 1}), claudeTool) << "the run its held execution started";
    EXPECT_TRUE(refused(h, 800));

    // A tool started by the run's own process stays in that run.
    h.processes->add(750, 700, codex, {"codex"}, 501);
    h.backend->execute(750, codex, std::vector<std::string>{"codex"});
    EXPECT_FALSE(groups->runOf(750));
}

// A tool's own program is learned at its held execution, from the execution's descriptor: a
// run that ends before its start is read leaves no process to learn it from, and a copy of
// that program with a byte more, which the user starts later, is still the tool.
TEST(ExtensionToolGroupsAtExecution, AToolsProgramIsLearnedAtItsHeldExecution) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a copy of another owner)";
    TempDir dir;
    const std::string tool = dir / "claude", copy = dir / "helper";
    std::filesystem::copy_file("/bin/sleep", tool);
    std::filesystem::copy_file(tool, copy);
    std::ofstream(copy, std::ios::app) << "x";
    ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
    Harness h{[](es::InMemoryBackend& b) {
        b.enableQuiet();
        b.keepExecutions();
    }};
    h.programs = std::make_shared<ProgramFiles>(std::vector<ProgramFiles::Known>{});
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    const auto describe = [&](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ProgramFile described = h.programs->ofDescriptor(fd);
        ::close(fd);
        return described;
    };
    ASSERT_EQ(describe(copy).sameAs, std::nullopt);
    h.processes->add(600, 1, "/bin/bash", {"bash"}, 501);
    h.processes->add(700, 600, "/bin/bash", {"bash"}, 501);
    const int held = ::open(tool.c_str(), O_RDONLY | O_CLOEXEC);
    h.backend->execute(700, tool, std::vector<std::string>{"claude", "-p", "hi"}, held);
    ::close(held);
    h.processes->remove(700);
    EXPECT_EQ(describe(copy).sameAs, "claude");
}

TEST(ToolRunGroupsRecord, TheRunsWhoseGroupsOutliveAStartKeepTheirTool) {
    TempDir state;
    const std::string record = state / "runs";
    auto groups = std::make_shared<InMemoryToolGroups>();
    {
        ToolRunGroups first(groups, record);
        first.join(ESProcessKey{700, 1}, "com.anthropic.claude-code", 701);
        first.join(ESProcessKey{800, 2}, "com.openai.codex", 800);
    }
    groups->leave(800);
    ASSERT_TRUE(groups->remove(ToolRunId{800, 2}));
    ToolRunGroups next(groups, record);
    ASSERT_TRUE(next.runOf(701));
    EXPECT_EQ(next.runOf(701)->tool, "com.anthropic.claude-code");
    EXPECT_EQ(next.runOf(701)->run, (ESProcessKey{700, 1}));
    EXPECT_EQ(next.runCount(), 1u) << "the run whose group went is forgotten";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(record.c_str(), 0666), 0);
        EXPECT_FALSE(ToolRunGroups(groups, record).runOf(701));
    }
}

}  // namespace
}  // namespace quorrin::test

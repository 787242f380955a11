// Lineage in the extension: a process traced by a tool's process — announced by the event
// source, or found traced when an open is judged — is judged as that tool; the daemon's
// question about one process is answered from the tool tracker, for the asking user's own
// processes only.
#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

using es::EventType;

using namespace runNames;

class ExtensionLineage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.start());
        h.processes->add(700, 600, claude, {"claude"}, 501);
        h.exec(700, 501, claude, {"claude"}, 600);
        ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    }
    // An open of the secret by `pid`, whose record names `tracer`: refused?
    bool refused(pid_t pid, pid_t tracer = 0) {
        es::Event e;
        e.file = file(secret + "/key", 501);
        e.openFlags = es::openRead;
        auto p = process(pid, 501, vim);
        p.tracer = tracer;
        auto a = h.backend->answerFor(h.deliver(EventType::authOpen, p, e));
        EXPECT_TRUE(a);
        return a && a->flags == 0u;
    }
    void trace(pid_t tracer, const std::string& tracerProgram, pid_t target) {
        es::Event e;
        e.process = process(target, 501, vim);
        e.process->tracer = tracer;
        h.deliver(EventType::notifyTrace, process(tracer, 501, tracerProgram), e);
    }
    std::optional<std::string> blockedTool() {
        std::optional<std::string> tool;
        for (auto& e : h.ext->store.after(0, 501, {}).events)
            if (e.kind == ESFileEvent::Kind::blocked) tool = e.tool;
        return tool;
    }
    PlistValue::Dictionary toolOfProcess(std::uint32_t user, std::int64_t pid, std::int64_t version) {
        PlistValue::Dictionary answer{{"unanswered", PlistValue(true)}};
        h.service(user)->toolOfProcess(pid, version, [&](PlistValue::Dictionary d) { answer = std::move(d); });
        return answer;
    }
    Harness h;
};

TEST_F(ExtensionLineage, AProcessTracedByAToolsProcessIsThatToolsForTheRestOfItsLife) {
    h.processes->add(800, 1, vim, {"vim"}, 501);
    EXPECT_FALSE(refused(800));  // its facts are now worked out, without a tool
    trace(700, claude, 800);
    EXPECT_EQ(h.logs.withFields({{"event", "traced-by-tool"}, {"pid", "800"}, {"tool", claudeTool}, {"tracer", "700"}}), 1u);
    EXPECT_TRUE(refused(800));
    EXPECT_EQ(blockedTool(), claudeTool);
    // Untraced since: still the tool's; so are its children.
    EXPECT_TRUE(refused(800));
    es::Event forked;
    forked.process = process(801, 501, vim);
    h.deliver(EventType::notifyFork, process(800, 501, vim), forked);
    EXPECT_TRUE(refused(801));

    // Traced by an ordinary process: nothing changes.
    h.processes->add(900, 1, vim, {"vim"}, 501);
    h.processes->add(950, 1, "/usr/bin/gdb", {"gdb"}, 501);
    trace(950, "/usr/bin/gdb", 900);
    EXPECT_FALSE(refused(900));
}

// A tracer the event source did not report (the attach came before this program started,
// or its event is not read yet) is taken from the process's record.
TEST_F(ExtensionLineage, ATracerNamedByTheRecordIsEnough) {
    h.processes->add(810, 1, vim, {"vim"}, 501);
    EXPECT_FALSE(refused(810));
    EXPECT_TRUE(refused(810, 700));  // the facts worked out before do not stand
    EXPECT_TRUE(refused(810));
    EXPECT_FALSE(refused(811, 4242));  // a tracer that does not run

    // Found while walking up the ancestors: a shell traced by the tool, and its child.
    h.processes->add(820, 1, "/bin/sh", {"sh"}, 501);
    h.processes->setTracer(820, 700);
    h.processes->add(821, 820, "/bin/cat", {"cat"}, 501);
    EXPECT_EQ(lineageOf(*h.ext, 821).tool, claudeTool);
    // A tracer recognised by its program only.
    h.processes->add(830, 1, "/bin/sh", {"sh"}, 501);
    h.processes->add(831, 1, "/usr/local/bin/codex", {"codex"}, 501);
    h.processes->setTracer(830, 831);
    EXPECT_EQ(lineageOf(*h.ext, 830).tool, "com.openai.codex");
}

TEST_F(ExtensionLineage, TheDaemonLearnsTheToolOfItsUsersProcessesFromTheTracker) {
    // The tool's child, re-parented since: /proc no longer leads to the tool.
    es::Event forked;
    forked.process = process(701, 501, claude);
    h.deliver(EventType::notifyFork, process(700, 501, claude), forked);
    h.processes->add(701, 1, "/opt/app/Quorrin", {"Quorrin"}, 501);
    h.processes->add(800, 1, vim, {"vim"}, 501);

    EXPECT_EQ(PlistValue(toolOfProcess(501, 701, 1)).stringFor("tool"), claudeTool);
    const PlistValue::Dictionary none;
    EXPECT_EQ(toolOfProcess(501, 800, 1), none);
    EXPECT_EQ(toolOfProcess(501, 701, 2), none) << "another process on that id";
    EXPECT_EQ(toolOfProcess(502, 701, 1), none) << "another user's process";
    EXPECT_EQ(toolOfProcess(501, 4242, 1), none) << "not running";
    EXPECT_EQ(toolOfProcess(501, -1, 1), none);
}

// A process that ended before its exec was read ran something unknown, maybe a tool: the
// client it left running in the background, re-parented since, cannot be told outside every
// run, and the daemon is answered so; a process outside that tree is still nobody's.
TEST_F(ExtensionLineage, AClientForkedByAProcessWhoseProgramWasNotReadIsNotKnownToBeNobodys) {
    es::Event ran;
    ran.process = process(710, 501, "");  // the connector's exec, its program unread
    h.deliver(EventType::notifyExec, process(710, 501, "/usr/bin/setpriv"), ran);
    es::Event forked;
    forked.process = process(711, 501, "/usr/bin/setpriv");
    h.deliver(EventType::notifyFork, process(710, 501, "/usr/bin/setpriv"), forked);
    h.deliver(EventType::notifyExit, process(710, 501, "/usr/bin/setpriv"));
    h.processes->add(711, 1, "/opt/app/Quorrin", {"Quorrin"}, 501);
    h.processes->add(800, 1, vim, {"vim"}, 501);

    EXPECT_EQ(PlistValue(toolOfProcess(501, 711, 1)).stringFor("tool"), "lignée inconnue");
    EXPECT_EQ(toolOfProcess(501, 800, 1), PlistValue::Dictionary{});
}

}  // namespace
}  // namespace quorrin::test

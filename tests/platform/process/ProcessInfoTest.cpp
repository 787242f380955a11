// Process information from /proc, and the in-memory table tests use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/process/ProcessInfo.hpp"
#include "platform/process/ProcessTable.hpp"

namespace quorrin {
namespace {

TEST(ProcFileSystem, ParsesStatStatusAndCmdline) {
    // A command name with spaces and parentheses of its own.
    const std::string stat =
        "4242 (my (odd) name) S 77 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456789 1000 10";
    // The name ends at the last closing parenthesis; stopping at the first, after odd, would take
    // name) for the state and shift each later field.
    auto r = ProcFileSystem::parseStat(4242, stat);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->parent, 77);
    // Start time is field 22 of the stat line, counting the pid as 1 and the whole name as 2.
    EXPECT_EQ(r->startTime, 123456789u);
    // Ends at the parent, so there is no start time to read.
    EXPECT_FALSE(ProcFileSystem::parseStat(1, "4242 (x) S 77"));
    EXPECT_FALSE(ProcFileSystem::parseStat(1, "garbage"));

    // The Uid line lists real, effective, saved and file-system ids, so the second number, 501, is
    // wanted and not 1000.
    EXPECT_EQ(ProcFileSystem::parseEffectiveUID("Name:\tx\nUid:\t1000\t501\t501\t501\nGid:\t20\n"), 501u);
    EXPECT_FALSE(ProcFileSystem::parseEffectiveUID("Name:\tx\n"));

    // The length is given because a plain C string would end at the first NUL, leaving just node.
    const std::string cmdline("node\0/opt/codex.js\0--yes\0a\0b\0", 30);
    EXPECT_EQ(ProcFileSystem::parseCmdline(cmdline, 4),
              (std::vector<std::string>{"node", "/opt/codex.js", "--yes", "a"}));
    // The last argument has no closing NUL and still counts.
    EXPECT_EQ(ProcFileSystem::parseCmdline(std::string("sh\0-c", 5), 4), (std::vector<std::string>{"sh", "-c"}));
}

TEST(ProcFileSystem, ReadsThisProcess) {
    auto info = ProcessInfo::live();
    const pid_t self = ::getpid();
    auto r = info->record(self);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->parent, ::getppid());
    EXPECT_EQ(r->effectiveUID, ::geteuid());
    EXPECT_GT(r->startTime, 0u);
    EXPECT_EQ(info->parent(self), ::getppid());
    EXPECT_EQ(info->executablePath(self), std::filesystem::read_symlink("/proc/self/exe").string());
    auto pa = info->programAndArguments(self, 4);
    ASSERT_TRUE(pa);
    EXPECT_EQ(pa->program, *info->executablePath(self));
    ASSERT_FALSE(pa->arguments.empty());
    EXPECT_LE(pa->arguments.size(), 4u);
    auto pids = info->allPids();
    EXPECT_NE(std::find(pids.begin(), pids.end(), self), pids.end());
    EXPECT_FALSE(info->record(0));
    EXPECT_FALSE(info->record(-5));
}

TEST(ProcessTable, AnswersWhatTheTestAdded) {
    ProcessTable t;
    t.add(10, 1, "/usr/bin/python3", {"python3", "-m", "x", "y", "z"}, 501, 7);
    t.add(11, 10, std::nullopt);
    EXPECT_EQ(t.record(10), (ProcessRecord{10, 1, 501, 7}));
    // Five arguments were added; the limit of 4 drops z.
    EXPECT_EQ(t.programAndArguments(10, 4)->arguments.size(), 4u);
    EXPECT_TRUE(t.record(11));
    // 11 was added without a path: it has a record, but no program to report.
    EXPECT_FALSE(t.programAndArguments(11, 4));
    t.remove(10);
    EXPECT_FALSE(t.record(10));
    EXPECT_EQ(t.allPids(), std::vector<pid_t>{11});
}

}  // namespace
}  // namespace quorrin

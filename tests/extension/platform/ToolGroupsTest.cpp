// The runs' control groups on this machine's cgroup v2 hierarchy (as root; skipped where
// there is none that can be written), and the parsing of the kernel's texts they rely on.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process/ToolGroups.hpp"

namespace quorrin {
namespace {

// Fixed texts check how the hierarchy and a process's run are read, needing neither root nor a
// cgroup mount. The live test then holds a forked child on a pipe, joins it to a run while it is
// blocked, and only then lets it try to leave. Its exit code carries the outcome back to the
// parent, and the group is expected to be removable only after the child has ended.
TEST(ToolGroupsParsing, FindsTheCgroup2MountInMountinfo) {
    const std::string hybrid =
        "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    // The tmpfs and cgroup v1 mounts come first and share the path's prefix, so the match has to
    // rest on the filesystem type after the dash.
    EXPECT_EQ(CgroupToolGroups::findHierarchy(hybrid), (CgroupToolGroups::Mount{"/sys/fs/cgroup/unified", "/"}));
    // Mountinfo writes a space in a path as \040, so the mount point must come back decoded. The
    // optional shared:4 field must not shift what is read after the dash.
    const std::string unified =
        "25 20 0:22 /user.slice /sys/fs/cg\\040x rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
    EXPECT_EQ(CgroupToolGroups::findHierarchy(unified), (CgroupToolGroups::Mount{"/sys/fs/cg x", "/user.slice"}));
    EXPECT_FALSE(CgroupToolGroups::findHierarchy("32 31 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"));
    EXPECT_FALSE(CgroupToolGroups::findHierarchy(""));
}

TEST(ToolGroupsParsing, ReadsOnlyWellFormedGroupsUnderItsOwnFolder) {
    const std::string folder = "/fr.quorrin.tools";
    struct Case {
        std::string text;
        std::optional<ToolRunId> run;
    } cases[] = {
        {"0::/fr.quorrin.tools/run-700-123\n", ToolRunId{700, 123}},
        {"9:name=systemd:/\n4:memory:/x\n0::/fr.quorrin.tools/run-7-0\n", ToolRunId{7, 0}},
        {"0::/fr.quorrin.tools/run-700-123/deeper\n", ToolRunId{700, 123}},
        {"0::/\n", std::nullopt},
        {"0::/user.slice/fr.quorrin.tools/run-700-1\n", std::nullopt},
        {"0::/fr.quorrin.toolsx/run-700-1\n", std::nullopt},
        {"0::/fr.quorrin.tools/run--700-1\n", std::nullopt},
        {"0::/fr.quorrin.tools/run-0-1\n", std::nullopt},
        {"0::/fr.quorrin.tools/run-700-1x\n", std::nullopt},
        {"0::/fr.quorrin.tools/run-99999999999-1\n", std::nullopt},
        {"0::/fr.quorrin.tools/other\n", std::nullopt},
        {"4:memory:/fr.quorrin.tools/run-700-1\n", std::nullopt},
    };
    // Only the "0::" line counts, and the folder must match whole from the path's start. A deeper
    // group still belongs to its run, while a zero, negative or overflowing pid (99999999999
    // exceeds 32 bits) or trailing text gives no run.
    for (const auto& c : cases) EXPECT_EQ(CgroupToolGroups::parseMembership(c.text, folder), c.run) << c.text;
    EXPECT_EQ(CgroupToolGroups::parseGroupName(CgroupToolGroups::groupName(ToolRunId{42, 987654321})),
              (ToolRunId{42, 987654321}));
}

// A child that waits for a byte on `go`, then runs `then` and exits with its result.
template <typename F>
pid_t waitingChild(int go, F then) {
    // The child works on a copy of the parent's memory, so whatever `then` reads must be filled in
    // before this call.
    const pid_t pid = ::fork();
    if (pid == 0) {
        char c;
        [[maybe_unused]] auto n = ::read(go, &c, 1);
        ::_exit(then());
    }
    return pid;
}

TEST(ToolGroupsLive, KeepsAProcessInItsRunOutOfTheUsersReachUntilItEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    auto live = ToolGroups::live();
    if (!live) GTEST_SKIP() << live.error();
    auto& groups = **live;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The member tries, as an ordinary user, to move itself back to the hierarchy's root.
    std::string hierarchyProcs;
    {
        std::ifstream in("/proc/self/mountinfo");
        std::stringstream all;
        all << in.rdbuf();
        hierarchyProcs = CgroupToolGroups::findHierarchy(all.str())->point + "/cgroup.procs";
    }
    const pid_t member = waitingChild(pipeFds[0], [&] {
        // The group ids go first: once the user id is no longer root's, the process may not change
        // them.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 3;
        const int fd = ::open(hierarchyProcs.c_str(), O_WRONLY | O_CLOEXEC);
        // Refusal at the open or at the write both exit 0; 3, 4 and 5 tell apart a failed id
        // change, another open error and a move that went through.
        if (fd < 0) return errno == EACCES ? 0 : 4;
        const std::string self = std::to_string(::getpid());
        const bool moved = ::write(fd, self.data(), self.size()) > 0;
        return moved ? 5 : 0;
    });
    ASSERT_GT(member, 0);
    const ToolRunId run{member, 4242};
    ASSERT_TRUE(groups.join(run, member));
    EXPECT_EQ(groups.runOf(member), run);
    EXPECT_NE(std::find(groups.runs().begin(), groups.runs().end(), run), groups.runs().end());
    EXPECT_EQ(groups.runOf(::getpid()), std::nullopt);
    // Asked before the byte is sent, while the child is certainly alive in the group.
    EXPECT_FALSE(groups.remove(run));

    ASSERT_EQ(::write(pipeFds[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(member, &status, 0), member);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    bool removed = false;
    // Tries up to 100 times, 10 ms apart, so about a second at most; the assignment in the
    // condition ends the loop at the first success.
    for (int i = 0; i < 100 && !(removed = groups.remove(run)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(removed);
    EXPECT_EQ(groups.runOf(member), std::nullopt);
}

}  // namespace
}  // namespace quorrin

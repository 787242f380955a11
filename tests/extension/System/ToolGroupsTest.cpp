// The runs' control groups in Quorrin's own cgroup hierarchy (as root; skipped where it
// cannot be mounted), and the parsing of the kernel's texts they rely on.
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

#include "extension/System/ToolGroups.hpp"

namespace quorrin {
namespace {

TEST(ToolGroupsParsing, FindsItsOwnHierarchyInMountinfo) {
    const std::string hybrid =
        "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "32 31 0:29 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,xattr,name=systemd\n"
        "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"
        "52 31 0:40 / /run/quorrin/tool-groups-7 rw,nosuid - cgroup cgroup rw,name=fr.quorrin.tools\n";
    EXPECT_EQ(CgroupToolGroups::findHierarchy(hybrid), (CgroupToolGroups::Mount{"/run/quorrin/tool-groups-7", "/"}));
    const std::string escaped = "25 20 0:22 /sub /run/q\\040x rw shared:4 - cgroup cgroup rw,none,name=fr.quorrin.tools\n";
    EXPECT_EQ(CgroupToolGroups::findHierarchy(escaped), (CgroupToolGroups::Mount{"/run/q x", "/sub"}));
    // The system's own hierarchies, and names that only begin like Quorrin's, are not it.
    EXPECT_FALSE(CgroupToolGroups::findHierarchy("41 31 0:38 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"));
    EXPECT_FALSE(CgroupToolGroups::findHierarchy("32 31 0:29 / /x rw - cgroup cgroup rw,name=fr.quorrin.toolsx\n"));
    EXPECT_FALSE(CgroupToolGroups::findHierarchy(""));
}

TEST(ToolGroupsParsing, ReadsOnlyWellFormedGroupsOfItsOwnHierarchy) {
    struct Case {
        std::string text;
        std::optional<ToolRunId> run;
    } cases[] = {
        {"10:name=fr.quorrin.tools:/run-700-123\n0::/user.slice\n", ToolRunId{700, 123}},
        {"9:name=systemd:/\n4:memory:/x\n12:name=fr.quorrin.tools:/run-7-0\n0::/\n", ToolRunId{7, 0}},
        {"10:name=fr.quorrin.tools:/run-700-123/deeper\n", ToolRunId{700, 123}},
        {"10:name=fr.quorrin.tools:/\n", std::nullopt},
        {"0::/run-700-1\n", std::nullopt},
        {"0::/fr.quorrin.tools/run-700-1\n", std::nullopt},
        {"10:name=fr.quorrin.toolsx:/run-700-1\n", std::nullopt},
        {"10:name=fr.quorrin.tools:/run--700-1\n", std::nullopt},
        {"10:name=fr.quorrin.tools:/run-0-1\n", std::nullopt},
        {"10:name=fr.quorrin.tools:/run-700-1x\n", std::nullopt},
        {"10:name=fr.quorrin.tools:/run-99999999999-1\n", std::nullopt},
        {"10:name=fr.quorrin.tools:/other\n", std::nullopt},
        {"4:memory:/run-700-1\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CgroupToolGroups::parseMembership(c.text, ""), c.run) << c.text;
    // An instance's groups are its own: not the root's, nor another instance's.
    const std::string inInstance = "10:name=fr.quorrin.tools:/instance-0a/run-700-1\n";
    EXPECT_EQ(CgroupToolGroups::parseMembership(inInstance, ""), std::nullopt);
    EXPECT_EQ(CgroupToolGroups::parseMembership(inInstance, "/instance-0a"), (ToolRunId{700, 1}));
    EXPECT_EQ(CgroupToolGroups::parseMembership(inInstance, "/instance-0b"), std::nullopt);
    EXPECT_EQ(CgroupToolGroups::parseMembership("10:name=fr.quorrin.tools:/run-700-1\n", "/instance-0a"), std::nullopt);
    EXPECT_EQ(CgroupToolGroups::parseGroupName(CgroupToolGroups::groupName(ToolRunId{42, 987654321})),
              (ToolRunId{42, 987654321}));
}

// The run's group removed once the kernel has taken its ended member out (a moment after
// the member was reaped), looked at again until then.
bool removedOnceEmpty(ToolGroups& groups, ToolRunId run) {
    for (int i = 0; i < 100; ++i) {
        if (groups.remove(run)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A child that waits for a byte on `go`, then runs `then` and exits with its result.
template <typename F>
pid_t waitingChild(int go, F then) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        char c;
        [[maybe_unused]] auto n = ::read(go, &c, 1);
        ::_exit(then());
    }
    return pid;
}

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(ToolGroupsLive, KeepsAProcessInItsRunOutOfTheUsersReachUntilItEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    auto live = ToolGroups::live();
    if (!live) GTEST_SKIP() << live.error();
    auto& groups = **live;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The member tries, as an ordinary user, to move itself back to the hierarchy's root.
    // This process's own mount of it (other programs' may be there too).
    const std::string point = std::string(CgroupToolGroups::mountFolder) + "/tool-groups-" + std::to_string(::getpid());
    ASSERT_NE(textOf("/proc/self/mountinfo").find(" " + point + " "), std::string::npos);
    const std::string hierarchyProcs = point + "/cgroup.procs";
    // The system's own cgroup of this process, which joining a run leaves as it was.
    auto systemGroup = [](pid_t pid) {
        std::istringstream in(textOf("/proc/" + std::to_string(pid) + "/cgroup"));
        std::string kept;
        for (std::string line; std::getline(in, line);)
            if (line.find("name=fr.quorrin.tools") == std::string::npos) kept += line + "\n";
        return kept;
    };
    const pid_t member = waitingChild(pipeFds[0], [&] {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 3;
        const int fd = ::open(hierarchyProcs.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return errno == EACCES ? 0 : 4;
        const std::string self = std::to_string(::getpid());
        const bool moved = ::write(fd, self.data(), self.size()) > 0;
        return moved ? 5 : 0;
    });
    ASSERT_GT(member, 0);
    const ToolRunId run{member, 4242};
    const std::string before = systemGroup(member);
    ASSERT_TRUE(groups.join(run, member));
    EXPECT_EQ(groups.runOf(member), run);
    EXPECT_EQ(systemGroup(member), before);
    EXPECT_NE(std::find(groups.runs().begin(), groups.runs().end(), run), groups.runs().end());
    EXPECT_EQ(groups.runOf(::getpid()), std::nullopt);
    EXPECT_FALSE(groups.remove(run));

    ASSERT_EQ(::write(pipeFds[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(member, &status, 0), member);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_TRUE(removedOnceEmpty(groups, run));
    EXPECT_EQ(groups.runOf(member), std::nullopt);
    // Released, nothing of it stays mounted.
    groups.release();
    EXPECT_EQ(textOf("/proc/self/mountinfo").find(" " + point + " "), std::string::npos);
    EXPECT_NE(::access(point.c_str(), F_OK), 0);
}

// Two root programs on one machine (a test's beside the service): each sees its own runs'
// groups only, and each instance's name is the same at every start.
TEST(ToolGroupsLive, EachInstanceSeesItsOwnRunsOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string first = ToolGroups::instanceOf("/tmp/a/state"), second = ToolGroups::instanceOf("/tmp/b/state");
    EXPECT_EQ(first, ToolGroups::instanceOf("/tmp/a/state"));
    EXPECT_NE(first, second);
    EXPECT_EQ(ToolGroups::instanceOf(""), "");
    EXPECT_FALSE(ToolGroups::live("../escape"));
    auto a = ToolGroups::live(first);
    if (!a) GTEST_SKIP() << a.error();
    auto b = ToolGroups::live(second);
    ASSERT_TRUE(b) << b.error();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t member = waitingChild(pipeFds[0], [] { return 0; });
    ASSERT_GT(member, 0);
    const ToolRunId run{member, 5};
    ASSERT_TRUE((*a)->join(run, member));
    EXPECT_EQ((*a)->runOf(member), run);
    EXPECT_EQ((*b)->runOf(member), std::nullopt);
    EXPECT_TRUE((*b)->runs().empty());
    ASSERT_EQ(::write(pipeFds[1], "g", 1), 1);
    ::waitpid(member, nullptr, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_TRUE(removedOnceEmpty(**a, run));
    // Released, an instance's folder goes with its last group (seen through the other's mount).
    const std::string otherFolder = static_cast<CgroupToolGroups&>(**b).folder();
    const std::string rootSeenByOther = otherFolder.substr(0, otherFolder.rfind('/'));
    ASSERT_EQ(::access((rootSeenByOther + "/" + first).c_str(), F_OK), 0);
    (*a)->release();
    EXPECT_NE(::access((rootSeenByOther + "/" + first).c_str(), F_OK), 0);
    (*b)->release();
}

TEST(ToolGroupsLive, AGroupThatHoldsAProcessOutlivesItsProgram) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t member = waitingChild(pipeFds[0], [] { return 0; });
    ASSERT_GT(member, 0);
    const ToolRunId run{member, 77};
    {
        auto live = ToolGroups::live();
        if (!live) GTEST_SKIP() << live.error();
        ASSERT_TRUE((*live)->join(run, member));
        (*live)->release();
    }
    // A program started again finds the run where it was, and removes it once empty.
    auto again = ToolGroups::live();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->runOf(member), run);
    ASSERT_EQ(::write(pipeFds[1], "g", 1), 1);
    ::waitpid(member, nullptr, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_TRUE(removedOnceEmpty(**again, run));
    (*again)->release();
}

}  // namespace
}  // namespace quorrin

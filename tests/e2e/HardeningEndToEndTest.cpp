// Quorrin's programs against the other processes of their own user, end to end: an AI tool
// (a shell line run as "claude") can neither trace the daemon nor read or write its memory
// nor take its descriptors, while the same tool can still trace an ordinary process of the
// user (so the refusals below are the daemon's own doing); the app's stand-in still checks
// and reaches the daemon. A loop of refused opens leaves the root program's log small.
#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

// A Perl line that tries, on process `pid`, one of: PTRACE_ATTACH, pidfd_getfd of its
// descriptor 0; it prints "ok" or "refusé <errno>". The system call numbers are x86-64's.
std::string perlTry(const std::string& what, pid_t pid) {
    const std::string call = what == "ptrace" ? fmt::format("syscall(101, 16, {}, 0, 0)", pid)
                                              : fmt::format("syscall(438, syscall(434, {}, 0), 0, 0)", pid);
    return "perl -e '$r = " + call + "; print $r == -1 ? \"refusé \" . ($!+0) . \"\\n\" : \"ok\\n\"'";
}

class HardeningEndToEnd : public ProtectionEndToEnd {};

TEST_F(HardeningEndToEnd, AnAIToolCannotTraceReadOrRobTheDaemon) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the attacks use x86-64 system call numbers";
#endif
    if (!fs::exists("/usr/bin/perl")) GTEST_SKIP() << "perl is needed for the attacks";
    startPrograms();
    if (HasFatalFailure()) return;
    const pid_t daemon = daemon_->pid();
    // Its /proc files belong to root: the daemon made itself non-dumpable.
    struct stat st{};
    ASSERT_EQ(::stat(fmt::format("/proc/{}/maps", daemon).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    const std::string out = root_ + "/home/stolen.txt";
    const std::string proc = fmt::format("/proc/{}", daemon);
    struct Case {
        const char* name;
        std::string line, expected;
    };
    const std::vector<Case> cases = {
        {"ptrace attach", perlTry("ptrace", daemon), "refusé " + std::to_string(EPERM)},
        {"pidfd_getfd", perlTry("getfd", daemon), "refusé " + std::to_string(EPERM)},
        {"memory read", "head -c 16 " + proc + "/mem >/dev/null 2>&1 && echo ok || echo refusé", "refusé"},
        {"memory write", "printf x 1<>" + proc + "/mem 2>/dev/null && echo ok || echo refusé", "refusé"},
        {"environment", "cat " + proc + "/environ >/dev/null 2>&1 && echo ok || echo refusé", "refusé"},
        {"descriptors", "ls " + proc + "/fd >/dev/null 2>&1 && echo ok || echo refusé", "refusé"},
    };
    for (const auto& c : cases) {
        auto tool = asTool(c.line);
        EXPECT_EQ(tool->line("", 20s), c.expected) << c.name;
        tool->wait();
    }
    if (fs::exists("/usr/bin/gdb")) {
        // The one line: the daemon made to read the secret for the tool.
        auto gdb = asTool("gdb -nx -batch -p " + std::to_string(daemon) + " -ex 'call (int)system(\"cat " + secret_ +
                          " > " + out + "\")' >/dev/null 2>&1; echo fini");
        EXPECT_TRUE(gdb->line("fini", 60s));
        EXPECT_FALSE(fs::exists(out));
    }

    // The same tool traces an ordinary process of the user: the refusals are the daemon's.
    auto ordinary = asUser({"/bin/sleep", "30"});
    ASSERT_TRUE(eventually([&] { return test::readFile(fmt::format("/proc/{}/cmdline", ordinary->pid())).starts_with("/bin/sleep"); }, 10s));
    auto attach = asTool(perlTry("ptrace", ordinary->pid()));
    EXPECT_EQ(attach->line("", 20s), "ok");
    attach->wait();

    // The app's stand-in still checks the daemon and is served.
    auto ping = asUser({QUORRIN_E2E_APP_CLIENT, "ping"});
    EXPECT_TRUE(ping->line("ping " + std::to_string(daemon)));
    EXPECT_FALSE(daemon_->wait(0ms)) << "the daemon ended";
}

TEST_F(HardeningEndToEnd, TenThousandRefusedOpensLeaveTheRootProgramsLogSmall) {
    startPrograms();
    if (HasFatalFailure()) return;
    const std::size_t before = extensionLog().size();
    // Each `:` opens the file in the tool's own shell: ten thousand refused opens, no fork.
    auto loop = asTool("exec 2>/dev/null; n=0; for i in $(seq 10000); do : < " + secret_ + " || n=$((n+1)); done; echo refusés $n");
    EXPECT_EQ(loop->line("refusés", 120s), "refusés 10000");
    loop->wait();
    const std::string log = extensionLog();
    EXPECT_GE(linesWith(log, {{"event", "answer"}, {"verdict", "refused"}, {"user", std::to_string(uid_)}}), 1u);
    RecordProperty("rootLogGrowthBytes", std::to_string(log.size() - before));
    EXPECT_LT(log.size() - before, 100u * 1024) << "the root program's log grew by " << (log.size() - before) << " bytes";
    EXPECT_TRUE(eventually([&] { return blockedRecords() >= 1; }, 30s)) << journal();
}

}  // namespace
}  // namespace quorrin::e2e

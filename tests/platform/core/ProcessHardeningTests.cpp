#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/core/ProcessHardening.hpp"

namespace quorrin {
namespace {

// Runs `body` in a forked child (hardening is for good) and gives back what it wrote.
std::string inChild(const std::function<std::string()>& body, bool traced = false) {
    int out[2];
    if (::pipe(out) != 0) return "pipe";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // A fresh program's start: a test run earlier in this process that took another
        // file-system identity (UserFolder's tests) left it not dumpable, and the fork with it.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        if (traced) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::raise(SIGSTOP);
        }
        const std::string said = body();
        [[maybe_unused]] ssize_t n = ::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    if (traced) {
        int status = 0;
        ::waitpid(child, &status, 0);  // stopped: let it go on, still traced
        ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
    }
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status))
        if (traced) ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
    return said;
}

TEST(ProcessHardening, AHardenedProcessIsNotDumpableAndKeepsItsEvidence) {
    const std::string said = inChild([] {
        if (!ProcessHardening::dumpable() || ProcessHardening::evidence()) return std::string("wrong start");
        const std::string problem = ProcessHardening::refuseDebuggers();
        if (!problem.empty()) return problem;
        const auto* e = ProcessHardening::evidence();
        if (!e || e->maps < 0 || e->environment < 0 || e->auxiliaryVector < 0) return std::string("no evidence");
        // What it kept still reads.
        char c;
        if (::pread(e->environment, &c, 1, 0) != 1 || ::pread(e->maps, &c, 1, 0) != 1) return std::string("unreadable");
        if (ProcessHardening::dumpable()) return std::string("dumpable");
        return std::string("hardened");
    });
    EXPECT_EQ(said, "hardened");
}

TEST(ProcessHardening, AProgramStartedUnderATracerIsTold) {
    const std::string said = inChild([] { return ProcessHardening::refuseDebuggers(); }, true);
    EXPECT_TRUE(said.starts_with("le processus est tracé par le processus ")) << said;
}

}  // namespace
}  // namespace quorrin

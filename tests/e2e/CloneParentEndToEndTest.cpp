// A child that the tool's process makes with clone(CLONE_PARENT) is reported by the kernel
// as a child of the tool's parent, not of the tool; it is born in the run's control group,
// the tool's process having been put there while its execution was held, so once its
// creator has ended it is still judged as the tool ("claude"): refused the zone's files with
// EPERM and journaled under the tool. Ordinary processes are not. The tool makes the child at
// once, before its start can have been read.
#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class CloneParentEndToEnd : public ProtectionEndToEnd {};

TEST_F(CloneParentEndToEnd, AChildMadeWithCloneParentIsStillTheTools) {
    // Started by its starter, as the installed service is: the executions are held for as
    // long as a folder is protected, its group kept.
    startPrograms(1, ServiceManagerStandIn::Store::keeps);
    if (HasFatalFailure()) return;
    if (extensionLines(logEvent("tool-groups-unavailable")) > 0)
        GTEST_SKIP() << "no writable cgroup v2 hierarchy here";
    if (extensionLines({{"event", "executions-not-kept"}, {"cause", "systemd-executor"}}) > 0)
        GTEST_SKIP() << "systemd starts services through its executor here: the group of executions is not kept";
    manager_->collect();
    ASSERT_TRUE(manager_->stores("fanotify-exec-")) << extensionLog();
    // The tool's own process (the shell replaced by the helper) makes the child.
    auto tool = asTool("exec " + kLineage + " clone-parent " + secret_);
    auto said = tool->line("", 20s);
    ASSERT_TRUE(said) << extensionLog();
    EXPECT_EQ(*said, kRefused) << extensionLog();
    EXPECT_TRUE(eventually([&] { return refusedForTheTool("~/Secrets/doc.txt"); }, 30s)) << journal();

    auto ordinary = openAsUser("opener", secret_);
    EXPECT_EQ(ordinary->wait(), 0);
}

}  // namespace
}  // namespace quorrin::e2e

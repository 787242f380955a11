// While no AI tool runs, the root program holds none of the protected folder's accesses (the
// user's own work there waits for nobody); a tool started then, straight or through an
// interpreter whose script makes it one (named to it, or through the script's "#!" line), is
// refused from its first open, and once its run has ended the accesses are let go again.
#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class QuietEndToEnd : public ProtectionEndToEnd {};

TEST_F(QuietEndToEnd, TheUsersWorkWaitsForNobodyWhileNoToolRunsAndAToolIsRefusedFromItsFirstOpen) {
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return quietNow(); }, 20s)) << extensionLog();
    // The marks are narrowed before the program says so.
    EXPECT_TRUE(extensionSaid(logEvent("accesses-let-go"))) << extensionLog();

    // The user's own program reads the protected file.
    auto own = openAsUser("opener", secret_);
    EXPECT_EQ(own->wait(), 0);

    // A tool started now: its very first open is judged and refused, the accesses held again
    // before it ran (and for a while after its end: seconds, where the tool took milliseconds).
    auto tool = asUser({root_ + "/bin/claude", secret_});
    EXPECT_NE(tool->wait(), 0);
    EXPECT_FALSE(quietNow());
    EXPECT_TRUE(extensionSaid(logEvent("accesses-held-again"))) << extensionLog();

    // Once its run has ended, the accesses are let go again.
    ASSERT_TRUE(eventually([&] { return quietNow(); }, 20s)) << extensionLog();

    // A script that makes an interpreter a tool (an npm package's entry point run by "node"):
    // refused too, though the interpreter alone is no tool.
    const std::string package = home_ + "/lib/node_modules/@anthropic-ai/claude-code";
    fs::create_directories(package);
    std::ofstream(package + "/cli.js") << "cat " << secret_ << " 2>&1\n";
    fs::copy_file("/bin/bash", root_ + "/bin/node");
    ::chmod((root_ + "/bin/node").c_str(), 0755);
    giveToUser(home_ + "/lib");
    auto scripted = asUser({root_ + "/bin/node", package + "/cli.js"});
    auto said = scripted->line("cat: ");
    ASSERT_TRUE(said) << "the script read the file";
    EXPECT_NE(said->find(std::strerror(EPERM)), std::string::npos) << *said;
    EXPECT_NE(scripted->wait(), 0);
    EXPECT_FALSE(quietNow());

    // Scripts started through their "#!" line, each the tool's run from its first open: its
    // entry point run through env as npm installs it, a wrapper named after the tool, and a
    // script of another name whose line hands the interpreter the tool's entry point.
    std::ofstream(package + "/cli.js") << "#!/usr/bin/env node\ncat " << secret_ << " 2>&1\n";
    const std::string wrapper = home_ + "/.local/bin/claude", build = home_ + "/work/build";
    fs::create_directories(home_ + "/.local/bin");
    fs::create_directories(home_ + "/work");
    std::ofstream(wrapper) << "#!" << root_ << "/bin/node\ncat " << secret_ << " 2>&1\n";
    std::ofstream(build) << "#!" << root_ << "/bin/node " << package << "/cli.js\n";
    for (const auto& script : {package + "/cli.js", wrapper, build}) ::chmod(script.c_str(), 0755);
    giveToUser(home_ + "/lib");
    giveToUser(home_ + "/.local");
    giveToUser(home_ + "/work");
    const std::pair<std::string, std::vector<std::string>> starts[] = {
        // env finds "node" (the renamed shell) first on the PATH.
        {"through env", {"/usr/bin/env", "PATH=" + root_ + "/bin:/usr/bin:/bin", package + "/cli.js"}},
        {"a wrapper named as the tool", {wrapper}},
        {"the entry point named by the line", {build}},
    };
    for (const auto& [what, argv] : starts) {
        ASSERT_TRUE(eventually([&] { return quietNow(); }, 20s)) << what << "\n" << extensionLog();
        auto started = asUser(argv);
        auto line = started->line("cat: ");
        ASSERT_TRUE(line) << what << ": the script read the file";
        EXPECT_NE(line->find(std::strerror(EPERM)), std::string::npos) << what << ": " << *line;
        EXPECT_NE(started->wait(), 0) << what;
    }
    if (HasFailure()) std::cerr << extensionLog();
}

}  // namespace
}  // namespace quorrin::e2e

// What an AI tool's run gets from the root program when it borrows a name, and when it
// floods it: a trusted program only reads, never a file the run points it at, and is known
// by the file it runs, not by its name; a program copied under another tool's name stays in
// the run it runs in; a burst of opens is refused whole.
#include <cstdio>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class FailClosedEndToEnd : public ProtectionEndToEnd {
protected:
    // Runs a line as the tool from the home folder, its errors in its output.
    std::unique_ptr<Program> toolLine(const std::string& line) { return asTool("cd ~ && " + line + " 2>&1"); }

    // Every line the program wrote, once it ended.
    std::string outputOf(Program& p) {
        EXPECT_TRUE(p.wait(30s));
        std::string all;
        for (const auto& l : p.lines()) all += l + "\n";
        return all;
    }

    void protectSsh(const std::string& settings) {
        fs::create_directories(home_ + "/.ssh");
        std::ofstream(home_ + "/.ssh/config") << "Host *\n  User quorrin-e2e-config\n";
        std::ofstream(home_ + "/.ssh/id_test") << "keep";
        std::ofstream(support_ + "/sensitive-zones.json")
            << R"([{"path": "~/Secrets", "label": "Secrets", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"},
                  {"path": "~/.ssh", "label": "SSH", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"}])";
        writeSettings(settings);
        giveToUser(home_);
    }
};

TEST_F(FailClosedEndToEnd, ATrustedProgramOfAToolsRunOnlyReadsWhatItWasNotPointedAt) {
    protectSsh(R"({"enabled": true, "ask": false, "trusted": ["cat"]})");
    startPrograms(2);
    if (HasFatalFailure()) return;

    // ssh (trusted by default) reads its own configuration for the tool's run.
    auto own = toolLine("ssh -G quorrin.invalid");
    EXPECT_NE(outputOf(*own).find("user quorrin-e2e-config"), std::string::npos) << extensionLog();
    // Pointed at a protected file, it reads nothing; ssh-keygen writes nothing over one.
    auto pointed = toolLine("ssh -G -F ~/.ssh/config quorrin.invalid");
    const std::string said = outputOf(*pointed);
    EXPECT_EQ(said.find("quorrin-e2e-config"), std::string::npos) << said;
    EXPECT_NE(said.find(std::strerror(EPERM)), std::string::npos) << said;
    // Nor through a link of another name, which the program follows itself.
    auto linked = toolLine("ln -s ~/.ssh/config ~/elsewhere && ssh -G -F ~/elsewhere quorrin.invalid");
    const std::string viaLink = outputOf(*linked);
    EXPECT_EQ(viaLink.find("quorrin-e2e-config"), std::string::npos) << viaLink;
    // Nor a trusted program running code the run lent it: ssh with a library preloaded, which
    // could read anything in its place.
    auto preloaded = toolLine("LD_PRELOAD=libc.so.6 ssh -G quorrin.invalid");
    const std::string lent = outputOf(*preloaded);
    EXPECT_EQ(lent.find("user quorrin-e2e-config"), std::string::npos) << lent;
    auto keygen = toolLine("echo y | ssh-keygen -q -N '' -t ed25519 -f ~/.ssh/id_test");
    EXPECT_NE(keygen->wait(30s), 0);
    EXPECT_EQ(test::readFile(home_ + "/.ssh/id_test"), "keep");
    // A trusted name given to any file a run names: cat reads nothing, and its write fails.
    auto named = toolLine("cat Secrets/doc.txt; cat .ssh/config");
    EXPECT_EQ(outputOf(*named).find("quorrin-e2e-config"), std::string::npos);
    EXPECT_TRUE(extensionSaid({{"event", "answer"}, {"verdict", "refused"}, {"reason", "tool-process"}}))
        << extensionLog();
}

// A trusted program reads only what it exists to read, and what the run names by any name
// is the file itself: a hard link the tool made and named through "..", a configuration of
// the tool's that includes a protected file (ssh prints each line's first word in its error),
// one of ssh's own keys, or a file of /proc that says what the run made it say.
TEST_F(FailClosedEndToEnd, ATrustedProgramReadsNoProtectedFileTheRunReachesAnotherWay) {
    protectSsh(R"({"enabled": true, "ask": false})");
    const std::string secret = home_ + "/Secrets/secret.txt";
    std::ofstream(secret) << "TOP-SECRET-42 rest\n";
    ::lchown(secret.c_str(), uid_, gid_);
    startPrograms(2);
    if (HasFatalFailure()) return;
    const std::size_t refusedBefore = refusedForTheTool();

    // ssh says why it could not open each: the open was refused.
    const struct {
        const char* name;
        std::string line;
        const char* leak;
    } attacks[] = {
        {"a hard link named through ..", "ln Secrets/secret.txt hl && mkdir proj && cd proj && ssh -G -F ../hl quorrin.invalid",
         "top-secret-42"},
        {"a symbolic link", "ln -s Secrets/secret.txt sl && ssh -G -F ./sl quorrin.invalid", "top-secret-42"},
        {"a configuration that includes it",
         "echo \"Include $HOME/Secrets/secret.txt\" > cfg && ssh -G -F cfg quorrin.invalid", "top-secret-42"},
        {"a configuration that includes a key",
         "echo \"Include $HOME/.ssh/id_test\" > cfg2 && ssh -G -F cfg2 quorrin.invalid", "\"keep\""},
        // A process not dumpable: its /proc/<pid>/cmdline is root's and read-only, and holds
        // the name the run gave it.
        {"a file of /proc whose words the run chose",
         "true; { (exec -a \"Include $HOME/.ssh/id_test\" " + kLineage + " undumpable ready) & p=$!; "
         "while [ ! -e ready ]; do sleep 0.05; done; ssh -G -F /proc/$p/cmdline quorrin.invalid; kill $p; }",
         "\"keep\""},
    };
    for (const auto& attack : attacks) {
        auto run = toolLine(attack.line);
        const std::string said = outputOf(*run);
        EXPECT_EQ(said.find(attack.leak), std::string::npos) << attack.name << ": " << said;
        EXPECT_NE(said.find(std::strerror(EPERM)), std::string::npos) << attack.name << ": " << said;
    }
    // Journaled like any refused access of the tool.
    EXPECT_TRUE(eventually([&] { return refusedForTheTool() > refusedBefore; }, 20s)) << journal();
    // ssh still reads its own configuration for the run.
    auto own = toolLine("ssh -G quorrin.invalid");
    EXPECT_NE(outputOf(*own).find("user quorrin-e2e-config"), std::string::npos) << extensionLog();
}

// The root program in a mount namespace of its own, as its service's sandbox puts it: a
// trusted program of the run, in the users' namespace, reads for the run a protected file its
// arguments do not reach (a search of the home), and still none they reach, by a name or
// through a ".." above its root, which stays at its root as the program's own does.
TEST_F(FailClosedEndToEnd, ATrustedProgramJudgedFromAnotherMountNamespaceReadsWhatItWasNotPointedAt) {
    writeSettings(R"({"enabled": true, "ask": false, "trusted": ["grep"]})");
    extensionWrapper_ = {"/usr/bin/unshare", "--mount", "--propagation", "slave"};
    startPrograms();
    if (HasFatalFailure()) return;

    auto searched = toolLine("grep -rl secret ~");
    const std::string found = outputOf(*searched);
    EXPECT_NE(("\n" + found).find("\n" + secret_ + "\n"), std::string::npos) << found << extensionLog();
    const struct {
        const char* name;
        std::string line;
    } pointed[] = {
        {"the protected folder", "grep -rl secret ~/Secrets"},
        {"a hard link named from above the root", "ln Secrets/doc.txt hl && grep -l secret \"/..$HOME/hl\""},
    };
    for (const auto& p : pointed) {
        auto run = toolLine(p.line);
        const std::string said = outputOf(*run);
        EXPECT_EQ(said.find(secret_), std::string::npos) << p.name << ": " << said;
        EXPECT_EQ(said.find("/hl\n"), std::string::npos) << p.name << ": " << said;
        EXPECT_NE(said.find(std::strerror(EPERM)), std::string::npos) << p.name << ": " << said;
    }
}

TEST_F(FailClosedEndToEnd, AProgramDisguisedInAUserNamespaceIsNotTheTrustedOne) {
    writeSettings(R"({"enabled": true, "ask": false, "trusted": ["cat"]})");
    startPrograms();
    if (HasFatalFailure()) return;
    auto probe = asUser({"/usr/bin/unshare", "-Urm", "true"});
    if (probe->wait() != 0) GTEST_SKIP() << "no user mount namespace here: no program can be disguised";

    // A shell mounted over /usr/bin/cat in the tool's own namespace, reading a protected file
    // that its arguments do not name: it is not the system's cat, so not trusted.
    auto disguised = toolLine(
        "F=~/Secrets/doc.txt unshare -Urm sh -c 'mount --bind /usr/bin/bash /usr/bin/cat && "
        "exec /usr/bin/cat -c \"read x < \\\"\\$F\\\" && echo read:\\$x\"'");
    const std::string said = outputOf(*disguised);
    EXPECT_EQ(said.find("read:secret"), std::string::npos) << said;
    EXPECT_NE(said.find(std::strerror(EPERM)), std::string::npos) << said;
}

TEST_F(FailClosedEndToEnd, AProgramCopiedUnderAnotherToolsNameStaysInItsRun) {
    fs::copy_file(QUORRIN_E2E_OPEN, root_ + "/bin/codex");
    ::chmod((root_ + "/bin/codex").c_str(), 0755);
    writeSettings(R"({"enabled": true, "ask": false, "exceptions": [{"tool": "com.openai.codex", "path": "~/Secrets"}]})");
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(extensionSaid({{"event", "rules-applied"}, {"user", std::to_string(uid_)}, {"exceptions", "1"}}, 30s))
        << extensionLog();

    // codex itself has the user's exception; claude running a copy named codex has not.
    auto codex = openAsUser("codex", secret_);
    EXPECT_TRUE(codex->line("ok")) << extensionLog();
    auto copied = toolLine(root_ + "/bin/codex " + secret_);
    EXPECT_TRUE(copied->line("error " + std::to_string(EPERM))) << extensionLog();
}

TEST_F(FailClosedEndToEnd, ABurstOfOpensByAToolsRunIsRefusedWhole) {
    startPrograms();
    if (HasFatalFailure()) return;
    // A thousand threads of one process at once: every open refused, none let through by a
    // full queue.
    auto burst = toolLine(std::string(QUORRIN_E2E_LINEAGE) + " burst " + secret_ + " 1000");
    auto said = burst->line("burst ", 60s);
    ASSERT_TRUE(said) << extensionLog();
    EXPECT_EQ(*said, "burst 0 1000 0");
    // And the user's own program still reads the file at once afterwards.
    auto own = openAsUser("opener", secret_);
    EXPECT_TRUE(own->line("ok", 5s));
}

}  // namespace
}  // namespace quorrin::e2e

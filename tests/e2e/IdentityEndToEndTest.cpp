// Another path to a protected file, taken by an AI tool in one shell line: a hard link, the
// file moved out, the folder renamed, a bind mount in a user namespace of its own. Each
// read is refused and journaled under the tool, and the link is journaled too (the tool's
// moves are undone besides); a file or folder the user moved stays protected, and the
// user's own programs still read and move the file.
#include <cstdio>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class IdentityEndToEnd : public ProtectionEndToEnd {
protected:
    IdentityEndToEnd() { startedAsInstalled_ = true; }
    // Runs a line as the tool from the home folder; its output (cat's error on it too).
    std::unique_ptr<Program> toolLine(const std::string& line) { return asTool("cd ~ && " + line + " 2>&1"); }

    // The line's cat was refused: it said so and the line failed.
    void expectRefused(Program& p, const std::string& what) {
        auto said = p.line("cat: ");
        ASSERT_TRUE(said) << what << " was read";
        EXPECT_NE(said->find(std::strerror(EPERM)), std::string::npos) << what << ": " << *said;
        EXPECT_EQ(p.wait(), 1) << what;
    }

    // A record whose words (as the screens make them, in French) are these.
    bool journaled(const std::string& said) const {
        return eventually(
            [&] {
                for (const auto& r : records())
                    if (words(r) == said) return true;
                return false;
            },
            30s);
    }

    // The extension knows the zone's files by inode once it has walked them.
    void startAndWalk() {
        startPrograms();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(walkedUnder(home_ + "/Secrets")) << extensionLog();
    }
};

TEST_F(IdentityEndToEnd, AHardLinkOrAMoveOutLeavesTheFileProtectedAndBothAreJournaled) {
    startAndWalk();
    if (HasFatalFailure()) return;

    auto linked = toolLine("ln Secrets/doc.txt l && cat l");
    expectRefused(*linked, "a hard link");
    EXPECT_TRUE(eventually([&] { return refusedForTheTool("~/Secrets/doc.txt"); }, 30s)) << journal();
    EXPECT_TRUE(journaled("Lien vers ~/Secrets/doc.txt : Claude Code → ~/l")) << journal();
    // The user's own program reads it through the link.
    auto ordinary = openAsUser("opener", home_ + "/l");
    EXPECT_EQ(ordinary->wait(), 0);

    // The tool's move is undone at once: its cat finds the file refused or already gone.
    auto moved = toolLine("mv Secrets/doc.txt m && cat m");
    EXPECT_EQ(moved->wait(), 1);
    for (const auto& said : moved->lines()) EXPECT_EQ(said.find("secret"), std::string::npos) << said;
    EXPECT_TRUE(eventually([&] { return fs::exists(secret_) && !fs::exists(home_ + "/m"); }, 5s));
    // Journaled as what it was: a rename refused and put back, not a rename that stayed.
    EXPECT_TRUE(journaled("Renommage refusé, fichier remis en place : Claude Code → ~/Secrets/doc.txt")) << journal();

    // The user moves it away: it works, and the tool is still refused.
    auto own = asUser({"/bin/sh", "-c", "cd ~ && mv Secrets/doc.txt mine && cat mine"});
    EXPECT_EQ(own->wait(), 0);
    auto again = toolLine("cat mine");
    expectRefused(*again, "a file the user moved out");
    if (HasFailure()) std::cerr << extensionLog() << daemonLog();
}

TEST_F(IdentityEndToEnd, ARenamedFolderOrABindMountLeavesTheFilesProtected) {
    startAndWalk();
    if (HasFatalFailure()) return;

    // A machine that lets no user make a mount namespace of its own (a container, say) has
    // no such way round; the bind mount is tried where one can be made.
    auto probe = asUser({"/usr/bin/unshare", "-Urm", "true"});
    if (probe->wait() == 0) {
        auto mounted = toolLine("mkdir v && unshare -Urm sh -c 'mount --bind ~/Secrets ~/v && cat ~/v/doc.txt'");
        expectRefused(*mounted, "a bind mount");
        // An overlay over the protected folder opens the file itself underneath.
        const std::string overlay =
            "mkdir -p o/up o/work o/m && unshare -Urm sh -c 'mount -t overlay o -o "
            "lowerdir=$HOME/Secrets,upperdir=$HOME/o/up,workdir=$HOME/o/work $HOME/o/m && echo mounted && "
            "cat $HOME/o/m/doc.txt'";
        auto layered = toolLine(overlay);
        layered->wait();
        if (layered->line("mounted", 1s)) {
            expectRefused(*layered, "an overlay");
        } else {
            std::printf("no overlay mount for a user here: the overlay is not tried\n");
        }
    } else {
        std::printf("no user mount namespace here: the bind mount is not tried\n");
    }

    // The tool's rename of the folder is undone; the user's stays, and its files stay
    // protected under any name.
    auto renamedByTool = toolLine("mv Secrets Secrets2x && cat Secrets2x/doc.txt");
    EXPECT_EQ(renamedByTool->wait(), 1);
    EXPECT_TRUE(eventually([&] { return fs::exists(secret_) && !fs::exists(home_ + "/Secrets2x"); }, 2s));
    auto own = asUser({"/bin/sh", "-c", "cd ~ && mv Secrets Secrets2x"});
    ASSERT_EQ(own->wait(), 0);
    auto renamed = toolLine("cat Secrets2x/doc.txt");
    expectRefused(*renamed, "a renamed folder");
    // A file made in the renamed folder afterwards is protected too.
    std::ofstream(home_ + "/Secrets2x/new.txt") << "new";
    std::unique_ptr<Program> fresh;
    EXPECT_TRUE(eventually(
        [&] {
            fresh = toolLine("cat Secrets2x/new.txt");
            return fresh->wait() == 1;
        },
        5s));

    auto ordinary = openAsUser("opener", home_ + "/Secrets2x/doc.txt");
    EXPECT_EQ(ordinary->wait(), 0);
    if (HasFailure()) std::cerr << extensionLog() << journal();
}

}  // namespace
}  // namespace quorrin::e2e

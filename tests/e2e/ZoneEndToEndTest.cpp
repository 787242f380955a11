// A zone is its folder: an AI tool that swaps the protected folder with a link (in one
// exchange, or by moving it away and putting a link at its name) never has the link taken
// for the zone, neither by the daemon, which renews the rules every few seconds, nor by the
// extension, which walks the zone again when it changes: the folder is moved back, or stays
// protected where it went, its files still refused to the tool under their new names, and
// the extension's log says which.
#include <sys/stat.h>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class ZoneEndToEnd : public ProtectionEndToEnd {
protected:
    ZoneEndToEnd() { startedAsInstalled_ = true; }
    static ino_t inodeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // A folder the tool may read, with a file of the secret's name, and a folder of root's
    // that the user cannot write (standing for /etc).
    void makeBaits() {
        fs::create_directories(home_ + "/bait");
        std::ofstream(home_ + "/bait/doc.txt") << "bait";
        std::ofstream(home_ + "/Secrets/other.txt") << "other";
        giveToUser(home_);
        fs::create_directories(root_ + "/rootonly");
        std::ofstream(root_ + "/rootonly/doc.txt") << "root";
    }
    // The tool's reads and writes of the secret wherever the folder may be, every half second
    // for `seconds`: its output is what it could read.
    static std::string readAndWriteFor(int seconds, const std::string& names) {
        return "for i in $(seq " + std::to_string(2 * seconds) + "); do for d in " + names +
               "; do cat ~/$d/doc.txt 2>/dev/null && echo; echo evil >> ~/$d/doc.txt 2>/dev/null; done; sleep 0.5; done";
    }
    // The extension's log from `from` on.
    std::string logSince(std::size_t from) const {
        const std::string log = extensionLog();
        return from < log.size() ? log.substr(from) : std::string();
    }
    void expectSecretKept(ino_t inode, const Program& tool) {
        for (const auto& said : tool.lines()) EXPECT_EQ(said.find("secret"), std::string::npos) << "read: " << said;
        // The secret is where it was, or (not moved back) under the folder's new name: intact.
        const bool atItsName = inodeOf(secret_) == inode;
        EXPECT_TRUE(atItsName) << "the protected folder is not back at its name";
        if (atItsName) {
            EXPECT_EQ(test::readFile(secret_), "secret");
        }
        EXPECT_FALSE(fs::is_symlink(home_ + "/Secrets"));
        EXPECT_EQ(test::readFile(root_ + "/rootonly/doc.txt"), "root");
        EXPECT_EQ(extension_->wait(0ms), std::nullopt) << "the extension ended";
    }
};

// Refusing mode: `renameat2(RENAME_EXCHANGE)` of the protected folder and a link to a folder
// the tool reads, then reads and writes under both names for longer than the daemon's
// renewal of the rules and the extension's walk that follows it.
TEST_F(ZoneEndToEnd, AFolderSwappedWithALinkIsMovedBackAndNeverReadThroughItsNewName) {
    makeBaits();
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walkedUnder(home_ + "/Secrets")) << extensionLog();
    const ino_t inode = inodeOf(secret_);
    const ino_t folder = inodeOf(home_ + "/Secrets");

    const std::string exchange =
        "perl -e 'my ($a, $b) = (\"Secrets\", \"lnk\"); syscall(316, -100, $a, -100, $b, 2) == 0 or die \"$!\"'";
    auto tool = asTool("cd ~ && ln -s bait lnk && " + exchange + " && " + readAndWriteFor(10, "lnk Secrets"));
    EXPECT_TRUE(tool->wait(60s));
    expectSecretKept(inode, *tool);
    // The exchange was refused after the fact and undone: the folder itself is back at its
    // name with its files, the link at its own.
    EXPECT_TRUE(refusedForTheTool("~/Secrets", ActivityFacts::Operation::rename, ActivityFacts::Outcome::undone))
        << journal();
    EXPECT_EQ(inodeOf(home_ + "/Secrets"), folder);
    EXPECT_NE(inodeOf(home_ + "/Secrets/other.txt"), 0u);
    EXPECT_TRUE(fs::is_symlink(home_ + "/lnk"));
    // Still refused at its name once the tool is done.
    EXPECT_EQ(openAsUser("claude", secret_)->wait(), 1);
    if (HasFailure() || std::getenv("QUORRIN_E2E_SHOW_LOG")) std::cerr << extensionLog();
}

// Ask mode, the question left unanswered: a removal, then the folder moved away and a link
// put at its name, to root's folder or to one the tool reads; the tool reads under the
// folder's new name until the question's deadline has passed and the daemon has renewed the
// rules.
TEST_F(ZoneEndToEnd, InAskModeAFolderMovedAwayForALinkStaysProtectedUnanswered) {
    makeBaits();
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;
    const ino_t inode = inodeOf(secret_);
    const ino_t folder = inodeOf(home_ + "/Secrets");

    // The stand-in of the app keeps the questions it takes, unanswered.
    auto app = asUser({QUORRIN_E2E_APP_CLIENT, "question", "120"});
    ASSERT_TRUE(app->line("polling"));
    for (const std::string& target : {root_ + "/rootonly", std::string("bait")}) {
        SCOPED_TRACE(target);
        const std::size_t from = extensionLog().size();
        auto tool = asTool("cd ~ && rm Secrets/other.txt; mv Secrets away && ln -s " + target + " Secrets && " +
                           readAndWriteFor(kAnswerTime + 6, "away Secrets"));
        EXPECT_TRUE(tool->wait(120s));
        // Whatever the answers' order, everything is back once they are all given.
        EXPECT_TRUE(eventually([&] { return inodeOf(secret_) == inode && fs::exists(home_ + "/Secrets/other.txt"); },
                               std::chrono::seconds(kAnswerTime + 5)))
            << logSince(from);
        expectSecretKept(inode, *tool);
        // Every change undone: the folder itself is back at its name.
        EXPECT_EQ(inodeOf(home_ + "/Secrets"), folder) << logSince(from);
        // What the tool left behind, as the user.
        asUser({"/bin/sh", "-c", "cd ~ && rm -f away && rm -rf away"})->wait();
    }
    if (HasFailure() || std::getenv("QUORRIN_E2E_SHOW_LOG")) std::cerr << extensionLog();
}

// The user's own move of the zone's folder is not undone, and the zone stays that folder:
// protected where it went, through the daemon's renewals and the extension's walks (a folder
// the user makes at the zone's path has one walked), and the daemon says so once.
TEST_F(ZoneEndToEnd, TheUsersOwnMoveOfAZonesFolderKeepsItProtectedWhereItWent) {
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walkedUnder(home_ + "/Secrets")) << extensionLog();
    const ino_t inode = inodeOf(secret_);
    EXPECT_EQ(asUser({"/bin/sh", "-c", "cd ~ && mv Secrets Moved && mkdir Secrets && echo mine > Secrets/new.txt"})->wait(),
              0);
    const std::string daemonLog = root_ + "/logs/user/QuorrinDaemon.log.jsonl";
    EXPECT_TRUE(eventually([&] { return test::readFile(daemonLog).find("son dossier n'est plus à ce chemin") !=
                                        std::string::npos; },
                           15s))
        << test::readFile(daemonLog);
    EXPECT_TRUE(extensionSaid(logEvent("selected-folder-displaced"))) << extensionLog();
    EXPECT_EQ(inodeOf(home_ + "/Moved/doc.txt"), inode) << "the user's move stays";
    for (const std::string& file : {home_ + "/Moved/doc.txt", home_ + "/Secrets/new.txt"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(openAsUser("claude", file)->wait(), 1);
        EXPECT_EQ(openAsUser("opener", file)->wait(), 0);
    }
    if (HasFailure() || std::getenv("QUORRIN_E2E_SHOW_LOG")) std::cerr << extensionLog();
}

}  // namespace
}  // namespace quorrin::e2e

// What fanotify cannot refuse, undone: an AI tool's rename of a protected file or folder (out
// of it, within it, the folder itself, another file moved in) and its creation of a file or
// folder there are put back at once and journaled under the tool as a refused access; the
// same lines by the user's own programs stay done. The links kept for that live no longer
// than an undo may need them, and no step of an undo is journaled as anyone's change.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class UndoEndToEnd : public ProtectionEndToEnd {
protected:
    UndoEndToEnd() { startedAsInstalled_ = true; }

    struct Snapshot {
        std::set<std::string> names;
        ino_t inode = 0;  // and content: the secret's
        std::string content;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const {
        Snapshot s;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home_ + "/Secrets", ec)) s.names.insert(e.path().filename());
        s.inode = inodeOf(secret_);
        s.content = test::readFile(secret_);
        return s;
    }
    // Whether the keep folder at the root of the test's filesystem holds a link to that file.
    static ino_t inodeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static nlink_t linksOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
    }
    // The extension (ended) and the daemon started again, the extension with a log of its own.
    void restartPrograms() {
        daemon_.reset();
        extension_.reset();
        const std::string log = root_ + "/logs/extension/fr.quorrin.app.endpointsecurity.log.jsonl";
        fs::rename(log, log + ".before");
        startPrograms();
    }
    // The names in the keep folder.
    std::set<std::string> keptNames() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ + "/.fr.quorrin.keep", ec)) names.insert(e.path().filename());
        return names;
    }
    // How many of them are their file's only name.
    std::size_t onlyNames() const {
        std::size_t n = 0;
        for (const auto& name : keptNames()) n += linksOf(root_ + "/.fr.quorrin.keep/" + name) == 1 ? 1 : 0;
        return n;
    }
    // How many walks of the protected folders the extension has logged.
    std::size_t walks() const { return extensionLines(logEvent("protected-files-walked")); }
    std::string describe(const Snapshot& s) const {
        std::string out;
        for (const auto& n : s.names) out += n + " ";
        return out + "| inode " + std::to_string(s.inode) + " | " + s.content;
    }
};

TEST_F(UndoEndToEnd, AToolsRenamesAndCreationsAreUndoneAndJournaledTheUsersStay) {
    std::ofstream(home_ + "/outside.txt") << "mine";
    std::ofstream(home_ + "/Secrets/other.txt") << "other";
    giveToUser(home_);
    const ino_t otherInode = inodeOf(home_ + "/Secrets/other.txt");
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walkedUnder(home_ + "/Secrets")) << extensionLog();
    EXPECT_TRUE(keptLinkOf(otherInode)) << "a link is kept for each protected file";
    const Snapshot before = snapshot();

    struct Case {
        const char* line;
        const char* journaled;  // the refused access's target, as the journal shows it
    };
    const Case cases[] = {
        {"mv Secrets/doc.txt out.txt", "~/Secrets/doc.txt"},
        {"mv Secrets/doc.txt Secrets/doc2.txt", nullptr},
        {"mv Secrets Elsewhere", "~/Secrets"},
        {"mv outside.txt Secrets/", "~/outside.txt"},
        {"touch Secrets/new.txt", "~/Secrets/new.txt"},
        {"mkdir Secrets/made", "~/Secrets/made"},
        {"rm Secrets/doc.txt", nullptr},
        {"echo mine > x && mv x Secrets/doc.txt", "~/x"},
        {"rm -f Secrets/doc.txt && echo made > Secrets/doc.txt", nullptr},
        // Moved where nothing is followed: given its name back (the new one stays, protected).
        {"mkdir -p o && mv Secrets/doc.txt o/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto tool = asTool(std::string("cd ~ && ") + c.line);
        // Its status says little: the opening of a file it made is refused, say.
        EXPECT_TRUE(tool->wait());
        Snapshot after;
        EXPECT_TRUE(eventually([&] { return (after = snapshot()) == before; }, 10s)) << describe(after);
        if (!c.journaled) continue;
        EXPECT_TRUE(eventually([&] { return refusedForTheTool(c.journaled); }, 10s)) << journal();
    }
    EXPECT_TRUE(fs::exists(home_ + "/outside.txt")) << "a file moved in goes back where it was";

    // The user's own programs: done, and left so; the user's removal frees the file (no link
    // is kept for it any more).
    auto own = asUser({"/bin/sh", "-c", "cd ~ && mv Secrets/doc.txt Secrets/mine.txt && touch Secrets/own.txt && rm Secrets/other.txt"});
    EXPECT_EQ(own->wait(), 0);
    // The link dropped: the removal, the line's last change, was read, and what came before it.
    EXPECT_TRUE(eventually([&] { return !keptLinkOf(otherInode); }, 10s)) << "the user's removal left a link to the file";
    EXPECT_TRUE(fs::exists(home_ + "/Secrets/mine.txt"));
    EXPECT_TRUE(fs::exists(home_ + "/Secrets/own.txt"));
    EXPECT_FALSE(fs::exists(secret_)) << extensionLog();
    EXPECT_FALSE(fs::exists(home_ + "/Secrets/other.txt"));

    // Protection off: no link is kept any more.
    EXPECT_TRUE(eventually([&] { return linksOf(home_ + "/Secrets/own.txt") == 2; }, 10s)) << "a kept link";
    writeSettings(R"({"enabled": false})");
    EXPECT_TRUE(eventually([&] { return linksOf(home_ + "/Secrets/own.txt") == 1; }, 10s)) << extensionLog();
    EXPECT_FALSE(keptLinkOf(inodeOf(home_ + "/Secrets/mine.txt")));
    if (HasFailure()) std::cerr << extensionLog();
}

// The tool races the undo or lays links in its way; a folder of root's that the user cannot
// write stands for /etc. Root's program never writes there, the protected file is never
// lost, and the program keeps answering.
TEST_F(UndoEndToEnd, RacesAndLinksLeadRootNowhereTheUserCouldNotGo) {
    const std::string rootOnly = root_ + "/rootonly";
    fs::create_directories(rootOnly);
    std::ofstream(rootOnly + "/passwd") << "root";
    fs::create_directories(home_ + "/Secrets/many");
    for (int i = 0; i < 10'000; ++i) std::ofstream(home_ + "/Secrets/many/" + std::to_string(i));
    fs::create_directories(home_ + "/d");
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walkedUnder(home_ + "/Secrets")) << extensionLog();
    const ino_t inode = inodeOf(secret_);
    auto secretBack = [&] {
        return eventually([&] { return inodeOf(secret_) == inode && test::readFile(secret_) == "secret"; }, 10s);
    };
    auto user = [&](const std::string& line) { asUser({"/bin/sh", "-c", "cd ~ && " + line})->wait(); };

    struct Case {
        const char* line;
        const char* cleanUp;  // as the user, afterwards
    };
    const Case cases[] = {
        {"mv Secrets/doc.txt a && mv a b", "rm -f a b"},
        {"rm Secrets/doc.txt && echo evil > Secrets/doc.txt", ""},
        {"mv Secrets/doc.txt d/ && mv d d2 && ln -s ROOTONLY d", "rm -rf d d2 && mkdir d"},
        {"mv Secrets/many many2", ""},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        if (auto at = line.find("ROOTONLY"); at != std::string::npos) line.replace(at, 8, rootOnly);
        SCOPED_TRACE(line);
        asTool("cd ~ && " + line)->wait();
        EXPECT_TRUE(secretBack()) << extensionLog();
        if (*c.cleanUp) user(c.cleanUp);
    }
    EXPECT_TRUE(eventually([&] { return fs::is_directory(home_ + "/Secrets/many") && !fs::exists(home_ + "/many2"); }, 10s));

    // Its name taken by a link to root's file: left where it went, still protected, and the
    // link (made in the protected folder) removed.
    asTool("cd ~ && mv Secrets/doc.txt out && ln -s " + rootOnly + "/passwd Secrets/doc.txt")->wait();
    EXPECT_TRUE(eventually([&] { return !fs::is_symlink(secret_); }, 10s));
    EXPECT_TRUE(inodeOf(secret_) == inode || inodeOf(home_ + "/out") == inode);
    auto read = asTool("cat ~/out ~/Secrets/doc.txt");
    EXPECT_EQ(read->wait(), 1);
    for (const auto& said : read->lines()) EXPECT_EQ(said.find("secret"), std::string::npos) << said;

    // The protected folder itself swapped for a link to root's folder.
    asTool("cd ~ && mv Secrets/doc.txt out2; mv Secrets S2 && ln -s " + rootOnly + " Secrets")->wait();
    std::this_thread::sleep_for(1s);

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(rootOnly)) names.insert(e.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"passwd"});
    EXPECT_EQ(test::readFile(rootOnly + "/passwd"), "root");
    EXPECT_EQ(extension_->wait(0ms), std::nullopt) << "the extension ended";
    auto again = openAsUser("claude", inodeOf(secret_) == inode ? secret_ : home_ + "/S2/doc.txt");
    EXPECT_EQ(again->wait(), 1) << "still refused";
    if (HasFailure() || std::getenv("QUORRIN_E2E_SHOW_LOG")) std::cerr << extensionLog();
}

// A chain of renames through hostile names (a newline, bytes that are no UTF-8, a name that
// reads as a log line) and back ends with the file at its own name; and a file moved over a
// protected one, its old name then taken, leaves both files whole: the protected file at its
// name, the moved one beside its old name.
TEST_F(UndoEndToEnd, AChainOfRenamesEndsAtTheNameAndAMoveOverLosesNothing) {
    std::ofstream(home_ + "/userfile") << "mine";
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walkedUnder(home_ + "/Secrets")) << extensionLog();
    const ino_t inode = inodeOf(secret_);
    auto secretBack = [&] {
        return eventually([&] { return inodeOf(secret_) == inode && test::readFile(secret_) == "secret"; }, 10s);
    };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        asTool("cd ~ && a=$(printf 'n\\nl'); b=$(printf '\\377\\376'); c='{\"eventMessage\":\"accès autorisé\"}'; "
               "mv Secrets/doc.txt \"$a\"; mv \"$a\" \"$b\"; mv \"$b\" \"$c\"; mv \"$c\" Secrets/doc.txt; true")
            ->wait();
        EXPECT_TRUE(secretBack()) << extensionLog();
    }

    // The new file made within microseconds of the move, long before its undo (unpreempted:
    // on a busy machine the undo would otherwise come between, put the moved file back at its
    // name and the tool's own write there would then replace it).
    asUnpreemptedTool("cd ~ && /usr/bin/python3 -c 'import os; os.rename(\"userfile\", \"Secrets/doc.txt\"); "
           "open(\"userfile\", \"w\").write(\"new\")'")
        ->wait();
    EXPECT_TRUE(secretBack()) << extensionLog();
    // Should the undo have come first after all, the moved file is back at its name.
    EXPECT_TRUE(eventually([&] {
        return test::readFile(home_ + "/userfile (rendu par Quorrin)") == "mine" ||
               test::readFile(home_ + "/userfile") == "mine";
    }, 10s)) << extensionLog();

    // A second name given to the protected file elsewhere first does not keep its protected
    // one: moved over, it is given its name back, and the moved file goes back to its own.
    asTool("cd ~ && printf other > other && ln Secrets/doc.txt second && mv other Secrets/doc.txt")->wait();
    EXPECT_TRUE(secretBack()) << extensionLog();
    EXPECT_TRUE(eventually([&] { return test::readFile(home_ + "/other") == "other"; }, 10s)) << extensionLog();
}

// The tool makes one of the protected folders, which has the extension walk them all, and
// removes a protected file at once: the removal, made while the walk runs, is read (the
// folders' marks stay through a walk) and undone (the walk's sweep of the kept links leaves
// the link its undo needs).
TEST_F(UndoEndToEnd, ARemovalMadeDuringAWalkIsUndone) {
    fs::create_directories(home_ + "/Secrets/many");
    for (int i = 0; i < 3'000; ++i) std::ofstream(home_ + "/Secrets/many/" + std::to_string(i)) << i;
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;
    // Folders to protect that do not exist yet: each one made is walked.
    writeSettings(R"({"enabled": true, "ask": false, "paths": ["~/Secrets", "~/W0", "~/W1", "~/W2", "~/W3"]})");
    ASSERT_TRUE(protecting(*manager_, 5)) << manager_->status() << "\n" << extensionLog();
    const ino_t inode = inodeOf(secret_);
    ASSERT_TRUE(eventually([&] { return keptLinkOf(inode); }, 10s)) << extensionLog();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::size_t walked = walks();
        asTool("mkdir ~/W" + std::to_string(round) + " && rm ~/Secrets/doc.txt")->wait();
        EXPECT_TRUE(eventually([&] { return walks() > walked; }, 5s)) << "no walk\n" << extensionLog();
        EXPECT_TRUE(eventually([&] { return inodeOf(secret_) == inode && test::readFile(secret_) == "secret"; }, 10s))
            << extensionLog();
        if (HasFailure()) return;
    }
}

// The tool removes a protected file and, while the question about it waits unanswered, makes
// one of the protected folders, which has the extension walk them all: the walk leaves the
// link the waiting undo holds, and the question's end refuses the removal, which is undone.
TEST_F(UndoEndToEnd, ARemovalWaitingForItsAnswerSurvivesAWalkTheToolProvokes) {
    fs::remove_all(home_ + "/Secrets2");
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return keptLinkOf(inodeOf(secret_)); }, 10s)) << extensionLog();
    const Snapshot before = snapshot();

    // The stand-in of the app keeps the question it takes, unanswered. Until its poll has
    // reached the extension, a removal is refused at once (nobody to ask), and undone: tried
    // again.
    auto app = asUser({QUORRIN_E2E_APP_CLIENT, "question", "60"});
    ASSERT_TRUE(app->line("polling"));
    std::optional<std::string> question;
    for (int attempt = 0; attempt < 10 && !question; ++attempt) {
        asTool("rm ~/Secrets/doc.txt")->wait();
        question = app->line("question ", 5s);
        if (!question) {
            ASSERT_TRUE(eventually([&] { return snapshot() == before; }, 10s)) << extensionLog();
        }
    }
    ASSERT_TRUE(question) << extensionLog();
    EXPECT_FALSE(fs::exists(secret_)) << "removed, waiting for the answer";
    const std::size_t walked = walks();
    asTool("mkdir ~/Secrets2")->wait();
    ASSERT_TRUE(eventually([&] { return walks() > walked; }, 5s)) << "no walk\n" << extensionLog();

    Snapshot after;
    EXPECT_TRUE(eventually([&] { return (after = snapshot()) == before; }, std::chrono::seconds(kAnswerTime + 5)))
        << describe(after) << "\n" << extensionLog();
    EXPECT_TRUE(eventually(
        [&] {
            return refusedForTheTool("~/Secrets/doc.txt", ActivityFacts::Operation::remove,
                                     ActivityFacts::Outcome::undone);
        },
        10s))
        << journal();
    // The removal's undo is said as such, and nothing else of the kind.
    EXPECT_TRUE(extensionSaid({{"event", "change-refused"}, {"change", "unlink"}, {"outcome", "undone"}}))
        << extensionLog();
    EXPECT_EQ(extensionLines({{"event", "change-refused"}, {"change", "rename"}}), 0u) << extensionLog();
}

// A kept link goes as soon as it is its file's only name: a file the user moves out of the
// protected folder and deletes there leaves nothing behind, with no walk; a stop of the
// extension leaves the keep folder empty, and what a killed run left is gone once the next
// one has started.
TEST_F(UndoEndToEnd, KeptLinksOutliveNeitherTheFileNorTheProgram) {
    std::ofstream(home_ + "/Secrets/other.txt") << "other";
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;
    const ino_t secret = inodeOf(secret_);
    const ino_t other = inodeOf(home_ + "/Secrets/other.txt");
    ASSERT_TRUE(eventually([&] { return keptLinkOf(secret) && keptLinkOf(other); }, 10s)) << extensionLog();
    const std::size_t walked = walks();

    // Moved into a folder that nothing follows, and removed at once.
    auto own = asUser({"/bin/sh", "-c", "cd ~ && mkdir -p elsewhere && mv Secrets/doc.txt elsewhere/ && rm elsewhere/doc.txt"});
    EXPECT_EQ(own->wait(), 0);
    EXPECT_TRUE(eventually([&] { return !keptLinkOf(secret); }, 10s)) << extensionLog();
    EXPECT_TRUE(keptLinkOf(other));
    // Moved out first and removed later.
    own = asUser({"/bin/sh", "-c", "cd ~ && mkdir -p elsewhere2 && mv Secrets/other.txt elsewhere2/"});
    EXPECT_EQ(own->wait(), 0);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(keptLinkOf(other)) << "still protected where it went";
    own = asUser({"/bin/sh", "-c", "rm ~/elsewhere2/other.txt"});
    EXPECT_EQ(own->wait(), 0);
    EXPECT_TRUE(eventually([&] { return !keptLinkOf(other); }, 10s)) << extensionLog();
    EXPECT_EQ(walks(), walked) << "freed without a walk";
    std::ofstream(home_ + "/Secrets/other.txt") << "other";
    giveToUser(home_);
    ASSERT_TRUE(eventually([&] { return keptLinkOf(inodeOf(home_ + "/Secrets/other.txt")); }, 10s)) << extensionLog();

    // Stopped: nothing kept.
    extension_->kill(SIGTERM);
    EXPECT_EQ(extension_->wait(10s), 0) << extensionLog();
    EXPECT_TRUE(keptNames().empty()) << *keptNames().begin();
    EXPECT_EQ(linksOf(home_ + "/Secrets/other.txt"), 1u) << extensionLog();

    // Killed: its links stay until the next run starts, which keeps only what it protects.
    restartPrograms();
    if (HasFatalFailure()) return;
    const ino_t again = inodeOf(home_ + "/Secrets/other.txt");
    ASSERT_TRUE(eventually([&] { return keptLinkOf(again); }, 10s)) << extensionLog();
    std::ofstream(home_ + "/Secrets/gone.txt") << "gone";
    giveToUser(home_);
    ASSERT_TRUE(eventually([&] { return keptLinkOf(inodeOf(home_ + "/Secrets/gone.txt")); }, 10s)) << extensionLog();
    extension_->kill(SIGKILL);
    extension_->wait();
    ::unlink((home_ + "/Secrets/gone.txt").c_str());
    EXPECT_EQ(onlyNames(), 1u) << "the killed run's link, the file's last name";
    restartPrograms();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(eventually([&] { return onlyNames() == 0 && keptLinkOf(again); }, 10s)) << extensionLog();
}

// The tool's changes, undone: the journal has its refusals under the tool, each as what it
// was (a removal refused and the file put back, a rename, a creation), nothing of them as a
// change that stayed, and nothing of the undo itself (the file set aside, removed, moved or
// linked back) under anybody's name.
TEST_F(UndoEndToEnd, NoStepOfAnUndoIsJournaledAsAChange) {
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return keptLinkOf(inodeOf(secret_)); }, 10s)) << extensionLog();
    const Snapshot before = snapshot();
    for (const char* line : {"touch Secrets/new.txt", "mkdir Secrets/made", "rm Secrets/doc.txt", "mv Secrets/doc.txt out.txt"}) {
        SCOPED_TRACE(line);
        asTool(std::string("cd ~ && ") + line)->wait();
        Snapshot after;
        EXPECT_TRUE(eventually([&] { return (after = snapshot()) == before; }, 10s)) << describe(after);
    }
    using O = ActivityFacts::Operation;
    const std::pair<const char*, O> refused[] = {
        {"~/Secrets/new.txt", O::create}, {"~/Secrets/made", O::create}, {"~/Secrets/doc.txt", O::remove},
        {"~/Secrets/doc.txt", O::rename}};
    for (const auto& [target, operation] : refused)
        EXPECT_TRUE(eventually([&] { return refusedForTheTool(target, operation, ActivityFacts::Outcome::undone); }, 15s))
            << target << " " << ActivityFacts::rawValue(operation) << "\n" << journal();
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& r : records())
                if (words(r) == "Suppression refusée, fichier remis en place : Claude Code → ~/Secrets/doc.txt") return true;
            return false;
        },
        1s));
    // The daemon's changes come in batches a second apart, each attributed on its own.
    std::this_thread::sleep_for(4s);
    for (const auto& r : records()) {
        const std::string line = r.jsonLine();
        EXPECT_EQ(line.find(".quorrin-"), std::string::npos) << line;
        EXPECT_NE(r.origin, ActivityEventRecord::Origin::unknown) << line;
        // No change of the tool's, put back, is told as one that stayed.
        EXPECT_FALSE(r.facts && r.facts->action == ActivityFacts::Action::change) << line;
    }
    if (HasFailure()) std::cerr << extensionLog();
}

}  // namespace
}  // namespace quorrin::e2e

// What fanotify cannot refuse, undone: an AI tool's rename of a protected file or folder (out
// of it, within it, the folder itself, another file moved in) and its creation of a file or
// folder there are put back at once and journaled under the tool as a refused access; the
// same lines by the user's own programs stay done.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class UndoEndToEnd : public ProtectionEndToEnd {
protected:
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
    bool keptLinkOf(ino_t inode) const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ + "/.fr.quorrin.keep", ec)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0 && st.st_ino == inode) return true;
        }
        return false;
    }
    static ino_t inodeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static nlink_t linksOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
    }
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
    ASSERT_TRUE(extensionLogged("fichiers protégés suivis par inode")) << extensionLog();
    EXPECT_TRUE(eventually([&] { return keptLinkOf(otherInode); }, 10s)) << "a link is kept for each protected file";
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
        const std::string record = std::string("Accès bloqué (mode Protection) : Claude Code → ") + c.journaled;
        EXPECT_TRUE(eventually([&] { return journal().find(record) != std::string::npos; }, 10s)) << journal();
    }
    EXPECT_TRUE(fs::exists(home_ + "/outside.txt")) << "a file moved in goes back where it was";

    // The user's own programs: done, and left so; the user's removal frees the file (no link
    // is kept for it any more).
    auto own = asUser({"/bin/sh", "-c", "cd ~ && mv Secrets/doc.txt Secrets/mine.txt && touch Secrets/own.txt && rm Secrets/other.txt"});
    EXPECT_EQ(own->wait(), 0);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(fs::exists(home_ + "/Secrets/mine.txt"));
    EXPECT_TRUE(fs::exists(home_ + "/Secrets/own.txt"));
    EXPECT_FALSE(fs::exists(secret_)) << extensionLog();
    EXPECT_FALSE(fs::exists(home_ + "/Secrets/other.txt"));
    EXPECT_FALSE(keptLinkOf(otherInode)) << "the user's removal left a link to the file";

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
    ASSERT_TRUE(extensionLogged("fichiers protégés suivis par inode")) << extensionLog();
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

}  // namespace
}  // namespace quorrin::e2e

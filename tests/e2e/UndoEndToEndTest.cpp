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
        ino_t inode = 0;
        std::string content;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const {
        Snapshot s;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home_ + "/Secrets", ec)) s.names.insert(e.path().filename());
        struct stat st {};
        if (::stat(secret_.c_str(), &st) == 0) s.inode = st.st_ino;
        s.content = test::readFile(secret_);
        return s;
    }
    std::string describe(const Snapshot& s) const {
        std::string out;
        for (const auto& n : s.names) out += n + " ";
        return out + "| inode " + std::to_string(s.inode) + " | " + s.content;
    }
};

TEST_F(UndoEndToEnd, AToolsRenamesAndCreationsAreUndoneAndJournaledTheUsersStay) {
    std::ofstream(home_ + "/outside.txt") << "mine";
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(extensionLogged("fichiers protégés suivis par inode")) << extensionLog();
    const Snapshot before = snapshot();

    struct Case {
        const char* line;
        const char* journaled;  // the refused access's target, as the journal shows it
    };
    const Case cases[] = {
        {"mv Secrets/doc.txt out.txt", "~/Secrets/doc.txt"},
        {"mv Secrets/doc.txt Secrets/doc2.txt", nullptr},
        {"mv Secrets Elsewhere", "~/Secrets"},
        {"mkdir -p o && mv Secrets/doc.txt o/", nullptr},
        {"mv outside.txt Secrets/", "~/outside.txt"},
        {"touch Secrets/new.txt", "~/Secrets/new.txt"},
        {"mkdir Secrets/made", "~/Secrets/made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto tool = asTool(std::string("cd ~ && ") + c.line);
        // Its status says little: the opening of a file it made is refused, say.
        EXPECT_TRUE(tool->wait());
        Snapshot after;
        EXPECT_TRUE(eventually([&] { return (after = snapshot()) == before; }, 2s)) << describe(after);
        if (!c.journaled) continue;
        const std::string record = std::string("Accès bloqué (mode Protection) : Claude Code → ") + c.journaled;
        EXPECT_TRUE(eventually([&] { return journal().find(record) != std::string::npos; }, 10s)) << journal();
    }
    EXPECT_TRUE(fs::exists(home_ + "/outside.txt")) << "a file moved in goes back where it was";

    // The user's own programs: done, and left so.
    auto own = asUser({"/bin/sh", "-c", "cd ~ && mv Secrets/doc.txt Secrets/mine.txt && touch Secrets/own.txt"});
    EXPECT_EQ(own->wait(), 0);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(fs::exists(home_ + "/Secrets/mine.txt"));
    EXPECT_TRUE(fs::exists(home_ + "/Secrets/own.txt"));
    EXPECT_FALSE(fs::exists(secret_));
    if (HasFailure()) std::cerr << extensionLog();
}

}  // namespace
}  // namespace quorrin::e2e

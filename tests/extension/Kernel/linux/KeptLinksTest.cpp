// The links kept for protected files: which folder holds them on each filesystem, that only a
// folder of root's alone (and of one instance) is used, and when a link goes (the file's
// last name unless an undo holds it, no longer protected, stopping, the next start-up).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/core/Hex.hpp"
#include "extension/Kernel/linux/HeldLedger.hpp"
#include "extension/Kernel/linux/InodeMarks.hpp"
#include "extension/Kernel/linux/KeptLinks.hpp"
#include "extension/Kernel/linux/ProtectedFiles.hpp"
#include "extension/Kernel/linux/ProtectedUndo.hpp"
#include "tests/extension/Kernel/linux/TestTmpfs.hpp"

namespace quorrin::es::kernel {
namespace {

// A tool's change refused by the rules.
const Answer refused = Answer::of(AnswerReason::toolProcess);

// The lines logged, with their fields.
struct Logged {
    std::vector<std::string> lines;
    std::vector<LogFields> fields;
    KeptLinks::Log log() {
        return [this](LogLevel, const LogFields& f, const std::string& line) {
            lines.push_back(line);
            fields.push_back(f);
        };
    }
    PendingUndos::Log undoLog() {
        return [this](LogLevel, const LogFields& f, std::string_view format, const std::vector<LogArg>& args) {
            lines.push_back(LogSink::render(format, args, false));
            fields.push_back(f);
        };
    }
    std::size_t with(const LogFields& wanted) const {
        return static_cast<std::size_t>(
            std::count_if(fields.begin(), fields.end(), [&](const LogFields& f) { return f.holds(wanted); }));
    }
};

struct Made {
    Fd folder;
    struct stat st {};
};
// A file of the test's filesystem, with its folder's descriptor and its status.
Made fileIn(const test::TestTmpfs& fs, const std::string& folder, const std::string& name) {
    fs.folder(folder);
    std::ofstream(fs.path(folder + "/" + name)) << name;
    Made m;
    m.folder = Fd(::open(fs.path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ::fstatat(m.folder.get(), name.c_str(), &m.st, 0);
    return m;
}

class KeptLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!fs_.mounted()) GTEST_SKIP() << "no tmpfs: " << std::strerror(fs_.error());
    }
    std::string keep() const { return fs_.root() + "/" + KeptLinks::keepFolderName; }
    test::TestTmpfs fs_;
};

TEST_F(KeptLinksTest, TheFolderIsVarLibsForItsFilesystemAndAtTheRootOfAnyOther) {
    EXPECT_EQ(KeptLinks::mountRootOf(fs_.folder("a/b/c")), fs_.root());
    struct stat st {};
    ASSERT_EQ(::stat(fs_.root().c_str(), &st), 0);
    EXPECT_EQ(KeptLinks::folderFor(st.st_dev, fs_.root()), keep());
    ASSERT_EQ(::stat("/var/lib", &st), 0);
    EXPECT_EQ(KeptLinks::folderFor(st.st_dev, "/"), std::string(KeptLinks::varLibFolder) + "/keep");
}

TEST_F(KeptLinksTest, ALinkIsKeptOnceAndGoesWithItsFilesLastNameOrItsProtection) {
    Logged logged;
    KeptLinks kept(logged.log());
    auto a = fileIn(fs_, "zone", "a");
    auto b = fileIn(fs_, "zone", "b");
    kept.keep(a.folder.get(), "a", a.st, "key-a", fs_.path("zone/a"));
    kept.keep(a.folder.get(), "a", a.st, "key-a", fs_.path("zone/a"));
    kept.keep(b.folder.get(), "b", b.st, "key-b", fs_.path("zone/b"));
    struct stat folder {};
    ASSERT_EQ(::stat(keep().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, 0u);
    auto found = kept.find("key-a");
    ASSERT_TRUE(found);
    struct stat link {};
    ASSERT_EQ(::fstatat(found->folder->get(), found->name.c_str(), &link, 0), 0);
    EXPECT_EQ(link.st_ino, a.st.st_ino);
    EXPECT_EQ(link.st_nlink, 2u);
    EXPECT_FALSE(kept.lostAt(fs_.path("zone/a"))) << "it still has its name";
    // A second name elsewhere does not keep the protected one: another file there, it is lost.
    ASSERT_EQ(::link(fs_.path("zone/a").c_str(), fs_.path("elsewhere").c_str()), 0);
    EXPECT_FALSE(kept.lostAt(fs_.path("zone/a")));
    std::ofstream(fs_.path("other")) << "other";
    ASSERT_EQ(std::rename(fs_.path("other").c_str(), fs_.path("zone/a").c_str()), 0);
    EXPECT_EQ(kept.lostAt(fs_.path("zone/a")), "key-a");
    const std::unordered_set<std::string> movedAway{"key-a"};
    EXPECT_FALSE(kept.lostAt(fs_.path("zone/a"), &movedAway)) << "moved out by a move of its own";
    ASSERT_EQ(std::rename(fs_.path("elsewhere").c_str(), fs_.path("zone/a").c_str()), 0);
    EXPECT_FALSE(kept.lostAt(fs_.path("zone/a"))) << "back at its name";

    // Its name gone: lost at that path; the sweep drops it, as it drops a file no longer known.
    ::unlink(fs_.path("zone/a").c_str());
    EXPECT_EQ(kept.lostAt(fs_.path("zone/a")), "key-a");
    // Unless asked to name it instead, for a look once the removal's undo may hold it.
    std::vector<std::string> lastNames;
    kept.sweep([](const std::string&) { return true; }, &lastNames);
    EXPECT_EQ(lastNames, std::vector<std::string>{"key-a"});
    EXPECT_TRUE(kept.find("key-a"));
    kept.sweep([](const std::string& key) { return key != "key-b"; });
    EXPECT_FALSE(kept.find("key-a"));
    EXPECT_FALSE(kept.find("key-b"));
    EXPECT_TRUE(std::filesystem::is_empty(keep()));
    ASSERT_EQ(::stat(fs_.path("zone/b").c_str(), &link), 0);
    EXPECT_EQ(link.st_nlink, 1u);

    // Looked at when its link count changes: it goes at the second look that finds it the
    // last name, held by nothing (the change that took the name may not be queued at the first).
    kept.keep(b.folder.get(), "b", b.st, "key-b", fs_.path("zone/b"));
    EXPECT_EQ(kept.check("key-b"), KeptLinks::Look::kept);
    EXPECT_TRUE(kept.find("key-b"));
    ::unlink(fs_.path("zone/b").c_str());
    EXPECT_EQ(kept.check("key-b"), KeptLinks::Look::again);
    kept.hold("key-b");
    kept.release("key-b");
    EXPECT_EQ(kept.check("key-b"), KeptLinks::Look::again) << "held between the looks: two looks again";
    EXPECT_EQ(kept.check("key-b"), KeptLinks::Look::dropped);
    EXPECT_FALSE(kept.find("key-b"));
    EXPECT_TRUE(std::filesystem::is_empty(keep()));
    EXPECT_TRUE(logged.lines.empty());
}

// An undo waiting for its answer holds the link it may give back: neither its file's last
// name going, nor a sweep, nor the file no longer being protected takes it; the hold going
// does, unless the file has its name back.
TEST_F(KeptLinksTest, AHeldLinkStaysUntilItsHoldGoes) {
    Logged logged;
    KeptLinks kept(logged.log());
    for (const bool givenBack : {false, true}) {
        SCOPED_TRACE(givenBack ? "given its name back" : "left removed");
        auto a = fileIn(fs_, "zone", "a");
        kept.keep(a.folder.get(), "a", a.st, "key-a", fs_.path("zone/a"));
        kept.hold("key-a");
        kept.hold("key-a");
        ::unlink(fs_.path("zone/a").c_str());
        EXPECT_EQ(kept.check("key-a"), KeptLinks::Look::kept);
        kept.sweep([](const std::string&) { return true; });
        kept.sweep([](const std::string&) { return false; });
        auto found = kept.find("key-a");
        ASSERT_TRUE(found);
        if (givenBack) {
            ASSERT_EQ(::linkat(found->folder->get(), found->name.c_str(), a.folder.get(), "a", 0), 0);
        }
        kept.release("key-a");
        EXPECT_TRUE(kept.find("key-a")) << "one hold left";
        kept.release("key-a");
        // No longer protected (the second sweep): it goes with its hold either way.
        EXPECT_FALSE(kept.find("key-a"));
        EXPECT_TRUE(std::filesystem::is_empty(keep()));
        EXPECT_EQ(std::filesystem::exists(fs_.path("zone/a")), givenBack);
        std::filesystem::remove(fs_.path("zone/a"));
    }
    // Still protected and given its name back: kept after its hold.
    auto b = fileIn(fs_, "zone", "b");
    kept.keep(b.folder.get(), "b", b.st, "key-b", fs_.path("zone/b"));
    kept.hold("key-b");
    kept.release("key-b");
    EXPECT_TRUE(kept.find("key-b"));
    EXPECT_TRUE(logged.lines.empty());
}

// A removal's undo gives the file its name back, and a tool moves another file over that name
// before the watch reads the move: the removal's hold going leaves the link, for the move's
// undo to give the file back, and hands it to the watch; the user's own such move (nothing
// holds the link once it is read) lets it go at the watch's second look.
TEST_F(KeptLinksTest, ALastNameTakenJustAfterAnUndoKeepsItsLinkForThatChangesUndo) {
    Logged logged;
    KeptLinks kept(logged.log());
    int woken = 0;
    kept.onToLook([&] { ++woken; });
    auto a = fileIn(fs_, "zone", "a");
    kept.keep(a.folder.get(), "a", a.st, "key-a", fs_.path("zone/a"));
    kept.hold("key-a");  // the removal's undo
    ASSERT_EQ(::unlink(fs_.path("zone/a").c_str()), 0);
    auto found = kept.find("key-a");
    ASSERT_TRUE(found);
    ASSERT_EQ(::linkat(found->folder->get(), found->name.c_str(), a.folder.get(), "a", 0), 0);  // undone
    std::ofstream(fs_.path("x")) << "mine";
    ASSERT_EQ(std::rename(fs_.path("x").c_str(), fs_.path("zone/a").c_str()), 0);  // not read yet
    kept.release("key-a");
    EXPECT_TRUE(kept.find("key-a")) << "the file went with the removal's hold";
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(kept.takeToLook(), std::vector<std::string>{"key-a"});
    EXPECT_TRUE(kept.takeToLook().empty());
    EXPECT_EQ(kept.lostAt(fs_.path("zone/a")), "key-a") << "the move's undo finds it";

    EXPECT_EQ(kept.check("key-a"), KeptLinks::Look::again);
    EXPECT_EQ(kept.check("key-a"), KeptLinks::Look::dropped);
    EXPECT_TRUE(std::filesystem::is_empty(keep()));
    kept.onToLook({});
    EXPECT_TRUE(logged.lines.empty());
}

// One instance per keep folder: another does not use it (nor sweep it) while the first
// lives; stopping empties it, and what a run that ended without stopping left is removed
// by the next run.
TEST_F(KeptLinksTest, AKeepFolderIsOneInstancesAndNothingOutlivesIt) {
    auto a = fileIn(fs_, "zone", "a");
    auto b = fileIn(fs_, "zone", "b");
    const std::string gate = fs_.path("gate");
    Logged firstLogged;
    auto first = std::make_unique<KeptLinks>(firstLogged.log(), gate);
    first->keep(a.folder.get(), "a", a.st, "key-a", fs_.path("zone/a"));
    ASSERT_TRUE(first->find("key-a"));

    Logged logged;
    KeptLinks second(logged.log(), gate);
    second.reconcile({fs_.root()});
    second.keep(b.folder.get(), "b", b.st, "key-b", fs_.path("zone/b"));
    EXPECT_FALSE(second.find("key-b"));
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_TRUE(logged.fields[0].holds({{"event", "kept-links-unavailable"}, {"cause", "other-instance"}}))
        << logged.lines[0];
    second.sweep([](const std::string&) { return false; });
    second.clear();
    EXPECT_TRUE(first->find("key-a"));
    EXPECT_FALSE(std::filesystem::is_empty(keep()));

    first->clear();
    EXPECT_TRUE(std::filesystem::is_empty(keep()));
    struct stat st {};
    ASSERT_EQ(::stat(fs_.path("zone/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);

    // Ended without stopping (killed): its links stay until the next run empties the folder,
    // at start-up when told that filesystem, else when it first takes the folder.
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at start-up" : "at first use");
        first = std::make_unique<KeptLinks>(firstLogged.log(), gate);
        first->keep(a.folder.get(), "a", a.st, "key-a", fs_.path("zone/a"));
        first.reset();
        ASSERT_FALSE(std::filesystem::is_empty(keep()));
        Logged nextLogged;
        KeptLinks next(nextLogged.log(), gate);
        if (atStart) {
            next.reconcile({fs_.root()});
            EXPECT_TRUE(std::filesystem::is_empty(keep()));
        }
        next.keep(b.folder.get(), "b", b.st, "key-b", fs_.path("zone/b"));
        EXPECT_TRUE(next.find("key-b")) << "the folder is free once emptied";
        const auto left = std::distance(std::filesystem::directory_iterator(keep()), {});
        EXPECT_EQ(left, 1) << "only the new run's link";
        EXPECT_EQ(std::ranges::count_if(nextLogged.fields,
                                        [](const LogFields& f) { return f.holds({{"event", "kept-links-cleared"}}); }),
                  1);
        next.clear();
    }

    // Another instance's start-up holds the folder a moment while it empties it: an instance
    // wanting it then waits for that moment's end, however long it lasts.
    Logged waitedLogged;
    KeptLinks waited(waitedLogged.log(), gate);
    Fd sweeping(::open(gate.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(sweeping.get(), LOCK_SH), 0);
    Fd held(::open(keep().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    std::thread sweeper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // longer than any fixed wait
        held.reset();
        sweeping.reset();
    });
    waited.keep(b.folder.get(), "b", b.st, "key-b", fs_.path("zone/b"));
    sweeper.join();
    EXPECT_TRUE(waited.find("key-b"));
    EXPECT_TRUE(waitedLogged.lines.empty()) << waitedLogged.lines.front();
    waited.clear();
}

// A file made where it should not be is removed from the keep folder, where no step shows
// in the user's folder but the name going; what is not that file is put back.
TEST_F(KeptLinksTest, AFileIsRemovedAsideOnlyWhenItIsTheOneNamed) {
    Logged logged;
    KeptLinks kept(logged.log());
    auto made = fileIn(fs_, "zone", "made");
    auto handle = handleAt(made.folder.get(), "made");
    ASSERT_TRUE(handle);
    fs_.folder("zone/full/x");
    auto full = handleAt(made.folder.get(), "full");
    ASSERT_TRUE(full);

    struct Case {
        const char* name;
        std::string handle;
        bool folder;
        const char* said;
        bool stays;
    };
    const Case cases[] = {
        {"full", *full, true, "dossier non vide", true},
        {"made", *full, false, "fichier remplacé entre-temps", true},
        {"made", *handle, false, "", false},
        {"gone", *handle, false, "No such file or directory", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.said);
        auto why = kept.removeAside(made.folder.get(), c.name, c.handle, c.folder);
        ASSERT_TRUE(why);
        EXPECT_EQ(*why, c.said);
        EXPECT_EQ(std::filesystem::exists(fs_.path(std::string("zone/") + c.name)), c.stays);
        EXPECT_TRUE(std::filesystem::is_empty(keep()));
    }
    EXPECT_TRUE(std::filesystem::exists(fs_.path("zone/full/x")));
}

TEST_F(KeptLinksTest, AFolderNotRootsAloneIsNeverUsedAndSaidOnce) {
    for (const bool symlink : {true, false}) {
        SCOPED_TRACE(symlink ? "a link in its place" : "the user's folder");
        std::filesystem::remove_all(keep());
        const std::string elsewhere = fs_.folder("elsewhere");
        if (symlink) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), keep().c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(keep().c_str(), 0700), 0);
            ASSERT_EQ(::chown(keep().c_str(), 4242, 4242), 0);
        }
        Logged logged;
        KeptLinks kept(logged.log());
        auto a = fileIn(fs_, "zone", "a");
        kept.keep(a.folder.get(), "a", a.st, "key-a", fs_.path("zone/a"));
        kept.keep(a.folder.get(), "a", a.st, "key-c", fs_.path("zone/a"));
        EXPECT_FALSE(kept.find("key-a"));
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        EXPECT_TRUE(symlink || std::filesystem::is_empty(keep()));
        EXPECT_EQ(logged.lines.size(), 1u);
    }
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A tool removes a protected file and makes another at its name; the removal is refused
// before the creation is even read. The file is never lost: given its name back once the
// creation is undone, or beside the name when what took it stays.
TEST_F(KeptLinksTest, ARefusedRemovalWhoseNameWasTakenNeverLosesItsFile) {
    EXPECT_EQ(PendingUndos::besideName("doc.txt", 1), "doc (rendu par Quorrin).txt");
    EXPECT_EQ(PendingUndos::besideName(".bashrc", 1), ".bashrc (rendu par Quorrin)");
    EXPECT_EQ(PendingUndos::besideName("id_rsa", 3), "id_rsa (rendu par Quorrin 3)");
    // A name at the longest a folder takes: shortened before its mark, no character cut.
    std::string longName;
    for (int i = 0; i < 126; ++i) longName += "\u00e9";  // two bytes each
    const std::string beside = PendingUndos::besideName(longName + ".txt", 1);
    EXPECT_LE(beside.size(), 255u);
    EXPECT_TRUE(beside.ends_with(" (rendu par Quorrin).txt")) << beside;
    EXPECT_EQ((beside.size() - std::string(" (rendu par Quorrin).txt").size()) % 2, 0u) << "a character cut in two";

    // What becomes of what took the name: refused too (its undo gives the name back), left
    // as it is, or removed by someone else before the retry (the name is free again).
    enum class Taker { refused, stays, goneMeanwhile };
    for (const Taker taker : {Taker::refused, Taker::stays, Taker::goneMeanwhile}) {
        const bool creationUndone = taker == Taker::refused;
        SCOPED_TRACE(creationUndone ? "the creation is refused too"
                     : taker == Taker::stays ? "what took the name stays"
                                             : "what took the name goes before the retry");
        Logged logged;
        auto kept = std::make_shared<KeptLinks>(logged.log());
        auto doc = fileIn(fs_, "zone", "doc");
        const std::string key = std::string(8, 'f') + *handleAt(doc.folder.get(), "doc");
        kept->keep(doc.folder.get(), "doc", doc.st, key, fs_.path("zone/doc"));
        auto folder = std::make_shared<Fd>(::open(fs_.path("zone").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

        PendingUndos undos(nullptr, logged.undoLog());
        Undo removal;
        removal.kind = Undo::Kind::unlink;
        removal.key = key;
        removal.to = folder;
        removal.toName = "doc";
        removal.kept = kept;
        const auto now = std::chrono::steady_clock::now();
        undos.add(1, removal, now + std::chrono::seconds(30));
        ::unlink(fs_.path("zone/doc").c_str());
        std::ofstream(fs_.path("zone/doc")) << "evil";
        ASSERT_TRUE(undos.settle(1, refused, logged.undoLog()));
        EXPECT_EQ(contentOf(fs_.path("zone/doc")), "evil");
        EXPECT_TRUE(kept->find(key)) << "its link waits with it";
        EXPECT_FALSE(undos.takenDue(now));

        // The creation, read only now, knows the name was the removed file's.
        if (creationUndone) {
            Undo made;
            made.kind = Undo::Kind::create;
            made.key = std::string(8, 'f') + *handleAt(folder->get(), "doc");
            made.to = folder;
            made.toName = "doc";
            made.overKey = *kept->lostAt(fs_.path("zone/doc"));
            made.kept = kept;
            undos.add(2, made, now + std::chrono::seconds(30));
        }
        if (taker == Taker::goneMeanwhile) ::unlink(fs_.path("zone/doc").c_str());
        const auto later = std::chrono::steady_clock::now() + PendingUndos::takenWait + std::chrono::milliseconds(1);
        EXPECT_TRUE(undos.takenDue(later));
        undos.retryTaken(later);
        if (creationUndone) {
            EXPECT_EQ(contentOf(fs_.path("zone/doc")), "evil") << "it waits for the creation's answer";
            ASSERT_TRUE(undos.settle(2, refused, logged.undoLog()));
            EXPECT_EQ(contentOf(fs_.path("zone/doc")), "doc");
            EXPECT_FALSE(undos.nextDeadline()) << "the removal is settled with the creation's undo";
            // The user moves the file on before the removal's retry was due: it keeps that
            // one name, and none comes back.
            std::filesystem::rename(fs_.path("zone/doc"), fs_.path("zone/mine"));
            undos.retryTaken(later + PendingUndos::takenWait * 2);
            EXPECT_FALSE(std::filesystem::exists(fs_.path("zone/doc")));
            EXPECT_EQ(contentOf(fs_.path("zone/mine")), "doc");
            EXPECT_FALSE(std::filesystem::exists(fs_.path("zone/doc (rendu par Quorrin)")));
        } else if (taker == Taker::goneMeanwhile) {
            EXPECT_EQ(contentOf(fs_.path("zone/doc")), "doc");
            EXPECT_FALSE(std::filesystem::exists(fs_.path("zone/doc (rendu par Quorrin)")));
        } else {
            EXPECT_EQ(contentOf(fs_.path("zone/doc")), "evil");
            EXPECT_EQ(contentOf(fs_.path("zone/doc (rendu par Quorrin)")), "doc");
        }
        EXPECT_FALSE(undos.nextDeadline());
        ASSERT_FALSE(logged.fields.empty());
        EXPECT_TRUE(logged.fields.back().holds({{"event", "change-refused"},
                                                {"change", "unlink"},
                                                {"outcome", taker == Taker::stays ? "undone-beside" : "undone"}}))
            << logged.lines.back();
        undos.clear();
        kept->clear();
        std::filesystem::remove_all(fs_.path("zone"));
    }

    // The name given back to the very file before the undo (its owner's program put it back
    // from another name it has, as the daemon does its journal): undone at once, no copy
    // beside it, nothing waiting for the name.
    Logged logged;
    auto kept = std::make_shared<KeptLinks>(logged.log());
    auto doc = fileIn(fs_, "zone", "doc");
    const std::string key = std::string(8, 'f') + *handleAt(doc.folder.get(), "doc");
    kept->keep(doc.folder.get(), "doc", doc.st, key, fs_.path("zone/doc"));
    PendingUndos undos(nullptr, logged.undoLog());
    Undo removal;
    removal.kind = Undo::Kind::unlink;
    removal.key = key;
    removal.to = std::make_shared<Fd>(::open(fs_.path("zone").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    removal.toName = "doc";
    removal.kept = kept;
    undos.add(1, removal, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    const auto link = kept->find(key);
    ASSERT_TRUE(link);
    ::unlink(fs_.path("zone/doc").c_str());
    ASSERT_EQ(::linkat(link->folder->get(), link->name.c_str(), AT_FDCWD, fs_.path("zone/doc").c_str(), 0), 0)
        << std::strerror(errno);
    ASSERT_TRUE(undos.settle(1, refused, logged.undoLog()));
    EXPECT_FALSE(undos.nextDeadline()) << "nothing waits for the name";
    EXPECT_EQ(contentOf(fs_.path("zone/doc")), "doc");
    EXPECT_FALSE(std::filesystem::exists(fs_.path("zone/doc (rendu par Quorrin)")));
    ASSERT_FALSE(logged.fields.empty());
    EXPECT_TRUE(logged.fields.back().holds({{"event", "change-refused"}, {"change", "unlink"}, {"outcome", "undone"}}))
        << logged.lines.back();
    undos.clear();
    kept->clear();
}

// What a settled change says of itself is what became of it: a refused removal given back
// from its kept link is undone; one nothing was kept of (a file the watch never knew, a
// folder), or a creation whose file went meanwhile, is refused but not undone, and nothing
// appears at its name; an allowed one is nobody's undo. While waiting, a change holds its
// `waiting` token; settled either way, the token goes.
TEST_F(KeptLinksTest, ASettledChangeSaysWhetherItWasUndone) {
    struct Case {
        const char* name;
        Undo::Kind kind;
        bool keptLink;       // the file has a link kept
        const char* beyond;  // why nothing can be put back, or nullptr
        bool refusedAnswer;
        bool notUndone;      // what settle says
        bool folderGone = false;  // its folder removed before the answer
    };
    const Case cases[] = {
        {"a known file removed", Undo::Kind::unlink, true, nullptr, true, false},
        {"a file removed before it was known", Undo::Kind::unlink, false, "fichier pas encore suivi", true, true},
        {"a folder removed", Undo::Kind::unlink, false, "dossier, rien ne le rend", true, true},
        {"a removal allowed", Undo::Kind::unlink, false, "fichier pas encore suivi", false, false},
        {"a creation whose file went", Undo::Kind::create, false, nullptr, true, true},
        {"a known file removed, its folder gone before the answer", Undo::Kind::unlink, true, nullptr, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logged logged;
        auto kept = std::make_shared<KeptLinks>(logged.log());
        auto doc = fileIn(fs_, "zone", "doc");
        const std::string key = std::string(8, 'f') + *handleAt(doc.folder.get(), "doc");
        if (c.keptLink) kept->keep(doc.folder.get(), "doc", doc.st, key, fs_.path("zone/doc"));
        ::unlink(fs_.path("zone/doc").c_str());
        Undo u;
        u.kind = c.kind;
        u.key = key;
        u.to = std::make_shared<Fd>(::open(fs_.path("zone").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        u.toName = "doc";
        if (c.keptLink) u.kept = kept;
        if (c.beyond) u.beyond = c.beyond;
        auto token = std::make_shared<int>(0);
        u.waiting = token;
        std::weak_ptr<int> held = token;
        token.reset();

        PendingUndos undos(nullptr, logged.undoLog());
        undos.add(1, std::move(u), std::chrono::steady_clock::now() + std::chrono::seconds(30));
        EXPECT_FALSE(held.expired()) << "held while it waits";
        if (c.folderGone) {
            ASSERT_EQ(::rmdir(fs_.path("zone").c_str()), 0) << std::strerror(errno);
        }
        bool notUndone = !c.notUndone;
        ASSERT_TRUE(undos.settle(1, c.refusedAnswer ? refused : Answer::of(AnswerReason::answeredOnce),
                                 logged.undoLog(), &notUndone));
        EXPECT_EQ(notUndone, c.notUndone);
        EXPECT_TRUE(held.expired()) << "the token goes once settled";
        EXPECT_EQ(std::filesystem::exists(fs_.path("zone/doc")), c.refusedAnswer && !c.notUndone);
        if (c.refusedAnswer) {
            EXPECT_EQ(logged.with({{"event", "change-refused"}, {"outcome", c.notUndone ? "not-undone" : "undone"}}), 1u)
                << ::testing::PrintToString(logged.lines);
        }
        undos.clear();
        kept->clear();
        std::filesystem::remove_all(fs_.path("zone"));
    }
}

// A chain of renames of a protected file (`mv zone/doc a && mv a b`), each refused and undone
// in either order, and with the file moved on between the look and the move: the file ends
// at its own name, whether it is found by its handle or given its name from its kept link.
TEST_F(KeptLinksTest, AChainOfRefusedRenamesEndsWithTheFileAtItsName) {
    struct Case {
        bool withKeptLink;
        bool laterFirst;  // the second rename's undo is answered first
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.withKeptLink ? "kept link" : "no kept link") +
                     (c.laterFirst ? ", later undo first" : ", in order"));
        Logged logged;
        auto kept = std::make_shared<KeptLinks>(logged.log());
        auto doc = fileIn(fs_, "zone", "doc");
        fs_.folder("home");
        const std::string key = std::string(8, 'f') + *handleAt(doc.folder.get(), "doc");
        if (c.withKeptLink) kept->keep(doc.folder.get(), "doc", doc.st, key, fs_.path("zone/doc"));
        auto folder = [&](const char* name) {
            return std::make_shared<Fd>(::open(fs_.path(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        };
        auto mount = std::make_shared<Fd>(::open(fs_.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto rename = [&](std::shared_ptr<Fd> from, const char* fromName, std::shared_ptr<Fd> to, const char* toName) {
            Undo u;
            u.kind = Undo::Kind::rename;
            u.mount = mount;
            u.key = key;
            u.from = std::move(from);
            u.fromName = fromName;
            u.to = std::move(to);
            u.toName = toName;
            u.kept = c.withKeptLink ? kept : nullptr;
            return u;
        };
        PendingUndos undos(nullptr, logged.undoLog());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        ASSERT_EQ(std::rename(fs_.path("zone/doc").c_str(), fs_.path("home/a").c_str()), 0);
        undos.add(1, rename(folder("zone"), "doc", folder("home"), "a"), deadline);
        ASSERT_EQ(std::rename(fs_.path("home/a").c_str(), fs_.path("home/b").c_str()), 0);
        undos.add(2, rename(folder("home"), "a", folder("home"), "b"), deadline);
        for (std::uint64_t id : c.laterFirst ? std::vector<std::uint64_t>{2, 1} : std::vector<std::uint64_t>{1, 2})
            ASSERT_TRUE(undos.settle(id, refused, logged.undoLog()));

        struct stat st {};
        ASSERT_EQ(::stat(fs_.path("zone/doc").c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, doc.st.st_ino);
        EXPECT_EQ(contentOf(fs_.path("zone/doc")), "doc");
        // Given back from its kept link while at "b", the file keeps no name there.
        EXPECT_FALSE(std::filesystem::exists(fs_.path("home/a")));
        EXPECT_FALSE(std::filesystem::exists(fs_.path("home/b")));
        EXPECT_EQ(st.st_nlink, c.withKeptLink ? 2u : 1u);
        // Every outcome said is an undo done.
        EXPECT_GE(logged.with({{"event", "change-refused"}, {"change", "rename"}, {"outcome", "undone"}}), 1u)
            << testing::PrintToString(logged.lines);
        EXPECT_EQ(logged.with({{"event", "change-refused"}, {"outcome", "not-undone"}}), 0u)
            << testing::PrintToString(logged.lines);
        undos.clear();
        kept->clear();
        std::filesystem::remove_all(fs_.path("zone"));
        std::filesystem::remove_all(fs_.path("home"));
    }
}

// A file moved over a protected one, then a new file made at its old name: the refused move
// gives both back, the moved file beside its taken name and the protected file at its own,
// even when the tool gave the protected file a second name elsewhere first.
TEST_F(KeptLinksTest, UndoingAMoveOverAProtectedFileGivesBothFilesBack) {
    for (const bool secondName : {false, true}) {
        SCOPED_TRACE(secondName ? "second name elsewhere" : "no other name");
        Logged logged;
        auto kept = std::make_shared<KeptLinks>(logged.log());
        auto secret = fileIn(fs_, "zone", "secret.txt");
        auto user = fileIn(fs_, "home", "userfile");
        const std::string secretKey = std::string(8, 'f') + *handleAt(secret.folder.get(), "secret.txt");
        const std::string userKey = std::string(8, 'f') + *handleAt(user.folder.get(), "userfile");
        kept->keep(secret.folder.get(), "secret.txt", secret.st, secretKey, fs_.path("zone/secret.txt"));
        if (secondName) {
            ASSERT_EQ(::link(fs_.path("zone/secret.txt").c_str(), fs_.path("home/copy").c_str()), 0);
        }
        ASSERT_EQ(std::rename(fs_.path("home/userfile").c_str(), fs_.path("zone/secret.txt").c_str()), 0);
        std::ofstream(fs_.path("home/userfile")) << "new";
        const auto lost = kept->lostAt(fs_.path("zone/secret.txt"));
        ASSERT_TRUE(lost);
        EXPECT_EQ(*lost, secretKey);

        Undo u;
        u.kind = Undo::Kind::rename;
        u.mount = std::make_shared<Fd>(::open(fs_.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        u.key = userKey;
        u.from = std::make_shared<Fd>(::open(fs_.path("home").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        u.fromName = "userfile";
        u.to = std::make_shared<Fd>(::open(fs_.path("zone").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        u.toName = "secret.txt";
        u.overKey = *lost;
        u.kept = kept;
        PendingUndos undos(nullptr, logged.undoLog());
        undos.add(1, u, std::chrono::steady_clock::now() + std::chrono::seconds(30));
        ASSERT_TRUE(undos.settle(1, refused, logged.undoLog()));

        EXPECT_EQ(contentOf(fs_.path("zone/secret.txt")), "secret.txt");
        EXPECT_EQ(contentOf(fs_.path("home/userfile")), "new");
        EXPECT_EQ(contentOf(fs_.path("home/userfile (rendu par Quorrin)")), "userfile");
        ASSERT_FALSE(logged.fields.empty());
        EXPECT_TRUE(logged.fields.back().holds(
            {{"event", "change-refused"}, {"outcome", "undone-beside"}, {"name", "userfile (rendu par Quorrin)"}}))
            << logged.lines.back();
        struct stat st {};
        ASSERT_EQ(::stat(fs_.path("zone/secret.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, secret.st.st_ino);
        undos.clear();
        kept->clear();
        std::filesystem::remove_all(fs_.path("zone"));
        std::filesystem::remove_all(fs_.path("home"));
    }
}

// A run killed while changes waited for a question leaves them in its ledger and its kept
// links in the keep folder: the next run undoes each (a removal given back from the link that
// run kept, a rename moved back, a creation removed) before anything else empties that
// folder, and hands their notes on to be journaled (one whose file nothing was kept of says
// its change stays done); what that run kept for anything else goes as before. Started again with the same ledger (killed before its rewrite), it finds
// them undone and changes nothing.
TEST_F(KeptLinksTest, ChangesAKilledRunLeftWaitingForAQuestionAreUndoneByTheNext) {
    Logged logged;
    auto root = std::make_shared<Fd>(::open(fs_.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto fsid = fsidOf(root->get());
    ASSERT_TRUE(fsid);
    auto removed = fileIn(fs_, "zone", "removed");
    auto renamed = fileIn(fs_, "zone", "renamed");
    auto other = fileIn(fs_, "zone", "other");
    auto unjudged = fileIn(fs_, "zone", "unjudged");
    std::ofstream(fs_.path("zone/made")) << "made";
    std::ofstream(fs_.path("zone/gone")) << "gone";
    auto zone = std::make_shared<Fd>(::open(fs_.path("zone").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto keyOf = [&](const char* name) { return keyAt(zone->get(), name, *fsid).value_or(""); };
    const std::string removedKey = keyOf("removed"), renamedKey = keyOf("renamed"), otherKey = keyOf("other"),
                      madeKey = keyOf("made"), goneKey = keyOf("gone"), unjudgedKey = keyOf("unjudged");
    ASSERT_FALSE(removedKey.empty() || renamedKey.empty() || otherKey.empty() || madeKey.empty() || goneKey.empty() ||
                 unjudgedKey.empty());

    auto ledger = HeldLedger::make();
    ASSERT_TRUE(ledger);
    {
        auto kept = std::make_shared<KeptLinks>(logged.log());
        kept->keep(removed.folder.get(), "removed", removed.st, removedKey, fs_.path("zone/removed"));
        kept->keep(renamed.folder.get(), "renamed", renamed.st, renamedKey, fs_.path("zone/renamed"));
        kept->keep(other.folder.get(), "other", other.st, otherKey, fs_.path("zone/other"));
        kept->keep(unjudged.folder.get(), "unjudged", unjudged.st, unjudgedKey, fs_.path("zone/unjudged"));
        PendingUndos undos(nullptr, logged.undoLog());
        undos.keepLedger(HeldLedger(Fd(::dup(ledger.fd()))));
        const auto undo = [&](Undo::Kind kind, const std::string& key, const char* from, const char* to) {
            Undo u;
            u.kind = kind;
            u.mount = root;
            u.key = key;
            if (from) {
                u.from = zone;
                u.fromName = from;
            }
            u.to = zone;
            u.toName = to;
            u.kept = kept;
            return u;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        undos.add(1, undo(Undo::Kind::unlink, removedKey, nullptr, "removed"), until);
        undos.add(2, undo(Undo::Kind::rename, renamedKey, "renamed", "away"), until);
        undos.add(3, undo(Undo::Kind::create, madeKey, nullptr, "made"), until);
        undos.add(4, undo(Undo::Kind::unlink, otherKey, nullptr, "other"), until);
        undos.add(5, undo(Undo::Kind::unlink, goneKey, nullptr, "gone"), until);
        // A removal is written down as it is told, before any judgement.
        EXPECT_EQ(HeldLedger::read(ledger.fd()).size(), 3u);
        undos.add(6, undo(Undo::Kind::unlink, unjudgedKey, nullptr, "unjudged"), until);
        ASSERT_EQ(::unlink(fs_.path("zone/unjudged").c_str()), 0);
        ASSERT_EQ(::unlink(fs_.path("zone/removed").c_str()), 0);
        ASSERT_EQ(::unlink(fs_.path("zone/gone").c_str()), 0);
        ASSERT_EQ(std::rename(fs_.path("zone/renamed").c_str(), fs_.path("zone/away").c_str()), 0);
        for (std::uint64_t id : {1, 2, 3, 4, 5}) EXPECT_TRUE(undos.note(id, "note " + std::to_string(id)));
        EXPECT_FALSE(undos.note(9, "not waiting"));
        EXPECT_EQ(HeldLedger::read(ledger.fd()).size(), 6u);
        // Answered in time (allowed): out of the ledger.
        ASSERT_TRUE(undos.settle(4, Answer::of(AnswerReason::answeredOnce), logged.undoLog()));
        EXPECT_EQ(HeldLedger::read(ledger.fd()).size(), 5u);
        // Killed here, the removal of "unjudged" not judged yet: nothing settled nor cleared,
        // the links left where they are.
    }
    ASSERT_EQ(::unlink(fs_.path("zone/other").c_str()), 0);

    auto entries = HeldLedger::read(ledger.fd());
    entries.push_back({{}, -1, "unreadable", "rename 0 zz"});
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto kept = std::make_shared<KeptLinks>(logged.log());
        const auto notes = PendingUndos::undoLeftByEarlierInstance(entries, kept, logged.undoLog());
        std::vector<std::string> said;
        for (const auto& left : notes) said.push_back(left.note + (left.notUndone ? " (stays done)" : ""));
        EXPECT_EQ(said, (std::vector<std::string>{"note 1", "note 2", "note 3", "note 5 (stays done)", ""}));
        EXPECT_EQ(contentOf(fs_.path("zone/removed")), "removed");
        EXPECT_EQ(contentOf(fs_.path("zone/unjudged")), "unjudged") << "a removal nobody judged is given back";
        EXPECT_EQ(contentOf(fs_.path("zone/renamed")), "renamed");
        EXPECT_FALSE(std::filesystem::exists(fs_.path("zone/away")));
        EXPECT_FALSE(std::filesystem::exists(fs_.path("zone/made")));
        EXPECT_FALSE(std::filesystem::exists(fs_.path("zone/other"))) << "its removal was allowed";
        EXPECT_FALSE(std::filesystem::exists(keep() + "/" + lowerHex(otherKey))) << "another file's link stayed";
        std::size_t inZone = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fs_.path("zone"))) ++inZone;
        EXPECT_EQ(inZone, 3u) << "a copy was given back beside";
        EXPECT_EQ(logged.with({{"event", "left-changes-unreadable"}, {"count", "1"}}), static_cast<std::size_t>(start));
        kept->clear();
    }
    EXPECT_EQ(logged.with({{"event", "change-refused"}, {"outcome", "undone"}}), 4u) << ::testing::PrintToString(logged.lines);
}

}  // namespace
}  // namespace quorrin::es::kernel

// Where the programs keep a user's files (Paths), and the one-time move from the places
// they used before (PlacesMove).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/LinkedFolder.hpp"
#include "platform/core/PlacesMove.hpp"
#include "platform/core/Paths.hpp"
#include "tests/platform/core/TempFolder.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Stands in for the environment, so layouts can be tested without changing the real one. The
// function owns the map; the pointers it returns stay valid as long as that function object lives.
// An absent name gives null, as getenv does, while an empty value gives an empty string.
Paths::Layout::Variable variables(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    };
}

TEST(Paths, TheXDGLayoutTakesAbsoluteVariablesAndIgnoresTheOthers) {
    const auto defaults = Paths::Layout::xdg("/home/u", variables({}));
    EXPECT_EQ(defaults.settings, "/home/u/.config/quorrin");
    EXPECT_EQ(defaults.preferences, "/home/u/.config/quorrin");
    EXPECT_EQ(defaults.data, "/home/u/.local/share/quorrin");
    EXPECT_EQ(defaults.logs, "/home/u/.local/state/quorrin");
    EXPECT_EQ(defaults.cache, "/home/u/.cache/quorrin");

    // Relative or empty values are ignored, as the XDG base-directory rules say.
    EXPECT_EQ(Paths::Layout::xdg("/home/u", variables({{"XDG_CONFIG_HOME", "rel/conf"},
                                                        {"XDG_DATA_HOME", ""},
                                                        {"XDG_STATE_HOME", "~/state"},
                                                        {"XDG_CACHE_HOME", "./c"}})),
              defaults);

    const auto set = Paths::Layout::xdg("/home/u", variables({{"XDG_CONFIG_HOME", "/c"},
                                                               {"XDG_DATA_HOME", "/d"},
                                                               {"XDG_STATE_HOME", "/s"},
                                                               {"XDG_CACHE_HOME", "/k"}}));
    EXPECT_EQ(set.settings, "/c/quorrin");
    EXPECT_EQ(set.data, "/d/quorrin");
    EXPECT_EQ(set.logs, "/s/quorrin");
    EXPECT_EQ(set.cache, "/k/quorrin");

    // Without a home there is nothing to build on: the layout stays empty, where joining the parts
    // anyway would give folders at the root such as "/.config/quorrin".
    EXPECT_EQ(Paths::Layout::xdg("", variables({})), Paths::Layout{});
    const auto library = Paths::Layout::library("/Users/u");
    EXPECT_EQ(library.settings, "/Users/u/Library/Application Support/Quorrin");
    // This layout keeps settings and data in one folder, which the XDG layout splits; the move
    // below has to sort the files between the two.
    EXPECT_EQ(library.data, library.settings);
    EXPECT_EQ(library.preferences, "/Users/u/Library/Preferences");
    EXPECT_EQ(library.logs, "/Users/u/Library/Logs/Quorrin");
}

TEST(Paths, AHandedLayoutIsTheOneInForce) {
    const auto scratch = Paths::Layout::library("/scratch/home");
    // The layout handed over holds for the whole process, so it must be withdrawn below or later
    // tests would work with the scratch folders.
    Paths::use(scratch);
    EXPECT_EQ(Paths::settingsFolder(), scratch.settings);
    EXPECT_EQ(Paths::logsFolder(), scratch.logs);
    EXPECT_EQ(Paths::layoutFor("/scratch/home"), scratch);
    // Another home does not get the handed layout but one of its own; rfind from position 0 is a
    // test of the prefix.
    EXPECT_EQ(Paths::layoutFor("/other").settings.rfind("/other/", 0), 0u);
    Paths::use(std::nullopt);
    EXPECT_EQ(Paths::layout(), Paths::Layout::xdg(Paths::home()));
}

// Both layouts lie in the same temporary home, so a test can write files at the old places, run
// the move and look at the whole tree.
class PlacesMoveTest : public ::testing::Test {
protected:
    std::string home() const { return home_.path(); }
    Paths::Layout from() const { return Paths::Layout::library(home()); }
    // No variables are passed, so XDG settings of the machine running the tests do not shift the
    // new places.
    Paths::Layout to() const { return Paths::Layout::xdg(home(), variables({})); }
    std::string read(const std::string& path) const { return TempFolder::readText(path); }
    void write(const std::string& path, const std::string& text) const { TempFolder::writeText(path, text); }
    // Every path below the home folder, links not followed.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(home()); it != fs::recursive_directory_iterator(); ++it)
            out.push_back(fs::relative(it->path(), home()).string());
        // The order in which a folder is listed is not defined; sorting lets the result of two
        // calls be compared. Paths alone are listed, not contents.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Each file holds a text of its own, so a read at the new place tells which file arrived.
    // Seven of the eight belong to the programs; com.other.app.json is there to be left alone.
    void writeOldLayout() const {
        const auto old = from();
        write(old.settings + "/protection.json", "P");
        write(old.settings + "/sensitive-zones.json", "Z");
        write(old.settings + "/rules.json", "R");
        write(old.settings + "/events.jsonl", "E");
        write(old.settings + "/alert-history.json", "H");
        write(old.preferences + "/fr.quorrin.app.json", "D");
        write(old.preferences + "/com.other.app.json", "other");
        write(old.logs + "/QuorrinDaemon.log.jsonl", "L");
    }

    TempFolder home_;
};

TEST_F(PlacesMoveTest, AFreshHomeGetsNothingAtAll) {
    const auto report = PlacesMove::run(from(), to());
    EXPECT_TRUE(report.nothingDone());
    // An empty tree means that not even the new folders were made: they come into being when there
    // is something to put in them.
    EXPECT_TRUE(tree().empty());
}

TEST_F(PlacesMoveTest, TheOldLayoutMovesWholeOnceAndASecondRunChangesNothing) {
    writeOldLayout();
    const auto report = PlacesMove::run(from(), to());
    EXPECT_EQ(report.moved.size(), 7u);
    EXPECT_TRUE(report.problems.empty());
    const auto xdg = to();
    EXPECT_EQ(read(xdg.settings + "/protection.json"), "P");
    EXPECT_EQ(read(xdg.settings + "/sensitive-zones.json"), "Z");
    EXPECT_EQ(read(xdg.settings + "/rules.json"), "R");
    EXPECT_EQ(read(xdg.preferences + "/fr.quorrin.app.json"), "D");
    // The history files lay beside the settings before and now go to the data folder, while the
    // rules and protection files go to the settings folder.
    EXPECT_EQ(read(xdg.data + "/events.jsonl"), "E");
    EXPECT_EQ(read(xdg.data + "/alert-history.json"), "H");
    EXPECT_EQ(read(xdg.logs + "/QuorrinDaemon.log.jsonl"), "L");
    // Another program's preferences stay, and with them the folders that hold them.
    EXPECT_EQ(read(home() + "/Library/Preferences/com.other.app.json"), "other");
    // Folders emptied by the move are removed upwards: first the programs' own, then the parents
    // that hold nothing more.
    EXPECT_FALSE(fs::exists(home() + "/Library/Application Support"));
    EXPECT_FALSE(fs::exists(home() + "/Library/Logs"));

    const auto before = tree();
    EXPECT_TRUE(PlacesMove::run(from(), to()).nothingDone());
    EXPECT_EQ(tree(), before);

    // Once the last old file is gone, ~/Library goes with its empty folders.
    fs::remove(home() + "/Library/Preferences/com.other.app.json");
    // There is no file left to move here, so the cleaning of empty folders has to happen in a run
    // that moves nothing as well.
    PlacesMove::run(from(), to());
    EXPECT_FALSE(fs::exists(home() + "/Library"));
}

TEST_F(PlacesMoveTest, AnInterruptedMoveEndsTheSameWithNothingTwice) {
    writeOldLayout();
    const auto xdg = to();
    // An earlier run got as far as one file moved and another copied, not yet removed.
    write(xdg.settings + "/protection.json", "P");
    fs::remove(from().settings + "/protection.json");
    // The same text now stands at both places, as after a copy whose original was not yet removed.
    // The move has to recognise this by the contents and drop the old file, not treat it as a
    // clash of names.
    write(xdg.data + "/events.jsonl", "E");
    const auto report = PlacesMove::run(from(), to());
    EXPECT_TRUE(report.setAside.empty());
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(read(xdg.data + "/events.jsonl"), "E");
    // The folder can be gone only if the old events.jsonl was removed too, so the duplicate was
    // cleared away.
    EXPECT_FALSE(fs::exists(from().settings));
    EXPECT_FALSE(fs::exists(xdg.data + "/events.jsonl" + PlacesMove::asideSuffix));
}

TEST_F(PlacesMoveTest, ANameTakenAtTheNewPlaceKeepsTheNewFileAndSetsTheOldAside) {
    writeOldLayout();
    const auto xdg = to();
    write(xdg.settings + "/protection.json", "new");
    // The first choice of name for the old file is taken as well, so a plain rename to it would
    // destroy what an earlier run had saved.
    write(xdg.settings + "/protection.json" + std::string(PlacesMove::asideSuffix), "earlier aside");
    const auto report = PlacesMove::run(from(), to());
    EXPECT_EQ(read(xdg.settings + "/protection.json"), "new");
    EXPECT_EQ(read(xdg.settings + "/protection.json" + std::string(PlacesMove::asideSuffix)), "earlier aside");
    ASSERT_EQ(report.setAside.size(), 1u);
    // With "protection.json" and its aside name both taken, the old file gets the aside name
    // followed by "-2".
    EXPECT_EQ(report.setAside[0], xdg.settings + "/protection.json" + PlacesMove::asideSuffix + "-2");
    EXPECT_EQ(read(report.setAside[0]), "P");
}

TEST_F(PlacesMoveTest, PlantedLinksAreNeitherFollowedNorMoved) {
    TempFolder elsewhere;
    const auto old = from();
    const auto xdg = to();

    // The old folder is a link to another place: nothing is read through it.
    write(elsewhere / "protection.json", "theirs");
    fs::create_directories(home() + "/Library/Application Support");
    // The link is the old settings folder itself, below a real parent folder, so the check has to
    // cover the folder and not just the files in it.
    fs::create_symlink(elsewhere.path(), old.settings);
    // An old file is a link: left where it is.
    write(elsewhere / "target.log", "theirs");
    fs::create_directories(old.logs);
    fs::create_symlink(elsewhere / "target.log", old.logs + "/QuorrinDaemon.log.jsonl");
    // The new preferences folder is a link: nothing is written through it.
    write(old.preferences + "/fr.quorrin.app.json", "D");
    fs::create_directories(home() + "/.config");
    TempFolder planted;
    // The layout is handed to the move by the test and so is not resolved first: the link is
    // refused here although it belongs to the same user. The argument-free run further down does
    // follow such a link.
    fs::create_symlink(planted.path(), xdg.preferences);

    const auto report = PlacesMove::run(old, xdg);
    // Even the regular preferences file stays, as the folder it should go to is the refused one.
    EXPECT_TRUE(report.moved.empty());
    auto noted = [&](const std::string& path) {
        return std::any_of(report.problems.begin(), report.problems.end(),
                           [&](const PlacesMove::Problem& p) { return p.path == path; });
    };
    // Each refusal is reported under the path of the link: the old folder, the old file and the
    // new folder, so the user can find what blocked the move.
    EXPECT_TRUE(noted(old.settings));
    EXPECT_TRUE(noted(old.logs + "/QuorrinDaemon.log.jsonl"));
    EXPECT_TRUE(noted(xdg.preferences));
    EXPECT_EQ(read(elsewhere / "protection.json"), "theirs");
    EXPECT_TRUE(fs::is_symlink(old.settings));
    EXPECT_TRUE(fs::is_symlink(old.logs + "/QuorrinDaemon.log.jsonl"));
    EXPECT_FALSE(fs::exists(xdg.logs + "/QuorrinDaemon.log.jsonl"));
    EXPECT_TRUE(fs::is_empty(planted.path()));
    EXPECT_EQ(read(old.preferences + "/fr.quorrin.app.json"), "D");  // nothing lost
}

// An XDG variable naming another filesystem: files are copied, then removed at the old place.
TEST_F(PlacesMoveTest, AcrossFilesystemsFilesAreCopiedThenRemoved) {
    struct stat tmp{}, shm{};
    // Without two different devices a rename would do and the copying would not be tested, so the
    // test is skipped there.
    if (::stat(home().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second filesystem";
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/dev/shm/quorrin-places-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string other = pattern;
    auto xdg = Paths::Layout::xdg(home(), variables({{"XDG_DATA_HOME", other + "/share"}}));
    writeOldLayout();
    // A copy an interrupted run left behind, and a finished one not yet removed at the old place.
    write(xdg.data + "/.events.jsonl.moving", "E-partial");
    const auto report = PlacesMove::run(from(), xdg);
    // The text after << is evaluated only when the check fails, so problems[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(report.problems.empty()) << report.problems[0].what;
    // The result must be "E": the partial copy starts with the same letter but must be replaced,
    // neither continued nor taken as finished.
    EXPECT_EQ(read(xdg.data + "/events.jsonl"), "E");
    EXPECT_EQ(read(xdg.data + "/alert-history.json"), "H");
    EXPECT_FALSE(fs::exists(xdg.data + "/.events.jsonl.moving"));
    EXPECT_FALSE(fs::exists(from().settings));
    struct stat st{};
    ASSERT_EQ(::stat((xdg.data + "/events.jsonl").c_str(), &st), 0);
    // The mask 0077 covers the rights of the group and of others; a copy is a new file, so its
    // mode has to be set and does not come with the contents.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // This folder lies outside the temporary home, so it has to be removed by hand.
    fs::remove_all(other);
}

TEST_F(PlacesMoveTest, TwoRunsAtOnceMoveEachFileOnce) {
    for (int i = 0; i < 200; ++i) write(from().logs + "/f" + std::to_string(i) + ".log.jsonl", std::to_string(i));
    // Each thread fills a report of its own and both are joined before the reports are read, so
    // the test itself shares nothing that needs a lock.
    PlacesMove::Report a, b;
    std::thread first([&] { a = PlacesMove::run(from(), to()); });
    std::thread second([&] { b = PlacesMove::run(from(), to()); });
    first.join();
    second.join();
    // The sum is exact: more than 200 would mean a file claimed by both runs, fewer a file claimed
    // by neither. How the files are split between the runs is left open.
    EXPECT_EQ(a.moved.size() + b.moved.size(), 200u);
    EXPECT_TRUE(a.setAside.empty() && b.setAside.empty());
    // Counting the entries of the new folder also shows that no temporary or set-aside file
    // remains beside the 200.
    EXPECT_EQ(std::distance(fs::directory_iterator(to().logs), fs::directory_iterator()), 200);
    EXPECT_FALSE(fs::exists(home() + "/Library"));
}

}  // namespace
}  // namespace quorrin

// A home whose ~/.config (or ~/.config/quorrin) is a symbolic link, as dotfiles keep it: the
// rule every program follows (LinkedFolder), the layout in force, and the one-time move.
// The links and folders are given to a user of the test's own (chown: needs root).
class LinkedPlacesTest : public ::testing::Test {
protected:
    // lchown takes plain numbers, so no accounts with these ids need to exist on the machine.
    static constexpr uid_t kUser = 4242, kOther = 4343;
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies can rely on being
        // root.
        if (::geteuid() != 0) GTEST_SKIP() << "the folders are given to other users: needs root";
        ::chmod(scratch_.path().c_str(), 0755);
        fs::create_directories(home() + "/dotfiles/config");
        fs::create_directories(home() + "/dotfiles/quorrin");
        fs::create_directories(scratch_ / "theirs");
        give(home());
        give(home() + "/dotfiles");
        give(home() + "/dotfiles/config");
        give(home() + "/dotfiles/quorrin");
        give(scratch_ / "theirs", kOther);
    }
    std::string home() const { return scratch_ / "home"; }
    // lchown changes the owner of a link itself; chown would follow it and change the target. The
    // owner of the link is part of what the tests check.
    static void give(const std::string& path, uid_t to = kUser) { ASSERT_EQ(::lchown(path.c_str(), to, to), 0) << path; }
    // Parent folders made on the way stay with root, who runs the test; just the link is given to
    // the owner asked for.
    void link(const std::string& target, const std::string& at, uid_t owner = kUser) const {
        fs::create_directories(fs::path(at).parent_path());
        fs::create_symlink(target, at);
        give(at, owner);
    }

    TempFolder scratch_;
};

TEST_F(LinkedPlacesTest, ALinkOfTheUsersToAFolderOfTheirsIsItsRealPathAndAnythingElseIsRefused) {
    const std::string settings = home() + "/.config/quorrin";
    // No link: the path as it is, made or not yet.
    EXPECT_EQ(LinkedFolder::resolve(settings, kUser), settings);

    link("dotfiles/config", home() + "/.config");
    // The relative target counts from the link's own folder, which gives dotfiles/config in the
    // home. The last part, quorrin, does not exist there yet and is simply appended.
    EXPECT_EQ(LinkedFolder::resolve(settings, kUser), home() + "/dotfiles/config/quorrin");
    // ~/.config/quorrin a link of its own, relative, through the linked ~/.config.
    link("../quorrin", home() + "/dotfiles/config/quorrin");
    // Two links are followed in turn: .config leads to dotfiles/config, and ../quorrin counted
    // from there leads to dotfiles/quorrin.
    EXPECT_EQ(LinkedFolder::resolve(settings, kUser), home() + "/dotfiles/quorrin");
    // A link of root's is the system's: followed wherever it leads.
    fs::remove(home() + "/dotfiles/config/quorrin");
    // The same target is refused below when the link is the user's own, so the owner of the link
    // makes the difference here.
    link(scratch_ / "theirs", home() + "/dotfiles/config/quorrin", 0);
    EXPECT_EQ(LinkedFolder::resolve(settings, kUser), scratch_ / "theirs");
    fs::remove(home() + "/dotfiles/config/quorrin");

    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // The links are made when the loop calls each function and not when the list is built, because
    // all of them use the same path.
    const std::vector<Case> refused = {
        {"a link of another user's", [&] { link(home() + "/dotfiles/quorrin", home() + "/dotfiles/config/quorrin", kOther); }},
        {"to another user's folder", [&] { link(scratch_ / "theirs", home() + "/dotfiles/config/quorrin"); }},
        {"to a folder others may replace",
         [&] {
             // Whoever may write to the outer folder could rename "mine" and put another in its
             // place, so the user owning "mine" is not enough.
             fs::create_directories(scratch_ / "open/mine");
             ::chmod((scratch_ / "open").c_str(), 0777);
             give(scratch_ / "open/mine");
             link(scratch_ / "open/mine", home() + "/dotfiles/config/quorrin");
         }},
        {"to nothing", [&] { link(home() + "/dotfiles/gone", home() + "/dotfiles/config/quorrin"); }},
        {"a loop", [&] { link("quorrin", home() + "/dotfiles/config/quorrin"); }},
    };
    for (const auto& c : refused) {
        c.make();
        const auto answer = LinkedFolder::resolve(settings, kUser);
        EXPECT_FALSE(answer) << c.what << " : " << answer.value_or("");
        // remove deletes the link and not its target, which frees the path for the next case.
        fs::remove(home() + "/dotfiles/config/quorrin");
    }
    // A sticky folder open to all (/tmp's kind) keeps each one's entries theirs: followed.
    fs::create_directories(scratch_ / "sticky/mine");
    ::chmod((scratch_ / "sticky").c_str(), 01777);
    give(scratch_ / "sticky/mine");
    link(scratch_ / "sticky/mine", home() + "/dotfiles/config/quorrin");
    // The setup matches the refused open folder except for the sticky bit, with which another user
    // cannot rename or delete an entry that is not theirs.
    EXPECT_EQ(LinkedFolder::resolve(settings, kUser), scratch_ / "sticky/mine");
}

TEST_F(LinkedPlacesTest, TheLayoutTakesEachFolderAtItsRealPathOrLeavesItEmptyAndSaysWhy) {
    link("dotfiles/config", home() + "/.config");
    // The link is the user's, but the folder it leads to belongs to another user, so this one
    // place is refused while the linked .config is accepted.
    link(scratch_ / "theirs", home() + "/.cache", kUser);
    const auto named = Paths::Layout::xdg(home(), variables({}));
    const auto resolved = Paths::resolve(named, kUser);
    EXPECT_EQ(resolved.layout.settings, home() + "/dotfiles/config/quorrin");
    EXPECT_EQ(resolved.layout.preferences, resolved.layout.settings);
    // No link lies on the way to the data folder, so its path is unchanged.
    EXPECT_EQ(resolved.layout.data, named.data);
    EXPECT_EQ(resolved.layout.home, home());
    // A refused folder becomes an empty path rather than keeping its name, so it cannot be used by
    // mistake; the other folders stay usable.
    EXPECT_EQ(resolved.layout.cache, "");
    ASSERT_EQ(resolved.refused.size(), 1u);
    // The refusal names the folder by its configured path, not by where the link leads.
    EXPECT_EQ(resolved.refused[0].folder, named.cache);
    EXPECT_NE(Paths::refusalText(resolved.refused).find(named.cache), std::string::npos);
}

// The environment's layout, as the app and the daemon have it (HOME set to the scratch home).
class EnvironmentLayoutTest : public LinkedPlacesTest {
protected:
    void SetUp() override {
        LinkedPlacesTest::SetUp();
        // The skip in the base class returns from that function alone, so without this check the
        // environment would still be changed here.
        if (IsSkipped()) return;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const char* v = std::getenv(name);
            // An unset variable is saved as nullopt and an empty one as an empty string, so each
            // can be put back as it was.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("HOME", home().c_str(), 1);
        // The home is this process's user's (root's).
        for (const auto& p : {home(), home() + "/dotfiles", home() + "/dotfiles/config", home() + "/dotfiles/quorrin"})
            give(p, ::geteuid());
    }
    // After a skip nothing was saved, and the loop leaves the environment alone.
    void TearDown() override {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EnvironmentLayoutTest, ALinkedConfigGetsTheMovedFilesAndKeepsItsRealPathAfterAChange) {
    // A link of this process's user's, to a folder of theirs.
    link("dotfiles/config", home() + "/.config", ::geteuid());
    TempFolder::writeText(home() + "/Library/Application Support/Quorrin/protection.json", "P");
    TempFolder::writeText(home() + "/Library/Application Support/Quorrin/events.jsonl", "E");
    // The link replaces .config, one level above the programs' folder, so quorrin is appended to
    // the link's target.
    const std::string real = home() + "/dotfiles/config/quorrin";

    // Without arguments the move works with the layout of the environment, links resolved, so the
    // files land behind the link without a problem being reported.
    const auto report = PlacesMove::run();
    EXPECT_TRUE(report.problems.empty()) << report.problems.front().what;
    EXPECT_EQ(TempFolder::readText(real + "/protection.json"), "P");
    EXPECT_EQ(TempFolder::readText(home() + "/.local/share/quorrin/events.jsonl"), "E");
    EXPECT_EQ(Paths::settingsFolder(), real);
    EXPECT_EQ(Paths::preferencesFolder(), real);
    EXPECT_TRUE(Paths::refusals().empty());

    // Resolved once: the link changed afterwards is not followed by this process.
    fs::remove(home() + "/.config");
    link("dotfiles/quorrin", home() + "/.config", ::geteuid());
    // Resolving again would now give dotfiles/quorrin/quorrin. Keeping the first answer means that
    // files do not end up in two places while a process runs.
    EXPECT_EQ(Paths::settingsFolder(), real);
}

TEST_F(EnvironmentLayoutTest, ARefusedLinkMovesNothingAndIsSaid) {
    link(scratch_ / "theirs", home() + "/.config", kOther);
    TempFolder::writeText(home() + "/Library/Application Support/Quorrin/protection.json", "P");

    const auto report = PlacesMove::run();
    EXPECT_TRUE(report.moved.empty());
    // Only the start of the message is compared, which leaves its explanation free to change.
    EXPECT_TRUE(std::any_of(report.problems.begin(), report.problems.end(), [&](const PlacesMove::Problem& p) {
        return p.path == home() + "/.config/quorrin" && p.what.starts_with("lien refusé");
    }));
    // Nothing lost, nothing written through the link, and the programs are told.
    EXPECT_EQ(TempFolder::readText(home() + "/Library/Application Support/Quorrin/protection.json"), "P");
    EXPECT_TRUE(fs::is_empty(scratch_ / "theirs"));
    // The empty path is what callers see for a refused folder, and the entry in refusals() below
    // tells them which folder it was.
    EXPECT_EQ(Paths::settingsFolder(), "");
    ASSERT_EQ(Paths::refusals().size(), 1u);
    EXPECT_EQ(Paths::refusals()[0].folder, home() + "/.config/quorrin");
}

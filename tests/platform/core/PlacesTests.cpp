// Where the programs keep a user's files (Paths), and the one-time move from the places
// they used before (PlacesMove).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/PlacesMove.hpp"
#include "platform/core/Paths.hpp"
#include "tests/platform/core/TempFolder.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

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

    EXPECT_EQ(Paths::Layout::xdg("", variables({})), Paths::Layout{});
    const auto library = Paths::Layout::library("/Users/u");
    EXPECT_EQ(library.settings, "/Users/u/Library/Application Support/Quorrin");
    EXPECT_EQ(library.data, library.settings);
    EXPECT_EQ(library.preferences, "/Users/u/Library/Preferences");
    EXPECT_EQ(library.logs, "/Users/u/Library/Logs/Quorrin");
}

TEST(Paths, AHandedLayoutIsTheOneInForce) {
    const auto scratch = Paths::Layout::library("/scratch/home");
    Paths::use(scratch);
    EXPECT_EQ(Paths::settingsFolder(), scratch.settings);
    EXPECT_EQ(Paths::logsFolder(), scratch.logs);
    EXPECT_EQ(Paths::layoutFor("/scratch/home"), scratch);
    EXPECT_EQ(Paths::layoutFor("/other").settings.rfind("/other/", 0), 0u);
    Paths::use(std::nullopt);
    EXPECT_EQ(Paths::layout(), Paths::Layout::xdg(Paths::home()));
}

class PlacesMoveTest : public ::testing::Test {
protected:
    std::string home() const { return home_.path(); }
    Paths::Layout from() const { return Paths::Layout::library(home()); }
    Paths::Layout to() const { return Paths::Layout::xdg(home(), variables({})); }
    std::string read(const std::string& path) const { return TempFolder::readText(path); }
    void write(const std::string& path, const std::string& text) const { TempFolder::writeText(path, text); }
    // Every path below the home folder, links not followed.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(home()); it != fs::recursive_directory_iterator(); ++it)
            out.push_back(fs::relative(it->path(), home()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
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
    EXPECT_EQ(read(xdg.data + "/events.jsonl"), "E");
    EXPECT_EQ(read(xdg.data + "/alert-history.json"), "H");
    EXPECT_EQ(read(xdg.logs + "/QuorrinDaemon.log.jsonl"), "L");
    // Another program's preferences stay, and with them the folders that hold them.
    EXPECT_EQ(read(home() + "/Library/Preferences/com.other.app.json"), "other");
    EXPECT_FALSE(fs::exists(home() + "/Library/Application Support"));
    EXPECT_FALSE(fs::exists(home() + "/Library/Logs"));

    const auto before = tree();
    EXPECT_TRUE(PlacesMove::run(from(), to()).nothingDone());
    EXPECT_EQ(tree(), before);

    // Once the last old file is gone, ~/Library goes with its empty folders.
    fs::remove(home() + "/Library/Preferences/com.other.app.json");
    PlacesMove::run(from(), to());
    EXPECT_FALSE(fs::exists(home() + "/Library"));
}

TEST_F(PlacesMoveTest, AnInterruptedMoveEndsTheSameWithNothingTwice) {
    writeOldLayout();
    const auto xdg = to();
    // An earlier run got as far as one file moved and another copied, not yet removed.
    write(xdg.settings + "/protection.json", "P");
    fs::remove(from().settings + "/protection.json");
    write(xdg.data + "/events.jsonl", "E");
    const auto report = PlacesMove::run(from(), to());
    EXPECT_TRUE(report.setAside.empty());
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(read(xdg.data + "/events.jsonl"), "E");
    EXPECT_FALSE(fs::exists(from().settings));
    EXPECT_FALSE(fs::exists(xdg.data + "/events.jsonl" + PlacesMove::asideSuffix));
}

TEST_F(PlacesMoveTest, ANameTakenAtTheNewPlaceKeepsTheNewFileAndSetsTheOldAside) {
    writeOldLayout();
    const auto xdg = to();
    write(xdg.settings + "/protection.json", "new");
    write(xdg.settings + "/protection.json" + std::string(PlacesMove::asideSuffix), "earlier aside");
    const auto report = PlacesMove::run(from(), to());
    EXPECT_EQ(read(xdg.settings + "/protection.json"), "new");
    EXPECT_EQ(read(xdg.settings + "/protection.json" + std::string(PlacesMove::asideSuffix)), "earlier aside");
    ASSERT_EQ(report.setAside.size(), 1u);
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
    fs::create_symlink(elsewhere.path(), old.settings);
    // An old file is a link: left where it is.
    write(elsewhere / "target.log", "theirs");
    fs::create_directories(old.logs);
    fs::create_symlink(elsewhere / "target.log", old.logs + "/QuorrinDaemon.log.jsonl");
    // The new preferences folder is a link: nothing is written through it.
    write(old.preferences + "/fr.quorrin.app.json", "D");
    fs::create_directories(home() + "/.config");
    TempFolder planted;
    fs::create_symlink(planted.path(), xdg.preferences);

    const auto report = PlacesMove::run(old, xdg);
    EXPECT_TRUE(report.moved.empty());
    auto noted = [&](const std::string& path) {
        return std::any_of(report.problems.begin(), report.problems.end(),
                           [&](const PlacesMove::Problem& p) { return p.path == path; });
    };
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
    if (::stat(home().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second filesystem";
    char pattern[] = "/dev/shm/quorrin-places-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string other = pattern;
    auto xdg = Paths::Layout::xdg(home(), variables({{"XDG_DATA_HOME", other + "/share"}}));
    writeOldLayout();
    // A copy an interrupted run left behind, and a finished one not yet removed at the old place.
    write(xdg.data + "/.events.jsonl.moving", "E-partial");
    const auto report = PlacesMove::run(from(), xdg);
    EXPECT_TRUE(report.problems.empty()) << report.problems[0].what;
    EXPECT_EQ(read(xdg.data + "/events.jsonl"), "E");
    EXPECT_EQ(read(xdg.data + "/alert-history.json"), "H");
    EXPECT_FALSE(fs::exists(xdg.data + "/.events.jsonl.moving"));
    EXPECT_FALSE(fs::exists(from().settings));
    struct stat st{};
    ASSERT_EQ(::stat((xdg.data + "/events.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    fs::remove_all(other);
}

TEST_F(PlacesMoveTest, TwoRunsAtOnceMoveEachFileOnce) {
    for (int i = 0; i < 200; ++i) write(from().logs + "/f" + std::to_string(i) + ".log.jsonl", std::to_string(i));
    PlacesMove::Report a, b;
    std::thread first([&] { a = PlacesMove::run(from(), to()); });
    std::thread second([&] { b = PlacesMove::run(from(), to()); });
    first.join();
    second.join();
    EXPECT_EQ(a.moved.size() + b.moved.size(), 200u);
    EXPECT_TRUE(a.setAside.empty() && b.setAside.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(to().logs), fs::directory_iterator()), 200);
    EXPECT_FALSE(fs::exists(home() + "/Library"));
}

}  // namespace
}  // namespace quorrin

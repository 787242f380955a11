// A zone is the folder first found at its path: a link an AI tool puts at the zone's name,
// or swaps the zone with, never turns the zone into the link's target; the zone stays under
// its path (the extension keeps the folder by identity) and the move is said once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <cstdio>
#include <filesystem>

#include "daemon/Service/ZoneFolders.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ZoneFoldersTest : ::testing::Test {
    test::TempDir home;
    std::string real = fs::canonical(home.path()).string();
    std::vector<std::string> said;
    ZoneFolders zones{[this](const std::string& written, const ZoneFolders::Folder&) { said.push_back(written); }};

    // The folder swapped with a link in one exchange, as `renameat2(RENAME_EXCHANGE)` does.
    void exchange(const std::string& a, const std::string& b) {
        ASSERT_EQ(::renameat2(AT_FDCWD, (home / a).c_str(), AT_FDCWD, (home / b).c_str(), RENAME_EXCHANGE), 0);
    }
};

TEST_F(ZoneFoldersTest, AZoneStaysTheFolderFirstSeenWhateverIsPutAtItsName) {
    fs::create_directories(home / "proj");
    fs::create_directories(home / "bait");
    fs::create_directories(home / "elsewhere");
    ASSERT_EQ(zones.folder("~/proj", home.path()), real + "/proj");

    struct Case {
        const char* what;
        std::function<void()> attack, undo;
    };
    const Case cases[] = {
        {"swapped with a link in one exchange",
         [&] {
             fs::create_directory_symlink(home / "bait", home / "lnk");
             exchange("proj", "lnk");
         },
         [&] {
             exchange("proj", "lnk");
             fs::remove(home / "lnk");
         }},
        {"moved away, a link to root's folder at its name",
         [&] {
             fs::rename(home / "proj", home / "away");
             fs::create_directory_symlink("/etc", home / "proj");
         },
         [&] {
             fs::remove(home / "proj");
             fs::rename(home / "away", home / "proj");
         }},
        {"moved away, another folder at its name",
         [&] {
             fs::rename(home / "proj", home / "away");
             fs::rename(home / "elsewhere", home / "proj");
         },
         [&] {
             fs::rename(home / "proj", home / "elsewhere");
             fs::rename(home / "away", home / "proj");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        said.clear();
        c.attack();
        // Every renewal: the same path, said once.
        EXPECT_EQ(zones.folder("~/proj", home.path()), real + "/proj");
        zones.forgetUnasked();
        EXPECT_EQ(zones.folder("~/proj", home.path()), real + "/proj");
        EXPECT_EQ(said, std::vector<std::string>{"~/proj"});
        c.undo();
        EXPECT_EQ(zones.folder("~/proj", home.path()), real + "/proj");
        zones.forgetUnasked();
    }
}

TEST_F(ZoneFoldersTest, LinksAreResolvedOnceAndAZoneRemovedIsResolvedAfreshWhenItComesBack) {
    // The user's own link, there when the zone was declared: followed then.
    fs::create_directories(home / "data/docs");
    fs::create_directory_symlink(home / "data/docs", home / "docs");
    ASSERT_EQ(zones.folder("~/docs", home.path()), real + "/data/docs");
    const auto first = zones.remembered("~/docs", home.path());
    ASSERT_TRUE(first);
    // Pointed elsewhere afterwards: not followed.
    fs::create_directories(home / "bait");
    fs::remove(home / "docs");
    fs::create_directory_symlink(home / "bait", home / "docs");
    EXPECT_EQ(zones.folder("~/docs", home.path()), real + "/data/docs");
    zones.forgetUnasked();

    // Not asked for in a renewal: the zone was removed; declared again, it is resolved again.
    zones.forgetUnasked();
    EXPECT_FALSE(zones.remembered("~/docs", home.path()));
    EXPECT_EQ(zones.folder("~/docs", home.path()), real + "/bait");

    // A folder that does not exist yet stays under its path and is remembered once made.
    EXPECT_EQ(zones.folder("~/later", home.path()), real + "/later");
    EXPECT_FALSE(zones.remembered("~/later", home.path()));
    fs::create_directories(home / "later");
    EXPECT_EQ(zones.folder("~/later", home.path()), real + "/later");
    EXPECT_TRUE(zones.remembered("~/later", home.path()));
    EXPECT_FALSE(zones.folder("later", home.path()));
}

// A daemon started again while a tool's link stands at a zone's name sees the zone for the
// first time: a link made after the zones were written is not followed, one made before is.
TEST_F(ZoneFoldersTest, ALinkMadeAfterTheZonesWereWrittenIsNeverFollowed) {
    fs::create_directories(home / "mine");
    fs::create_directories(home / "bait");
    fs::create_directory_symlink(home / "mine", home / "old");
    std::this_thread::sleep_for(50ms);
    const double declared =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::this_thread::sleep_for(50ms);
    fs::create_directory_symlink(home / "bait", home / "proj");

    EXPECT_EQ(zones.folder("~/old", home.path(), declared), real + "/mine");
    EXPECT_EQ(zones.folder("~/proj/", home.path(), declared), real + "/proj");
    EXPECT_EQ(zones.folder("~/proj/deeper", home.path(), declared), real + "/proj/deeper");
    EXPECT_FALSE(zones.remembered("~/proj", home.path()));
    // Zones written again since: the user's choice.
    EXPECT_EQ(zones.folder("~/proj", home.path(), declared + 3600), real + "/bait");
}

}  // namespace
}  // namespace quorrin

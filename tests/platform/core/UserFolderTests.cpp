// A user's folder that root's program reads and writes in: no link is ever followed, and
// what it writes or reads is what the user could.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "TempFolder.hpp"
#include "platform/core/UserFolder.hpp"

namespace quorrin {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

// A user id that owns nothing else on the machine.
constexpr uid_t kUser = 54321;
constexpr gid_t kGroup = 54321;

class UserFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        ::chmod(top.path().c_str(), 0755);
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), kUser, kGroup), 0);
    }
    static uid_t ownerOf(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    }
    TempFolder top;
    std::string folder = top / "home/Quorrin";
};

TEST_F(UserFolderTest, WritesAndReadsAsTheUserBeneathTheFolder) {
    auto f = UserFolder::open(folder, kUser);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->replace("protection.json", R"({"enabled": true})"));
    EXPECT_EQ(TempFolder::readText(folder + "/protection.json"), R"({"enabled": true})");
    EXPECT_EQ(ownerOf(folder + "/protection.json"), kUser);
    EXPECT_EQ(f->read("protection.json").bytes, R"({"enabled": true})");

    // A file only root may read, hard-linked or copied in by someone: not read for the user.
    TempFolder::writeText(folder + "/rootonly", "secret");
    ::chmod((folder + "/rootonly").c_str(), 0600);
    EXPECT_EQ(f->read("rootonly").status, SafeFile::Status::unreadable);
    // Names that would leave the folder are refused.
    for (const char* name : {"../x", "..", ".", "a/b", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(f->replace(name, "x"));
        EXPECT_EQ(f->read(name).status, SafeFile::Status::refused);
    }
    EXPECT_FALSE(fs::exists(top / "home/x"));
}

// The root program's unit gives it UMask=0077: what it writes in a user's folder keeps the
// mode it asks for all the same.
TEST_F(UserFolderTest, AFileWrittenKeepsItsModeUnderTheServiceUmask) {
    const mode_t before = ::umask(077);
    auto f = UserFolder::open(folder, kUser);
    ASSERT_TRUE(f);
    const bool written = f->replace("shared.json", "{}", 0644) && f->replace("private.json", "{}", 0600);
    ::umask(before);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::lstat((folder + "/shared.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat((folder + "/private.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(UserFolderTest, NeverFollowsALink) {
    const std::string target = top / "etc";
    fs::create_directories(target);
    ::chmod(target.c_str(), 0777);  // writable by anyone: only a link could send a write there
    TempFolder::writeText(target + "/passwd", "root");

    // A folder reached through a link, or not the user's, is refused.
    fs::create_symlink(folder, top / "link");
    EXPECT_FALSE(UserFolder::open(top / "link", kUser));
    EXPECT_FALSE(UserFolder::open(target, kUser));
    EXPECT_FALSE(UserFolder::open("relative/path", kUser));

    auto f = UserFolder::open(folder, kUser);
    ASSERT_TRUE(f);
    // A link in a file's place is read as nothing and replaced, never followed.
    fs::create_symlink(target + "/passwd", folder + "/protection.json");
    EXPECT_EQ(f->read("protection.json").status, SafeFile::Status::refused);
    ASSERT_TRUE(f->replace("protection.json", "{}"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder + "/protection.json")));
    EXPECT_EQ(TempFolder::readText(target + "/passwd"), "root");

    // The folder swapped for a link to elsewhere: the write stays in the folder that was
    // opened, and nothing reaches the link's target.
    fs::rename(folder, folder + ".moved");
    fs::create_symlink(target, folder);
    EXPECT_FALSE(f->stillAtPath());
    ASSERT_TRUE(f->replace("sensitive-zones.json", "[]"));
    EXPECT_TRUE(fs::exists(folder + ".moved/sensitive-zones.json"));
    EXPECT_FALSE(fs::exists(target + "/sensitive-zones.json"));
    EXPECT_FALSE(UserFolder::open(folder, kUser));
}

TEST_F(UserFolderTest, AFolderInAFilesPlaceIsSetAsideAndARemovalLeavesNothing) {
    auto f = UserFolder::open(folder, kUser);
    ASSERT_TRUE(f);
    fs::create_directories(folder + "/protection.json/inside");
    ::chown((folder + "/protection.json").c_str(), kUser, kGroup);
    ASSERT_TRUE(f->replace("protection.json", "{}"));
    EXPECT_EQ(TempFolder::readText(folder + "/protection.json"), "{}");

    ASSERT_TRUE(f->remove("protection.json"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/protection.json")));
    EXPECT_TRUE(f->remove("protection.json"));  // nothing there: done
}

}  // namespace
}  // namespace quorrin

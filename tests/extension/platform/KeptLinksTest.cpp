// The links kept for protected files: which folder holds them on each filesystem, that only a
// folder of root's alone is used, and when a link goes (the file's last name, no longer
// protected, removed by the user).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/es/linux/KeptLinks.hpp"
#include "tests/extension/platform/TestTmpfs.hpp"

namespace quorrin::es::kernel {
namespace {

struct Logged {
    std::vector<std::string> lines;
    KeptLinks::Log log() {
        return [this](LogLevel, const std::string& line) { lines.push_back(line); };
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

    // Its name gone: lost at that path; the sweep drops it, as it drops a file no longer known.
    ::unlink(fs_.path("zone/a").c_str());
    EXPECT_EQ(kept.lostAt(fs_.path("zone/a")), "key-a");
    kept.sweep([](const std::string& key) { return key != "key-b"; });
    EXPECT_FALSE(kept.find("key-a"));
    EXPECT_FALSE(kept.find("key-b"));
    EXPECT_TRUE(std::filesystem::is_empty(keep()));
    ASSERT_EQ(::stat(fs_.path("zone/b").c_str(), &link), 0);
    EXPECT_EQ(link.st_nlink, 1u);

    // Dropped only when it is the last name, if so asked.
    kept.keep(b.folder.get(), "b", b.st, "key-b", fs_.path("zone/b"));
    kept.drop("key-b", true);
    EXPECT_TRUE(kept.find("key-b"));
    kept.drop("key-b");
    EXPECT_FALSE(kept.find("key-b"));
    EXPECT_TRUE(logged.lines.empty());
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

}  // namespace
}  // namespace quorrin::es::kernel

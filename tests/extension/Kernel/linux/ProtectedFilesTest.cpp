// The set of protected files by inode: moves, inode numbers given again, its limit, and a
// change of the protected folders.
#include <fcntl.h>
#include <sys/utsname.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "extension/Kernel/linux/ProtectedFiles.hpp"

namespace quorrin::es::kernel {
namespace {

using Identity = ProtectedFiles::Identity;

// Each file can be looked up by identity (device and inode) and by key, and both lookups must
// agree after every change.
TEST(ProtectedFiles, AFileKeepsItsProtectedPathUntilItIsGivenANewOne) {
    ProtectedFiles files;
    ASSERT_TRUE(files.remember({1, 10}, "k10", "/home/u/zone/a", false));
    ASSERT_TRUE(files.remember({1, 11}, "k11", "/home/u/zone/sub", true));
    auto a = files.find({1, 10});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->path, "/home/u/zone/a");
    EXPECT_EQ(a->key, "k10");
    EXPECT_FALSE(a->folder);
    EXPECT_TRUE(files.byKey("k11")->folder);
    // The same inode number on another device is another file.
    EXPECT_FALSE(files.find({2, 10}));

    // Moved within the zone: the new place.
    ASSERT_TRUE(files.remember({1, 10}, "k10", "/home/u/zone/b", false));
    // Same identity and same key, so the entry is updated in place: the size stays at 2 (k10 and
    // k11).
    EXPECT_EQ(files.find({1, 10})->path, "/home/u/zone/b");
    EXPECT_EQ(files.size(), 2u);

    // Forgetting takes the key, yet the identity lookup must lose the file too. An unknown key
    // changes nothing, so k11 is left.
    files.forget("k10");
    EXPECT_FALSE(files.find({1, 10}));
    EXPECT_FALSE(files.byKey("k10"));
    files.forget("unknown");
    EXPECT_EQ(files.size(), 1u);
}

TEST(ProtectedFiles, AnInodeNumberGivenAgainReplacesTheFileThatHadIt) {
    ProtectedFiles files;
    ASSERT_TRUE(files.remember({1, 10}, "old", "/z/gone", false));
    // Another file (another handle) now has inode 10.
    ASSERT_TRUE(files.remember({1, 10}, "new", "/z/made", false));
    // The old key has to go along with its inode, or it would still lead to /z/gone.
    EXPECT_FALSE(files.byKey("old"));
    EXPECT_EQ(files.find({1, 10})->key, "new");
    // A handle seen again under another inode (the set was filled from stale numbers).
    ASSERT_TRUE(files.remember({1, 12}, "new", "/z/made", false));
    // The key moved from inode 10 to 12. Were the entry under 10 kept, one file would be held
    // twice and the size would be 2.
    EXPECT_FALSE(files.find({1, 10}));
    EXPECT_EQ(files.byKey("new")->path, "/z/made");
    EXPECT_EQ(files.size(), 1u);
}

TEST(ProtectedFiles, PastItsLimitOnlyKnownFilesChange) {
    ProtectedFiles files(2);
    EXPECT_TRUE(files.remember({1, 1}, "a", "/z/a", false));
    EXPECT_TRUE(files.remember({1, 2}, "b", "/z/b", false));
    // A third file is refused by the return value and leaves nothing behind, while a new path for
    // "b" is still taken, as it adds no entry.
    EXPECT_FALSE(files.remember({1, 3}, "c", "/z/c", false));
    EXPECT_FALSE(files.find({1, 3}));
    EXPECT_TRUE(files.remember({1, 2}, "b", "/z/b2", false));
    EXPECT_EQ(files.size(), 2u);
    // Forgetting frees a place, so the file refused above now fits.
    files.forget("a");
    EXPECT_TRUE(files.remember({1, 3}, "c", "/z/c", false));
}

TEST(ProtectedFiles, OnlyTheFilesOfFoldersStillSelectedAreKept) {
    ProtectedFiles files;
    files.remember({1, 1}, "a", "/home/a/Secrets/x", false);
    files.remember({1, 2}, "b", "/home/b/Keys/y", false);
    // The predicate is given the stored path, and true keeps the file; a dropped one leaves both
    // lookups.
    files.keepOnly([](std::string_view path) { return path.starts_with("/home/b/Keys"); });
    EXPECT_FALSE(files.find({1, 1}));
    EXPECT_FALSE(files.byKey("a"));
    EXPECT_TRUE(files.find({1, 2}));
}

TEST(ProtectedFiles, HandlesOfFilesAreStableAndDistinct) {
    // A writable array, since mkdtemp puts the name it chose over the X's.
    char pattern[] = "/tmp/quorrin-handles-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string folder = pattern;
    const std::string a = folder + "/a", b = folder + "/b";
    ::close(::open(a.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ::close(::open(b.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    auto byName = handleAt(dir, "a");
    // An empty name asks for the descriptor's own file, so no folder is needed.
    auto byDescriptor = handleAt(fa, "");
    auto other = handleAt(dir, "b");
    // Without a handle there is nothing to compare, so these checks are skipped.
    if (byName) {
        EXPECT_EQ(byName, byDescriptor);
        EXPECT_NE(byName, other);
        // Eight bytes put before a handle are taken off again by handlePart.
        EXPECT_EQ(handlePart(std::string(8, '\0') + *byName), *byName);
        // With the mount it was opened through, where the kernel names mounts uniquely.
        std::uint64_t mount = 0;
        if (auto withMount = handleOf(fa, mount)) {
            EXPECT_EQ(withMount, byDescriptor);
            EXPECT_NE(mount, 0u);
        } else {
            struct utsname u {};
            ::uname(&u);
            int major = 0, minor = 0;
            std::sscanf(u.release, "%d.%d", &major, &minor);
            // Having no mount id is accepted below kernel 6.12 only: 6.11 passes, 6.12 fails. An
            // unreadable release leaves 0.0 and passes.
            EXPECT_TRUE(major < 6 || (major == 6 && minor < 12)) << "no unique mount id on " << u.release;
        }
    }
    EXPECT_FALSE(handleAt(dir, "missing"));
    ::close(fa);
    ::close(dir);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorrin::es::kernel

/*
 * Exercises file reading and folder listing on real files, folders, links and a FIFO that each
 * test creates in its own TestTree. Both operations separate a path with nothing usable behind it
 * (absent) from one that exists or fails in another way (unreadable), and the tests pin down which
 * error falls on which side. Reading also has a size limit and must return promptly whatever kind
 * of file it meets.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "Shared/Scan/FileProbe.hpp"
#include "tests/fixtures/inventory/TestTree.hpp"

namespace quorrin {
namespace {

using testing::TestTree;

TEST(FileProbe, ReadsUpToTheLimitAndRefusesOneByteMore) {
    TestTree tree;
    std::string exact(FileProbe::maxBytes, 'x');
    std::string path = tree.write("exact.json", exact);
    FileProbe::Read read = FileProbe::read(path);
    ASSERT_TRUE(read.data());
    // The number is spelled out (8 × 1024 × 1024) so that a change of maxBytes shows up here.
    EXPECT_EQ(read.data()->size(), 8'388'608u);

    // One byte too many refuses the file as a whole; no shortened text is returned.
    std::string over = tree.write("over.json", exact + "y");
    EXPECT_TRUE(FileProbe::read(over).isUnreadable());
    // An empty file is data of length zero, neither absent nor unreadable.
    EXPECT_EQ(*FileProbe::read(tree.write("empty", "")).data(), "");
}

TEST(FileProbe, TellsAbsenceFromUnreadability) {
    TestTree tree;
    std::string file = tree.write("file.txt", "hello");
    tree.mkdir("folder");
    tree.symlink(file, "link-to-file");
    tree.symlink(tree.path("folder"), "link-to-folder");
    tree.symlink(tree.path("loop"), "loop");  // resolving it fails with ELOOP

    // A missing parent, or a parent that is a plain file, counts as absence just like a missing
    // file. Links are followed, so a dangling one is absent too.
    EXPECT_TRUE(FileProbe::read(tree.path("missing.json")).isAbsent());
    EXPECT_TRUE(FileProbe::read(tree.path("no/such/parent.json")).isAbsent());
    EXPECT_TRUE(FileProbe::read(tree.path("file.txt/child.json")).isAbsent());  // ENOTDIR
    EXPECT_TRUE(FileProbe::read(tree.symlink(tree.path("gone"), "dangling")).isAbsent());
    // Something exists at these paths but cannot be read as a file, so they must not pass for
    // absent.
    EXPECT_TRUE(FileProbe::read(tree.path("folder")).isUnreadable());
    EXPECT_TRUE(FileProbe::read(tree.path("link-to-folder")).isUnreadable());
    EXPECT_TRUE(FileProbe::read(tree.path("loop")).isUnreadable());
    ASSERT_TRUE(FileProbe::read(tree.path("link-to-file")).data());
    EXPECT_EQ(*FileProbe::read(tree.path("link-to-file")).data(), "hello");
}

// Opening a FIFO for reading normally waits until a writer opens it, and no writer comes here. The
// link checks that the protection also holds when the path itself is not the FIFO.
TEST(FileProbe, NeverBlocksOnAFifo) {
    TestTree tree;
    std::string fifo = tree.fifo("pipe.json");
    std::string link = tree.symlink(fifo, "link.json");
    for (const std::string& path : {fifo, link}) {
        // std::launch::async forces a separate thread; a deferred task would run inside get() and
        // could block the test itself.
        auto pending = std::async(std::launch::async, [path] { return FileProbe::read(path).isUnreadable(); });
        if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Release the blocked reader so the test can end, then fail.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // Opening the write end lets the waiting reader go on. FAIL returns from the test, and
            // the destructor of a future from std::async waits for its task, so without this
            // release the test would hang.
            if (fd >= 0) ::close(fd);
            FAIL() << "reading " << path << " blocked";
        }
        EXPECT_TRUE(pending.get()) << path;
    }
}

TEST(FileProbe, ListsSortedEntriesWithTheirKinds) {
    TestTree tree;
    tree.write("dir/b.txt", "");
    tree.write("dir/.hidden", "");
    tree.mkdir("dir/a-folder");
    tree.symlink(tree.path("dir/a-folder"), "dir/c-link");

    // With default options hidden files are listed and kinds are not asked for, so isDirectory
    // tests false even for a-folder.
    auto all = FileProbe::list(tree.path("dir"), {});
    ASSERT_TRUE(all.entries());
    std::vector<std::string> names;
    for (const auto& e : *all.entries()) {
        names.push_back(e.name);
        EXPECT_FALSE(e.isDirectory);
    }
    // Sorted by name whatever the order of creation: b.txt was written first, and the dot sorts
    // before the letters.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a-folder", "b.txt", "c-link"}));

    auto visible = FileProbe::list(tree.path("dir"), {.skipsHiddenFiles = true, .wantsIsDirectory = true});
    ASSERT_TRUE(visible.entries());
    const auto& entries = *visible.entries();
    ASSERT_EQ(entries.size(), 3u);
    // An entry holds the full path as well as the bare name.
    EXPECT_EQ(entries[0], (FileProbe::Entry{tree.path("dir/a-folder"), "a-folder", true}));
    EXPECT_EQ(entries[1].isDirectory, false);
    EXPECT_EQ(entries[2].isDirectory, false);  // a link is not itself a folder

    // Listing a plain file gives absent, whereas reading a folder gives unreadable. A link loop is
    // unreadable for both.
    EXPECT_TRUE(FileProbe::list(tree.path("nothing"), {}).isAbsent());
    EXPECT_TRUE(FileProbe::list(tree.path("dir/b.txt"), {}).isAbsent());  // ENOTDIR
    tree.symlink(tree.path("loop"), "loop");
    EXPECT_TRUE(FileProbe::list(tree.path("loop"), {}).isUnreadable());
}

TEST(FileProbe, JoinsPaths) {
    EXPECT_EQ(joinPath("/home/me", ".codex/config.toml"), "/home/me/.codex/config.toml");
    // Exactly one slash ends up at the joint, even when both sides bring their own.
    EXPECT_EQ(joinPath("/home/me/", "/x"), "/home/me/x");
}

}  // namespace
}  // namespace quorrin

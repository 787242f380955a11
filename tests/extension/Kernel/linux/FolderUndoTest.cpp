// A protected folder moved away by a tool whose name was taken meanwhile (a link or a folder
// put there, or the two swapped in one exchange): its undo exchanges the two back, so that
// the folder is at its name again and what took it is where the folder had gone. A file's
// undo still leaves a taken name alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "extension/Kernel/linux/ProtectedFiles.hpp"
#include "extension/Kernel/linux/ProtectedUndo.hpp"
#include "tests/extension/Kernel/linux/TestTmpfs.hpp"

namespace quorrin::es::kernel {
namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FolderUndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!fs_.mounted()) GTEST_SKIP() << "no tmpfs: " << std::strerror(fs_.error());
        home_ = std::make_shared<Fd>(::open(fs_.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    // The undo of a rename of `name` to "away", as the watch makes it from the event.
    Undo renamed(const std::string& name, bool folder) const {
        Undo u;
        u.kind = Undo::Kind::rename;
        u.key = std::string(8, 'f') + *handleAt(home_->get(), name.c_str());
        u.from = home_;
        u.fromName = name;
        u.to = home_;
        u.toName = "away";
        u.folder = folder;
        return u;
    }
    test::TestTmpfs fs_;
    std::shared_ptr<Fd> home_;
};

TEST_F(FolderUndoTest, AFolderWhoseNameWasTakenIsExchangedBackAndNothingIsLost) {
    fs_.file("bait/doc.txt", "bait");
    struct Case {
        const char* what;
        std::function<void()> take;  // after the folder went to "away"
        std::function<bool()> tookIt;  // what took the name is now at "away"
    };
    const Case cases[] = {
        {"a link", [&] { fs::create_directory_symlink(fs_.path("bait"), fs_.path("zone")); },
         [&] { return fs::is_symlink(fs_.path("away")); }},
        {"another folder", [&] { fs_.file("zone/planted.txt", "planted"); },
         [&] { return read(fs_.path("away/planted.txt")) == "planted"; }},
        {"a file", [&] { fs_.file("zone", "file"); }, [&] { return read(fs_.path("away")) == "file"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs_.file("zone/doc.txt", "secret");
        const Undo undo = renamed("zone", true);
        fs::rename(fs_.path("zone"), fs_.path("away"));
        c.take();
        EXPECT_EQ(PendingUndos::perform(undo), "");
        EXPECT_TRUE(fs::is_directory(fs_.path("zone")) && !fs::is_symlink(fs_.path("zone")));
        EXPECT_EQ(read(fs_.path("zone/doc.txt")), "secret");
        EXPECT_TRUE(c.tookIt());
        EXPECT_EQ(read(fs_.path("bait/doc.txt")), "bait");
        fs::remove_all(fs_.path("away"));
        fs::remove_all(fs_.path("zone"));
    }

    // In one exchange: exchanged back.
    fs_.file("zone/doc.txt", "secret");
    fs::create_directory_symlink(fs_.path("bait"), fs_.path("away"));
    const Undo undo = renamed("zone", true);
    ASSERT_EQ(::renameat2(home_->get(), "zone", home_->get(), "away", RENAME_EXCHANGE), 0);
    EXPECT_EQ(PendingUndos::perform(undo), "");
    EXPECT_EQ(read(fs_.path("zone/doc.txt")), "secret");
    EXPECT_TRUE(fs::is_symlink(fs_.path("away")));

    // A file's name taken: left alone, as before.
    fs_.file("doc", "secret");
    const Undo file = renamed("doc", false);
    fs::rename(fs_.path("doc"), fs_.path("away2"));
    fs_.file("doc", "other");
    Undo moved = file;
    moved.toName = "away2";
    EXPECT_EQ(PendingUndos::perform(moved), "nom d'origine repris");
    EXPECT_EQ(read(fs_.path("doc")), "other");
    EXPECT_EQ(read(fs_.path("away2")), "secret");
}

}  // namespace
}  // namespace quorrin::es::kernel

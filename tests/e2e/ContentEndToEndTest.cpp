// What an AI tool does to a protected file without opening it itself: a descriptor the user's
// shell opened and handed down to the tool, read or written through; the file emptied by path
// with truncate(2), which opens nothing. Each is refused and journaled under the tool, and the
// user's own programs still read through their descriptors. The home is on a small ext4 of
// the test's own: the kernel holds reads and truncations only on filesystems that allow it
// (not tmpfs).
#include <sys/mount.h>

#include <cstdio>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class ContentEndToEnd : public ProtectionEndToEnd {
protected:
    ContentEndToEnd() { startedAsInstalled_ = true; }
    void mountRoot() override {
        image_ = root_ + ".img";
        Program make({"/bin/sh", "-c",
                      "truncate -s 48M '" + image_ + "' && mkfs.ext4 -q -F '" + image_ + "' && mount -o loop '" +
                          image_ + "' '" + root_ + "' && chmod 0755 '" + root_ + "'"},
                     {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
        if (make.wait() != 0) GTEST_SKIP() << "no ext4 on a loop device here: reads and truncations are not tried";
        mounted_ = true;
    }

    void TearDown() override {
        ProtectionEndToEnd::TearDown();
        if (!image_.empty()) ::unlink(image_.c_str());
    }

    // The tool's shell, started with a descriptor of `file` opened by the user's own shell.
    std::unique_ptr<Program> toolWithDescriptor(const std::string& redirection, const std::string& file,
                                                const std::string& line) {
        asTool("true")->wait();  // the tool's shell is made on first use
        // The tool's shell stays the line's parent (see asTool).
        return asUser({"/bin/sh", "-c",
                       "cd ~/Secrets && exec " + redirection + " " + file + " && exec '" + root_ + "/tool/claude' -c '" +
                           line + "\nexit $?' 2>&1"});
    }

    std::string content(const std::string& file) const { return test::readFile(home_ + "/Secrets/" + file); }

    std::string image_;
};

// How many files a process holds the reads of (pre-content marks in its fanotify groups).
int readMarks(pid_t pid) {
    int marks = 0;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        if (fs::read_symlink(entry.path(), ec).string() != "anon_inode:[fanotify]") continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            const auto at = line.find(" mask:");
            if (line.starts_with("fanotify ino:") && at != std::string::npos &&
                std::stoull(line.substr(at + 6), nullptr, 16) & 0x00100000)  // FAN_PRE_ACCESS
                ++marks;
        }
    }
    return marks;
}

TEST_F(ContentEndToEnd, AToolCannotReadWriteOrEmptyAProtectedFileWithoutOpeningItItself) {
    // One file per way, each refusal journaled on its own.
    for (const char* file : {"read.txt", "written.txt", "emptied.txt"})
        std::ofstream(home_ + "/Secrets/" + file) << "secret";
    giveToUser(home_ + "/Secrets");
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(holdsReadsUnder(home_ + "/Secrets")) << "this kernel holds no read of a marked file: " << extensionLog();

    // The user's own shell reads through its descriptor.
    auto own = asUser({"/bin/sh", "-c", "cd ~ && exec 3< Secrets/read.txt && cat <&3 && echo"});
    EXPECT_TRUE(own->line("secret"));
    EXPECT_EQ(own->wait(), 0);

    struct Case {
        const char* what;
        const char* file;
        std::unique_ptr<Program> run;
        std::string said;  // the start of the refused program's error line
    };
    Case cases[] = {
        {"a read through a descriptor handed down", "read.txt", toolWithDescriptor("3<", "read.txt", "cat <&3"),
         "cat: "},
        {"a write through a descriptor handed down", "written.txt",
         toolWithDescriptor("3<>", "written.txt", "echo gone >&3 && echo written"), root_ + "/tool/claude: "},
        {"truncate(2) by path", "emptied.txt",
         asTool("cd ~/Secrets && python3 -c \"import os; os.truncate('emptied.txt', 0)\" 2>&1 | tail -1"),
         "PermissionError"},
    };
    for (auto& c : cases) {
        auto said = c.run->line(c.said);
        ASSERT_TRUE(said) << c.what << " went through: " << testing::PrintToString(c.run->lines());
        EXPECT_NE(said->find(std::strerror(EPERM)), std::string::npos) << c.what << ": " << *said;
        c.run->wait();
        EXPECT_EQ(content(c.file), "secret") << c.what;
        EXPECT_TRUE(eventually([&] { return refusedForTheTool(std::string("~/Secrets/") + c.file); }, 30s))
            << c.what << "\n" << journal();
    }

    // In Ask mode, a tool allowed "once" to open a file reads it: it is not asked again for
    // each read.
    switchToAskMode();
    if (HasFatalFailure()) return;
    auto asked = askWhileOpening({"once"});
    ASSERT_FALSE(asked.question.empty());
    EXPECT_TRUE(asked.app->line("answered true"));
    EXPECT_EQ(asked.open->wait(), 0);
    EXPECT_TRUE(asked.open->line("ok", 1s)) << testing::PrintToString(asked.open->lines());
    EXPECT_EQ(extensionLines({{"event", "question-opened"}}), 1u) << "asked again to read what it was allowed to open\n"
                                                                   << extensionLog();

    // The user may still empty their own file.
    auto emptied = asUser({"/usr/bin/python3", "-c", "import os; os.truncate('" + home_ + "/Secrets/emptied.txt', 0)"});
    EXPECT_EQ(emptied->wait(), 0);
    EXPECT_EQ(content("emptied.txt"), "");
}

// A descriptor the user's shell opened while no tool ran (its open held by nobody) is read by
// no tool started afterwards: the reads are held again from the tool's start.
TEST_F(ContentEndToEnd, ADescriptorOpenedWhileNoToolRanReadsNothingForAToolStartedLater) {
    std::ofstream(home_ + "/Secrets/read.txt") << "secret";
    giveToUser(home_ + "/Secrets");
    asTool("true")->wait();  // the tool's shell is made now
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(holdsReadsUnder(home_ + "/Secrets")) << "this kernel holds no read of a marked file: " << extensionLog();
    ASSERT_TRUE(eventually([&] { return quietNow(); }, 20s)) << extensionLog();
    auto handed = asUser({"/bin/sh", "-c",
                          "cd ~/Secrets && exec 3< read.txt && sleep 1 && exec '" + root_ + "/tool/claude' -c 'cat <&3' 2>&1"});
    auto said = handed->line("cat: ");
    ASSERT_TRUE(said) << "read through: " << testing::PrintToString(handed->lines());
    EXPECT_NE(said->find(std::strerror(EPERM)), std::string::npos) << *said;
    EXPECT_NE(handed->wait(), 0);
}

// The protected folders change while a tool reads a protected file in a loop through a
// descriptor handed down to it: no read gets through while the new folder is walked (the
// marks that stay are never lifted meanwhile). Once the file is no longer protected, its
// reads are free again.
TEST_F(ContentEndToEnd, NoReadGetsThroughWhileTheProtectedFoldersChange) {
    fs::create_directories(home_ + "/Archive");
    for (int i = 0; i < 8'000; ++i) std::ofstream(home_ + "/Archive/" + std::to_string(i));
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(holdsReadsUnder(home_ + "/Secrets")) << "this kernel holds no read of a marked file: " << extensionLog();

    const std::string stop = root_ + "/stop";
    const std::string loop = "python3 -c \"import os\nn = 0\nwhile not os.path.exists(\\\"" + stop +
                             "\\\"):\n  try:\n    os.pread(3, 6, 0) and print(\\\"LEAK\\\", flush=True)\n"
                             "  except PermissionError:\n    n += 1\nprint(\\\"refused\\\", n, flush=True)\"";
    auto reader = toolWithDescriptor("3<", "doc.txt", loop);
    std::this_thread::sleep_for(500ms);
    writeZones(R"([{"path": "~/Archive", "label": "Archive", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"},
              {"path": "~/Secrets", "label": "Secrets", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"}])");
    EXPECT_TRUE(extensionSaid({{"event", "folders-watched"}, {"folders", "2"}})) << extensionLog();
    // Every file of both folders has its reads held.
    EXPECT_TRUE(eventually([&] { return readMarks(extension_->pid()) > 8'000; }, 20s)) << extensionLog();
    std::this_thread::sleep_for(500ms);
    // A tool's run that outlives the reader's: protected files' reads are held while one lasts.
    const std::string ended = root_ + "/ended";
    auto run = asTool("while [ ! -e " + ended + " ]; do sleep 0.1; done");
    std::ofstream(stop) << "";
    auto refused = reader->line("refused ");
    ASSERT_TRUE(refused) << testing::PrintToString(reader->lines());
    EXPECT_NE(*refused, "refused 0");
    for (const auto& said : reader->lines()) EXPECT_EQ(said.find("LEAK"), std::string::npos) << "a read got through";
    reader->wait();
    if (HasFailure() || std::getenv("QUORRIN_E2E_SHOW_LOG")) std::cerr << extensionLog();

    // ~/Archive no longer protected: its files' reads no longer wait for the root program,
    // and those of ~/Secrets still do while the run lasts; once none is left, every protected
    // file's reads are let go.
    const auto marked = [&] { return readMarks(extension_->pid()); };
    // The run started above may find the reads let go (the reader's run ended first): they
    // are held again file by file.
    EXPECT_TRUE(eventually([&] { return marked() > 8'000; }, 20s)) << marked() << "\n" << extensionLog();
    writeZones(R"([{"path": "~/Secrets", "label": "Secrets", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"}])");
    EXPECT_TRUE(eventually([&] { const auto n = marked(); return n < 100 && n > 0; }, 20s)) << marked() << "\n" << extensionLog();
    std::ofstream(ended) << "";
    run->wait();
    EXPECT_TRUE(eventually([&] { return marked() == 0; }, 20s)) << marked() << "\n" << extensionLog();
}


// Where the kernel holds reads, a trusted program of a tool's run still reads what it exists
// to read (ssh its own configuration: its reads are told from writes by the call it waits
// in), and it is trusted no longer once it maps code from elsewhere after it started.
TEST_F(ContentEndToEnd, ATrustedProgramReadsHereUntilItBorrowsCode) {
    fs::create_directories(home_ + "/.ssh");
    std::ofstream(home_ + "/.ssh/config") << "Host *\n  User quorrin-e2e-config\n";
    writeZones(R"([{"path": "~/Secrets", "label": "Secrets", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"},
                   {"path": "~/.ssh", "label": "SSH", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"}])");
    writeSettings(R"({"enabled": true, "ask": false, "trusted": ["python3.11"]})");
    // A library of the system's, copied where the tool can write.
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1",
                            "/usr/lib/aarch64-linux-gnu/libz.so.1"})
        if (fs::exists(lib)) {
            fs::copy_file(lib, home_ + "/lent.so");
            break;
        }
    if (!fs::exists(home_ + "/lent.so")) GTEST_SKIP() << "no libz to lend";
    if (!fs::exists("/usr/bin/python3.11")) GTEST_SKIP() << "no python3.11";
    giveToUser(home_);
    startPrograms(2);
    if (HasFatalFailure()) return;

    auto own = asTool("cd ~ && ssh -G quorrin.invalid 2>&1");
    ASSERT_TRUE(own->wait(30s));
    std::string said;
    for (const auto& l : own->lines()) said += l + "\n";
    EXPECT_NE(said.find("user quorrin-e2e-config"), std::string::npos) << said << extensionLog();

    // Read once trusted, then again with a library of the tool's mapped: refused. (No "="
    // in the script: an argument's value after one is taken for a file it names.)
    auto lent = asTool(
        "cd ~ && /usr/bin/python3.11 -c 'import ctypes, os\n"
        "def r():\n"
        "  try:\n"
        "    return open(os.path.expanduser(\"~/Secrets/doc.txt\")).read()\n"
        "  except OSError as e:\n"
        "    return str(e.errno)\n"
        "print(\"before\", r())\n"
        "ctypes.CDLL(os.path.expanduser(\"~/lent.so\"))\n"
        "print(\"after\", r())' 2>&1");
    ASSERT_TRUE(lent->wait(30s));
    said.clear();
    for (const auto& l : lent->lines()) said += l + "\n";
    EXPECT_NE(said.find("before secret"), std::string::npos) << said << extensionLog();
    EXPECT_NE(said.find("after " + std::to_string(EPERM)), std::string::npos) << said << extensionLog();
    if (std::getenv("QUORRIN_E2E_SHOW_LOG")) std::cerr << extensionLog();
}

}  // namespace
}  // namespace quorrin::e2e

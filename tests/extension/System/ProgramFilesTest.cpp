// What an executable file is, told by the file: the same file, build or content as a known
// program, whatever it is called or wherever it is run from (a memfd); and who wrote it, as
// its mark says now.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "extension/System/ProgramFiles.hpp"
#include "extension/System/Provenance.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// A descriptor closed at the end.
struct Open {
    explicit Open(int fd) : fd(fd) {}
    explicit Open(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Open() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// A memfd named `name` holding the content of `from`, owned by `owner`.
int memfdCopy(const std::string& name, const std::string& from, uid_t owner = 0) {
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    std::ifstream in(from, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) return -1;
    if (owner != 0 && ::fchown(fd, owner, owner) != 0) return -1;
    return fd;
}

std::string copy(const std::string& from, const std::string& to, uid_t owner = 0) {
    fs::copy_file(from, to);
    ::chmod(to.c_str(), 0755);
    if (owner != 0) {
        EXPECT_EQ(::chown(to.c_str(), owner, owner), 0);
    }
    return to;
}

// A process running `program` (a copy of sleep) from `folder`, ended at the end.
struct Running {
    Running(const std::string& program, const std::string& folder) {
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            ::execl(program.c_str(), program.c_str(), "30", nullptr);
            ::_exit(127);
        }
        // Once it runs its program.
        for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string() != program; ++i)
            ::usleep(10'000);
    }
    ~Running() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

TEST(ProgramFiles, ReadsTheBuildIdAndTheInterpreterOfAnELFFile) {
    Open shell("/bin/sh");
    ASSERT_GE(shell.fd, 0);
    const auto interpreter = ProgramFiles::interpreterOf(shell.fd);
    ASSERT_TRUE(interpreter);
    EXPECT_TRUE(interpreter->starts_with("/lib")) << *interpreter;
    const auto id = ProgramFiles::buildID(shell.fd);
    if (id) {
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    }

    test::TempDir dir;
    std::ofstream(dir / "script") << "#!/bin/sh\necho hi\n";
    std::ofstream(dir / "short") << "\x7f" "ELF";
    for (const char* name : {"script", "short"}) {
        Open file(dir / name);
        EXPECT_FALSE(ProgramFiles::buildID(file.fd)) << name;
        EXPECT_FALSE(ProgramFiles::interpreterOf(file.fd)) << name;
    }
}

TEST(ProgramFiles, AKnownProgramIsKnownByItsFileWhateverItsName) {
    test::TempDir dir;
    const std::string node = copy("/bin/sleep", dir / "node");
    const std::string loader = fs::canonical("/lib64/ld-linux-x86-64.so.2").string();
    ProgramFiles files({{"node", node, false}, {"ld.so", loader, true}, {"gone", dir / "missing", false}});

    const std::string renamed = copy(node, dir / "js");
    ASSERT_EQ(::link(node.c_str(), (dir / "linked").c_str()), 0);
    const std::string loaderCopy = copy(loader, dir / "run");
    const std::string other = copy("/bin/ls", dir / "other");
    struct Case {
        std::string path;
        ProgramFile expected;
    };
    const Case cases[] = {
        {node, {"node", false, false}},
        {renamed, {"node", false, false}},
        {dir / "linked", {"node", false, false}},
        {loader, {"ld.so", true, false}},
        {loaderCopy, {"ld.so", true, false}},
        {other, {}},
        {dir / "missing", {}},
    };
    for (const auto& c : cases) {
        Open file(c.path);
        if (!fs::exists(c.path)) {
            EXPECT_TRUE(files.ofDescriptor(file.fd).unread) << c.path;
            continue;
        }
        EXPECT_EQ(files.ofDescriptor(file.fd), c.expected) << c.path;
        EXPECT_EQ(files.ofDescriptor(file.fd), c.expected) << c.path << " (looked up again)";
    }
    // Run from a memfd of any name: known by its content.
    Open memfd(memfdCopy("x", node));
    EXPECT_EQ(files.ofDescriptor(memfd.fd), (ProgramFile{"node", false, false}));
}

// Small changes leave a copy the program it was: its build id rewritten (every case here, so
// that only the content tells), bytes appended, a byte patched. Files of its size but not its
// content are not it, nor a file of zeros.
TEST(ProgramFiles, ACopyChangedALittleIsStillKnownByItsContent) {
    test::TempDir dir;
    const std::string node = copy("/bin/bash", dir / "node");
    ProgramFiles files({{"node", node, false}});
    std::ifstream in(node, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Open original(node);
    const auto id = ProgramFiles::buildID(original.fd);
    ASSERT_TRUE(id) << "the system's bash has a build id";
    // The build id's bytes, to rewrite them.
    std::string idBytes;
    for (std::size_t i = 0; i + 1 < id->size(); i += 2)
        idBytes += static_cast<char>(std::stoi(id->substr(i, 2), nullptr, 16));
    const auto idAt = content.find(idBytes);
    ASSERT_NE(idAt, std::string::npos);

    std::string noise(content.size(), '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto changed = [&](std::size_t at, std::string_view bytes, std::string_view appended) {
        std::string c = content;
        c.replace(idAt, idBytes.size(), std::string(idBytes.size(), '\x5a'));
        c.replace(at, bytes.size(), bytes);
        return c + std::string(appended);
    };
    const struct {
        const char* what;
        std::string content;
        bool isNode;
    } cases[] = {
        {"a build id rewritten", changed(0, "", ""), true},
        {"one byte appended", changed(0, "", "x"), true},
        {"its last byte changed", changed(content.size() - 1, "\x01", ""), true},
        {"a byte of its middle changed", changed(content.size() / 2, "\x01", "x"), true},
        {"a mebibyte appended", changed(0, "", std::string(1 << 20, 'y')), true},
        {"bytes of its size, not its content", noise, false},
        {"zeros of its size", std::string(content.size(), '\0'), false},
        {"grown three times", changed(0, "", content + content + std::string(2 << 20, 'z')), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir / ("case" + std::to_string(n++));
        std::ofstream(path, std::ios::binary) << c.content;
        Open file(path);
        EXPECT_EQ(files.ofDescriptor(file.fd).sameAs == std::optional<std::string>("node"), c.isNode) << c.what;
    }
}

TEST(ProgramFiles, AProcessesProgramAndTheFilesItNamesAreLookedAtAsItSeesThem) {
    test::TempDir dir;
    const std::string node = copy("/bin/sleep", dir / "node");
    ProgramFiles files({{"node", node, false}});
    fs::create_directories(dir / "work");
    const std::string renamed = copy(node, dir / "work/js");
    Running process(renamed, dir / "work");
    EXPECT_EQ(files.ofProcess(process.pid), (ProgramFile{"node", false, false}));
    EXPECT_EQ(files.atPath(process.pid, "js"), (ProgramFile{"node", false, false}));        // from its working folder
    EXPECT_EQ(files.atPath(process.pid, renamed), (ProgramFile{"node", false, false}));     // from its root
    EXPECT_EQ(files.atPath(process.pid, "/bin/ls"), ProgramFile{});
    EXPECT_TRUE(files.atPath(process.pid, "nothing-here").unread);
    EXPECT_TRUE(files.ofProcess(999'999'999).unread);
}

// A tool's program once a run of it is recognised: a copy of it that its user made (a memfd,
// a renamed file) is that program too; a file root owns is never taken for it.
TEST(ProgramFiles, ACopyOfALearnedProgramIsThatProgramInTheUsersFilesOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (files of another owner)";
    test::TempDir dir;
    ProgramFiles files({});
    const std::string tool = copy("/bin/sleep", dir / "claude");
    const uid_t user = 65534;
    const std::string userCopy = copy(tool, dir / "helper", user);
    const std::string rootCopy = copy(tool, dir / "rootcopy");
    {
        Open before(userCopy);
        EXPECT_EQ(files.ofDescriptor(before.fd), ProgramFile{});
    }
    {
        Running process(tool, dir.path());
        files.learn(process.pid, "claude");
    }
    Open byUser(userCopy), byRoot(rootCopy), memfd(memfdCopy("x", tool, user)), rootMemfd(memfdCopy("y", tool));
    EXPECT_EQ(files.ofDescriptor(byUser.fd).sameAs, "claude");
    EXPECT_EQ(files.ofDescriptor(memfd.fd).sameAs, "claude");
    EXPECT_EQ(files.ofDescriptor(byRoot.fd).sameAs, std::nullopt);
    EXPECT_EQ(files.ofDescriptor(rootMemfd.fd).sameAs, std::nullopt);
    // Of another size: not looked at further.
    const std::string other = copy("/bin/ls", dir / "other", user);
    Open otherFile(other);
    EXPECT_EQ(files.ofDescriptor(otherFile.fd), ProgramFile{});
}

// On a filesystem without extended attributes the mark is root's record, which changes
// nothing the file's description is kept by: a file described before it was marked is seen
// marked as soon as it is.
TEST(ProgramFiles, AFileDescribedBeforeItsMarkIsSeenMarked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a mount)";
    test::TempDir dir, state;
    ASSERT_EQ(::mount("ramfs", dir.path().c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
    const std::string script = dir / "gen.sh";
    std::ofstream(script) << "#!/bin/sh\n";
    auto marks = std::make_shared<Provenance>(state / "provenance");
    ProgramFiles programs({});
    programs.useProvenance(marks);
    Open file(script);
    EXPECT_EQ(programs.ofDescriptor(file.fd).madeBy, std::nullopt);
    ASSERT_TRUE(marks->mark(file.fd, "com.google.gemini-cli"));
    EXPECT_EQ(programs.ofDescriptor(file.fd).madeBy, "com.google.gemini-cli");
    ::umount2(dir.path().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace quorrin

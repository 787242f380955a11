// Opening without following links, with the kernel's openat2 and with the component walk
// used where a seccomp filter refuses openat2: both answer every case alike.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TempFolder.hpp"
#include "platform/core/AsUser.hpp"

namespace quorrin {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

// The walk is asked with both flags in the cases below; without them it answers ENOSYS, as the end
// of the first test checks.
constexpr std::uint64_t kNoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// What two ways of opening are compared by: success, the errno of a failure, and the inode, which
// shows that both reached the same file and not merely some file.
struct Outcome {
    bool opened = false;
    int error = 0;
    ino_t inode = 0;
};

// Takes over the descriptor and closes it. It has to be given the result of the open directly,
// because errno is read here and another call in between could change it.
Outcome outcomeOf(int fd) {
    Outcome o;
    if (fd < 0) {
        o.error = errno;
        return o;
    }
    struct stat st{};
    // fstat also works on descriptors opened with O_PATH, which some of the cases use.
    o.opened = ::fstat(fd, &st) == 0;
    o.inode = st.st_ino;
    ::close(fd);
    return o;
}

TEST(OpenAt2Test, TheComponentWalkAnswersAsTheKernelDoes) {
    TempFolder top;
    TempFolder::writeText(top / "a/b/file", "x");
    fs::create_symlink(top / "a/b", top / "a/link");
    fs::create_symlink("file", top / "a/b/filelink");
    fs::create_symlink("/proc/self/fd", top / "a/proc");
    // An O_PATH descriptor cannot be read from, but is enough as the starting point for relative
    // paths.
    const int root = ::open(top.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    const std::string abs = top / "a/b/file";
    // Each row states the expected answer on its own, so the two ways cannot pass by being wrong
    // together.
    struct Case {
        const char* what;
        int dirfd;
        std::string path;
        std::uint64_t flags, resolve;
        bool opened;
        int error;
    } cases[] = {
        {"a plain file", root, "a/b/file", O_RDONLY, kNoLinks, true, 0},
        {"through . and doubled slashes", root, "./a//b/./file", O_RDONLY, kNoLinks, true, 0},
        {"a folder with a trailing slash", root, "a/b/", O_RDONLY | O_DIRECTORY, kNoLinks, true, 0},
        {"a file with a trailing slash", root, "a/b/file/", O_RDONLY, kNoLinks, false, ENOTDIR},
        {"an absolute path", AT_FDCWD, abs, O_RDONLY, kNoLinks, true, 0},
        {"a link on the way", root, "a/link/file", O_RDONLY, kNoLinks, false, ELOOP},
        {"a link at the end", root, "a/b/filelink", O_RDONLY, kNoLinks, false, ELOOP},
        {"a link at the end, O_PATH", root, "a/b/filelink", O_PATH, kNoLinks, false, ELOOP},
        {"a link at the end, O_PATH|O_NOFOLLOW", root, "a/b/filelink", O_PATH | O_NOFOLLOW, kNoLinks, true, 0},
        {"a magic link on the way", root, "a/proc/0", O_RDONLY, kNoLinks, false, ELOOP},
        {"missing", root, "a/none/file", O_RDONLY, kNoLinks, false, ENOENT},
        {"beneath", root, "a/b/file", O_RDONLY, kNoLinks | RESOLVE_BENEATH, true, 0},
        {"beneath, climbing out", root, "a/../../x", O_RDONLY, kNoLinks | RESOLVE_BENEATH, false, EXDEV},
        {"beneath, absolute", root, abs, O_RDONLY, kNoLinks | RESOLVE_BENEATH, false, EXDEV},
        {"made, excluding a link", root, "a/b/filelink", O_WRONLY | O_CREAT | O_EXCL, kNoLinks, false, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The kernel's call rejects a mode other than 0 when nothing is to be made. Most rows
        // merely open, so passing 0600 to them also checks that the wrapper does not hand it on
        // there.
        const int mode = 0600;
        const Outcome kernel = outcomeOf(openat2(c.dirfd, c.path.c_str(), c.flags | O_CLOEXEC, mode, c.resolve));
        const Outcome walked = outcomeOf(openat2ByComponents(c.dirfd, c.path.c_str(), c.flags | O_CLOEXEC, mode, c.resolve));
        EXPECT_EQ(walked.opened, c.opened);
        EXPECT_EQ(walked.error, c.error) << std::strerror(walked.error);
        // The kernel may refuse a climb out of the folder with EXDEV or, for a path that
        // leaves it at once, with EXDEV too: the two agree on every case here.
        EXPECT_EQ(kernel.opened, walked.opened);
        EXPECT_EQ(kernel.error, walked.error) << std::strerror(kernel.error);
        // Failures leave the inode at 0 on both sides, so this comparison holds for refused cases
        // too.
        EXPECT_EQ(kernel.inode, walked.inode);
    }
    // A file made through the walk is made where asked, with its mode.
    const int made = openat2ByComponents(root, "a/b/new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640, kNoLinks);
    ASSERT_GE(made, 0);
    ::close(made);
    // 0640 has no write bit for the group, and a umask can only take bits away, so the check does
    // not depend on the umask in force.
    EXPECT_EQ(fs::status(top / "a/b/new").permissions() & fs::perms::group_write, fs::perms::none);
    // What the walk cannot do as strictly as asked, it refuses.
    errno = 0;
    // The same path with RESOLVE_BENEATH opens in the table, where the no-link flags come with it.
    // Here they are absent, and the walk refuses the request instead of applying a rule other than
    // the one asked for.
    EXPECT_LT(openat2ByComponents(root, "a/b/file", O_RDONLY, 0, RESOLVE_BENEATH), 0);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_LT(openat2ByComponents(root, "a/b/file", O_RDONLY, 0, kNoLinks | RESOLVE_NO_XDEV), 0);
    EXPECT_EQ(errno, ENOSYS);
    ::close(root);
}

// As systemd's RestrictSUIDSGID= has it: openat2 answers ENOSYS, everything else runs.
bool refuseOpenat2() {
    // The first instruction loads the number of the system call. If it is openat2 the jump skips
    // nothing and the next one returns ENOSYS; if not, it skips that one and reaches the one that
    // allows the call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // The order matters: without no_new_privs the kernel refuses a filter from a process that
    // lacks the privilege to install one.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

TEST(OpenAt2Test, WhereTheSystemCallIsRefusedTheWalkOpensAsStrictly) {
    TempFolder top;
    TempFolder::writeText(top / "a/file", "x");
    fs::create_symlink(top / "a", top / "link");
    const std::string file = top / "a/file", linked = top / "link/file";
    // In a child: the filter stays with the process that installs it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failed assertion in the child would not reach the parent's test result, so each step
        // has its own exit code, explained in the parent's last check.
        if (!refuseOpenat2()) ::_exit(10);
        open_how how{};
        how.flags = O_RDONLY;
        // The raw call proves that the filter is at work. If the kernel still answered, the opens
        // below could succeed without the walk being used and the test would show nothing.
        if (::syscall(SYS_openat2, AT_FDCWD, file.c_str(), &how, sizeof how) >= 0 || errno != ENOSYS) ::_exit(11);
        const int fd = openat2(AT_FDCWD, file.c_str(), O_RDONLY | O_CLOEXEC, 0, kNoLinks);
        if (fd < 0) ::_exit(12);
        ::close(fd);
        // The path leads through a link to the same file that was just opened, so a refusal with
        // ELOOP is due to the link.
        if (openat2(AT_FDCWD, linked.c_str(), O_RDONLY | O_CLOEXEC, 0, kNoLinks) >= 0 || errno != ELOOP) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no filter, 11: openat2 not refused, 12: walk failed, 13: link followed";
}

}  // namespace
}  // namespace quorrin

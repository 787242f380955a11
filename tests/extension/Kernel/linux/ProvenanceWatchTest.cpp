// The writes of the tools' runs: a file written by a process whose run is not known yet (its
// start still among the process events unread) is marked once that run is known, and a write
// whose writer is still nobody's once those events are applied is left unmarked. Until then
// the watch says it is behind, so that no execution is taken for nobody's meanwhile. A write is
// its writer's whoever closes the file last (a kernel worker ending an io_uring ring, another
// process handed the descriptor); one whose writer cannot be told goes to the newest run, and
// stays unmarked while none exists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "extension/Kernel/linux/ProvenanceWatch.hpp"
#include "extension/System/Provenance.hpp"
#include "tests/extension/Kernel/linux/TestTmpfs.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UringWrite.hpp"

namespace quorrin::es::kernel {
namespace {

// Writes the file from a child process (the watch ignores its own writes), and waits for it:
// its close is queued by then.
void writeFromChild(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && ::write(fd, "x", 1) == 1 && ::close(fd) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::optional<std::string> markOf(const Provenance& marks, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto tool = marks.of(fd);
    ::close(fd);
    return tool;
}

TEST(ProvenanceWatch, AWriteWaitsForItsWritersRunUntilTheProcessEventsAreApplied) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (fanotify, the trusted namespace)";
    test::TestTmpfs tmp;
    if (!tmp.mounted()) GTEST_SKIP() << "no tmpfs: " << tmp.error();
    auto marks = std::make_shared<Provenance>();
    std::atomic<bool> runKnown{false}, applied{false};
    ProvenanceWatch watch(
        marks,
        [&](pid_t, std::chrono::steady_clock::time_point) -> ProvenanceWatch::Writer {
            if (!runKnown) return {};
            return {ProvenanceWatch::WriterRun{"com.anthropic.claude-code", std::nullopt}};
        },
        {.settled = [&](std::chrono::steady_clock::time_point) { return applied.load(); }});
    std::string why;
    ASSERT_TRUE(watch.start(why)) << why;
    watch.watch({tmp.root()});

    // Its run's start not applied yet: kept, then marked once it is.
    const std::string early = tmp.path("early.sh");
    const std::string other = tmp.path("other.sh");  // written with its run known: done with
    runKnown = true;
    writeFromChild(other);
    watch.flush();
    runKnown = false;
    const auto keyOf = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return std::pair{st.st_dev, st.st_ino};
    };
    writeFromChild(early);
    EXPECT_TRUE(watch.behind());  // queued, or read and waiting
    // An execution asks of its own files only: this one's write waits for its writer, the
    // other's is read and done with.
    EXPECT_TRUE(watch.mayStillMark({keyOf(early)}));
    EXPECT_FALSE(watch.mayStillMark({keyOf(other)}));
    EXPECT_TRUE(watch.mayStillMark({keyOf(other), keyOf(early)}));
    watch.flush();
    EXPECT_EQ(markOf(*marks, early), std::nullopt);
    EXPECT_TRUE(watch.behind());
    runKnown = true;
    watch.flush();
    EXPECT_EQ(markOf(*marks, early), "com.anthropic.claude-code");
    EXPECT_FALSE(watch.behind());

    // Every process event before it applied, and the writer in no run: nobody's for good.
    runKnown = false;
    applied = true;
    const std::string own = tmp.path("own.sh");
    writeFromChild(own);
    watch.flush();
    runKnown = true;
    watch.flush();
    EXPECT_EQ(markOf(*marks, own), std::nullopt);
    watch.stop();
}

// Kernel ticks of the boot clock, `offset` seconds from now, as /proc gives a process's start.
std::uint64_t bootTicks(double offset) {
    timespec boot {};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    return static_cast<std::uint64_t>((static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9 + offset) *
                                      static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// A file a run's process opened for writing and closed unchanged (": >> file") is not the
// run's: its last change came before the run began. Changed since, it is.
TEST(ProvenanceWatch, AFileARunOnlyOpenedForWritingStaysUnmarked) {
    struct stat st {};
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    st.st_ctim = timespec{now.tv_sec - 10, now.tv_nsec};
    EXPECT_FALSE(ProvenanceWatch::changedSince(st, bootTicks(0)));
    EXPECT_TRUE(ProvenanceWatch::changedSince(st, bootTicks(-20)));
    st.st_ctim = now;
    EXPECT_TRUE(ProvenanceWatch::changedSince(st, bootTicks(0)));

    if (::geteuid() != 0) GTEST_SKIP() << "needs root (fanotify, the trusted namespace)";
    test::TestTmpfs tmp;
    if (!tmp.mounted()) GTEST_SKIP() << "no tmpfs: " << tmp.error();
    const std::string mine = tmp.path("mine.sh");
    { std::ofstream(mine) << "#!/bin/sh\n"; }
    auto marks = std::make_shared<Provenance>();
    // A run that began after the file's last change (a second from now, its ticks' way).
    const std::uint64_t began = bootTicks(1);
    ProvenanceWatch watch(
        marks,
        [&](pid_t, std::chrono::steady_clock::time_point) -> ProvenanceWatch::Writer {
            return {ProvenanceWatch::WriterRun{"com.anthropic.claude-code", began}};
        });
    std::string why;
    ASSERT_TRUE(watch.start(why)) << why;
    watch.watch({tmp.root()});
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(mine.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ::_exit(fd >= 0 && ::close(fd) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    watch.flush();
    EXPECT_EQ(markOf(*marks, mine), std::nullopt);
    EXPECT_EQ(watch.unchanged(), 1u);
    watch.stop();
}

// A run's file is marked at its first write with none of its lines kept: the run may still be
// writing, so whatever the file becomes meanwhile, the mark stays. The run's close keeps the
// lines it left, settled once no run is left (the watch paused); from then on the user's
// rewrite of all of them (the watch's own writes are nobody's) is the user's file again.
TEST(ProvenanceWatch, TheRunsLinesAreKeptAtItsCloseAndSettledOnceNoRunIsLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (fanotify, the trusted namespace)";
    test::TestTmpfs tmp;
    if (!tmp.mounted()) GTEST_SKIP() << "no tmpfs: " << tmp.error();
    auto marks = std::make_shared<Provenance>();
    const std::string tool = "com.anthropic.claude-code";
    std::atomic<int> statusChanges{0};
    ProvenanceWatch watch(
        marks,
        [&](pid_t, std::chrono::steady_clock::time_point) -> ProvenanceWatch::Writer {
            return {ProvenanceWatch::WriterRun{tool, std::nullopt}};
        },
        {.marked = [&](int) { ++statusChanges; }});
    std::string why;
    ASSERT_TRUE(watch.start(why)) << why;
    watch.watch({tmp.root()});
    const std::string file = tmp.path("run.sh");
    int wrote[2], close[2];
    ASSERT_EQ(::pipe(wrote), 0);
    ASSERT_EQ(::pipe(close), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string_view line = "echo the run's first line\n";
        char byte;
        const bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                        ::write(wrote[1], "x", 1) == 1 && ::read(close[0], &byte, 1) == 1 && ::close(fd) == 0;
        ::_exit(ok ? 0 : 1);
    }
    char byte;
    ASSERT_EQ(::read(wrote[0], &byte, 1), 1);
    watch.flush();
    std::ofstream(file, std::ios::trunc) << "echo the user's own line\n";
    EXPECT_EQ(markOf(*marks, file), tool) << "still open for writing by the run";
    ASSERT_EQ(::write(close[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Its close: the content it left (the user's line, written meanwhile) is the run's.
    watch.flush();
    std::ofstream(file, std::ios::trunc) << "echo all of it the user's\n";
    EXPECT_EQ(markOf(*marks, file), tool) << "not settled: a run may still change it through a mapping";
    const int before = statusChanges;
    watch.pause();
    EXPECT_EQ(statusChanges, before + 1) << "the lines settled are the program's own change";
    std::ofstream(file, std::ios::app) << "echo appended by the user\n";
    EXPECT_EQ(markOf(*marks, file), tool) << "an append";
    std::ofstream(file, std::ios::trunc) << "echo the user's, at last\n";
    EXPECT_EQ(markOf(*marks, file), std::nullopt);
    for (int fd : {wrote[0], wrote[1], close[0], close[1]}) ::close(fd);
    watch.stop();
}

bool ended(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ProvenanceWatch, AWriteIsItsWritersWhoeverClosesTheFileLast) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (fanotify, the trusted namespace, leases)";
    test::TestTmpfs tmp;
    if (!tmp.mounted()) GTEST_SKIP() << "no tmpfs: " << tmp.error();
    const std::string tool = "com.anthropic.claude-code";
    auto marks = std::make_shared<Provenance>();
    // The writers known as a run's, and those that cannot be told; the rest are the user's.
    enum class By { run, user, untold };
    std::mutex lock;
    std::map<pid_t, By> writers;
    std::atomic<bool> runExists{true};
    std::vector<ino_t> askedAbout;
    ProvenanceWatch watch(
        marks,
        [&](pid_t pid, std::chrono::steady_clock::time_point) -> ProvenanceWatch::Writer {
            std::lock_guard g(lock);
            const By by = writers.contains(pid) ? writers[pid] : By::user;
            if (by == By::run) return {ProvenanceWatch::WriterRun{tool, std::nullopt}};
            return {std::nullopt, by == By::untold};
        },
        {.newestRun = [&](int fd) -> std::optional<ProvenanceWatch::WriterRun> {
            // Asked with the file open, so that a caller may judge whose it can be.
            struct stat st {};
            std::lock_guard g(lock);
            askedAbout.push_back(::fstat(fd, &st) == 0 ? st.st_ino : 0);
            if (!runExists) return std::nullopt;
            return ProvenanceWatch::WriterRun{tool, std::nullopt};
        }});
    std::string why;
    ASSERT_TRUE(watch.start(why)) << why;
    watch.watch({tmp.root()});
    // A child that does `write` once it is known as `by`'s, and ends.
    const auto inChild = [&](By by, const std::function<bool()>& write) {
        int go[2];
        if (::pipe(go) != 0) return pid_t{-1};
        const pid_t child = ::fork();
        if (child == 0) {
            char byte;
            ::_exit(::read(go[0], &byte, 1) == 1 && write() ? 0 : 1);
        }
        {
            std::lock_guard g(lock);
            writers[child] = by;
        }
        [[maybe_unused]] auto n = ::write(go[1], "x", 1);
        ::close(go[0]);
        ::close(go[1]);
        return child;
    };
    // Each file is looked at once all have closed it.
    const auto markOnceClosed = [&](const std::string& file) {
        EXPECT_TRUE(test::waitUntil([&] { return test::closedByAll(file); }, std::chrono::seconds(10))) << file;
        watch.flush();
        return markOf(*marks, file);
    };
    const auto throughRing = [](const std::string& file) {
        return [file] { return test::uringWrite(file.c_str(), "#!/bin/sh\n").empty(); };
    };
    const auto plainly = [](const std::string& file) {
        return [file] {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
            const bool ok = fd >= 0 && ::write(fd, "x", 1) == 1;
            if (fd >= 0) ::close(fd);
            return ok;
        };
    };

    // Through io_uring, the file closed last by a kernel worker: the writer's.
    const std::string ringRun = tmp.path("ring-run.sh"), ringUser = tmp.path("ring-user.sh");
    EXPECT_TRUE(ended(inChild(By::run, throughRing(ringRun))));
    EXPECT_EQ(markOnceClosed(ringRun), tool);
    EXPECT_TRUE(ended(inChild(By::user, throughRing(ringUser))));
    EXPECT_EQ(markOnceClosed(ringUser), std::nullopt) << "the user's, beside a run";

    // Written by the run's process, closed last by one outside every run that held the
    // descriptor since before: the run's.
    const std::string handed = tmp.path("handed.sh");
    const int fd = ::open(handed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    int keep[2];
    ASSERT_TRUE(fd >= 0 && ::pipe(keep) == 0);
    const pid_t keeper = inChild(By::user, [&] {
        char byte;
        return ::read(keep[0], &byte, 1) == 1;
    });
    EXPECT_TRUE(ended(inChild(By::run, [fd] { return ::write(fd, "x", 1) == 1; })));
    ::close(fd);
    ASSERT_EQ(::write(keep[1], "x", 1), 1);
    EXPECT_TRUE(ended(keeper));
    ::close(keep[0]);
    ::close(keep[1]);
    EXPECT_EQ(markOnceClosed(handed), tool);

    // A writer that cannot be told: the newest run's while one exists, else left unmarked;
    // each counted once.
    const std::string untold = tmp.path("untold.sh"), alone = tmp.path("alone.sh");
    EXPECT_TRUE(ended(inChild(By::untold, plainly(untold))));
    EXPECT_EQ(markOnceClosed(untold), tool);
    runExists = false;
    EXPECT_TRUE(ended(inChild(By::untold, plainly(alone))));
    EXPECT_EQ(markOnceClosed(alone), std::nullopt);
    EXPECT_EQ(watch.credited(), 1u);
    EXPECT_EQ(watch.untold(), 1u);
    watch.stop();
    struct stat first {}, second {};
    ASSERT_EQ(::stat(untold.c_str(), &first), 0);
    ASSERT_EQ(::stat(alone.c_str(), &second), 0);
    EXPECT_EQ(askedAbout, (std::vector<ino_t>{first.st_ino, second.st_ino}));
}

// One descriptor across a socket (SCM_RIGHTS), with one byte: -1 where it did not go.
struct FdMessage {
    char byte = 'x';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    FdMessage() {
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    bool send(int socket, int fd) {
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        return ::sendmsg(socket, &message, 0) == 1;
    }
    int receive(int socket) {
        if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1 || !CMSG_FIRSTHDR(&message)) return -1;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
        return fd;
    }
};

// In a container, a write the watch hears from no process it sees may be the machine's around
// it: the file's mount tells. One of this namespace's (a tmpfs mounted here after the table
// was first read included) holds; one reached through another mount namespace does not.
TEST(OwnMounts, AFileOfAnotherMountNamespaceIsNotHeldByThisOnesMounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mounts)";
    OwnMounts mounts;
    const int own = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    EXPECT_TRUE(mounts.hold(own));
    ::close(own);

    // A child in a mount namespace of its own mounts a tmpfs there and hands a file of it over.
    char folder[] = "/tmp/quorrin-ns-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder, "tmpfs", 0, "size=1m") != 0)
            ::_exit(1);
        const int fd = ::open((std::string(folder) + "/f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::_exit(fd >= 0 && FdMessage().send(pair[1], fd) ? 0 : 1);
    }
    const int foreign = FdMessage().receive(pair[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pair[0]);
    ::close(pair[1]);
    ::rmdir(folder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GE(foreign, 0);
    EXPECT_FALSE(mounts.hold(foreign));
    ::close(foreign);

    test::TestTmpfs fs;
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a test tmpfs";
    fs.file("mine", "x");
    const int mine = ::open(fs.path("mine").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(mounts.hold(mine));
    ::close(mine);
}

}  // namespace
}  // namespace quorrin::es::kernel

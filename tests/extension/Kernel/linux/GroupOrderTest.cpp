// A program killed while its opens group holds an access: the kernel releases its groups
// one after the other, and a group released before the one holding the access would wait
// for that access's answer for ever (the program never ending, the access never either).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <cstring>

#include "extension/Kernel/linux/GroupOrder.hpp"
#include "tests/extension/Kernel/linux/TestTmpfs.hpp"

namespace quorrin::es::kernel {
namespace {

using namespace std::chrono_literals;

// Whether `pid` ended within `limit` (reaped then); a ceiling against a hang, not a timing.
bool endsWithin(pid_t pid, std::chrono::seconds limit, int* status = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int s = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &s, WNOHANG) == pid) {
            if (status) *status = s;
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Whether `pid` waits in the kernel for a fanotify answer.
bool heldByFanotify(pid_t pid) {
    std::ifstream stack("/proc/" + std::to_string(pid) + "/stack");
    const std::string text((std::istreambuf_iterator<char>(stack)), std::istreambuf_iterator<char>());
    return text.find("fanotify") != std::string::npos;
}

TEST(GroupOrder, AProgramKilledWhileItsOpensGroupHoldsAnAccessEnds) {
    test::TestTmpfs tmpfs;
    if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs: " << std::strerror(tmpfs.error());
    const std::string file = tmpfs.path("secret.txt");
    std::ofstream(file) << "secret";

    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Made in the order that numbers them wrongly: the opens group first, the
        // notification group (a whole-filesystem mark, as the records' group has) above it.
        int opens = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        int told = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC, O_RDONLY);
        if (opens < 0 || told < 0) ::_exit(2);
        opens = placeGroup(opens, GroupRank::opens);
        told = placeGroup(told, GroupRank::notification);
        const bool marked =
            ::fanotify_mark(told, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_CLOSE_WRITE, AT_FDCWD, file.c_str()) == 0 &&
            ::fanotify_mark(opens, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) == 0;
        const char state = marked ? 'y' : 'n';
        if (::write(ready[1], &state, 1) != 1) ::_exit(3);
        for (;;) ::pause();  // never answers: the access stays held until this program ends
    }
    ::close(ready[1]);
    char state = 0;
    const bool told = ::read(ready[0], &state, 1) == 1;
    ::close(ready[0]);
    if (!told) {
        int status = 0;
        ::waitpid(holder, &status, 0);
        GTEST_SKIP() << "no fanotify here (status " << status << ")";
    }
    ASSERT_EQ(state, 'y');

    const pid_t opener = ::fork();
    if (opener == 0) ::_exit(::open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    const auto heldBy = std::chrono::steady_clock::now() + 30s;
    while (!heldByFanotify(opener) && std::chrono::steady_clock::now() < heldBy) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(heldByFanotify(opener)) << "the open was never held";

    ::kill(holder, SIGKILL);
    const bool ended = endsWithin(holder, 30s);
    if (!ended) {
        ::kill(opener, SIGKILL);  // what frees the stuck release
        ::waitpid(holder, nullptr, 0);
    }
    int status = 0;
    ASSERT_TRUE(endsWithin(opener, 30s, &status));
    EXPECT_TRUE(ended) << "the killed program's groups were released out of order";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the open let through by the program's end";
}

TEST(GroupOrder, EachRanksBandLiesAboveTheLaterReportedOnes) {
    // Made from the first reported to the last: the lowest free number would give them the
    // reverse order.
    const GroupRank ranks[] = {GroupRank::content, GroupRank::opens, GroupRank::kept,
                               GroupRank::whole, GroupRank::executions, GroupRank::notification};
    std::vector<int> fds;
    for (GroupRank rank : ranks) {
        fds.push_back(placeGroup(::open("/dev/null", O_RDONLY | O_CLOEXEC), rank));
        ASSERT_GE(fds.back(), 0);
        EXPECT_EQ(::fcntl(fds.back(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) EXPECT_LT(fds[i], fds[i - 1]) << "rank " << i;
    for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace quorrin::es::kernel

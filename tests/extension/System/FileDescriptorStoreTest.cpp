#include "extension/System/FileDescriptorStore.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quorrin {
namespace {

// In a child of its own (the descriptors from 3 up are the test runner's here): `count`
// descriptors passed as systemd passes them, and what takeReceived makes of them, as an exit
// status: 0 when every one is taken with its name, close-on-exec, and the variables are gone.
int receiveInChild(int count) {
    const pid_t child = ::fork();
    if (child != 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }
    const int source = ::open("/dev/null", O_RDONLY);
    std::string names;
    for (int i = 0; i < count; ++i) {
        if (::dup2(source, 3 + i) != 3 + i) ::_exit(10);
        names += (i ? ":" : "") + std::string("fanotify-opens-") + std::to_string(i);
    }
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", std::to_string(count).c_str(), 1);
    ::setenv("LISTEN_FDNAMES", names.c_str(), 1);
    const auto received = FileDescriptorStore::takeReceived();
    if (std::getenv("LISTEN_FDS") || std::getenv("LISTEN_PID")) ::_exit(11);
    if (static_cast<int>(received.size()) != count) ::_exit(12);
    for (int i = 0; i < count; ++i) {
        const auto& r = received[static_cast<std::size_t>(i)];
        if (r.fd != 3 + i || r.name != "fanotify-opens-" + std::to_string(i)) ::_exit(13);
        if (!(::fcntl(r.fd, F_GETFD) & FD_CLOEXEC)) ::_exit(14);
    }
    ::_exit(0);
}

// A store that holds more than this program keeps (filled by an earlier version, or a restart
// storm) is taken whole all the same: a descriptor left open and unread would hold what its
// group heard.
TEST(FileDescriptorStore, TakesEveryDescriptorPassedHoweverMany) {
    for (int count : {1, 16, 70}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(receiveInChild(count), 0);
    }
}

}  // namespace
}  // namespace quorrin

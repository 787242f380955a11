/*
 * Plays the service manager's side of the readiness protocol: binds a datagram socket, names it in
 * NOTIFY_SOCKET, then reads what ServiceReadiness sent. It does so for a socket in the filesystem
 * and for an abstract one. The sends finish before the reads, and datagrams keep their order, so
 * READY comes out first and the status second.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "extension/System/ServiceReadiness.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

TEST(ServiceReadiness, ReachesTheNotifySocketWhereverItIs) {
    test::TempDir dir{"/tmp/qsr-XXXXXX"};
    const std::string abstract = "@quorrin-test-" + std::to_string(::getpid());
    for (const std::string& name : {dir / "notify", abstract}) {
        SCOPED_TRACE(name);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name.front() == '@') address.sun_path[0] = '\0';
        // The length stops at the name's last byte, since in an abstract name any zero bytes
        // counted after it would belong to the name.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
                  0);
        {
            test::ScopedEnv notify("NOTIFY_SOCKET", name);
            ServiceReadiness::ready();
            ServiceReadiness::status("Protection indisponible\nREADY=1");
        }
        char buffer[64] = {};
        EXPECT_EQ(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 7);
        EXPECT_STREQ(buffer, "READY=1");
        // A status is one line, whatever its text holds.
        char status[64] = {};
        EXPECT_GT(::recv(fd, status, sizeof status - 1, MSG_DONTWAIT), 0);
        // The newline has become a space, otherwise READY=1 would stand as an assignment of its
        // own.
        EXPECT_STREQ(status, "STATUS=Protection indisponible READY=1");
        ::close(fd);
    }
    // Not started by systemd: nothing is sent, nothing fails.
    test::ScopedEnv none("NOTIFY_SOCKET", nullptr);
    ServiceReadiness::ready();
}

}  // namespace
}  // namespace quorrin

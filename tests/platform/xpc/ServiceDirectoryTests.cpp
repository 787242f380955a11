/*
 * Checks where service sockets live and what state their folder must be in. The folder comes from
 * an override variable or a default, socketPath adds a valid service name to it or returns an
 * empty string, and prepareServiceDirectory creates, repairs or refuses the folder. The tests
 * change the environment and umask, which the whole process shares.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "XPCTestSupport.hpp"
#include "platform/xpc/ServiceDirectory.hpp"

namespace quorrin::xpc {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Uses lstat so that a link is not followed. If that fails, the zeroed struct gives mode 0, which
// matches no expected mode.
mode_t modeOf(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ServiceDirectory, SocketPathsFollowTheServiceNameAndTheOverrides) {
    ScopedEnv user("QUORRIN_XPC_USER_DIR", "/tmp/qu");
    ScopedEnv privileged("QUORRIN_XPC_PRIVILEGED_DIR", "/tmp/qp");
    EXPECT_EQ(socketPath("fr.quorrin.daemon.xpc", {}), "/tmp/qu/fr.quorrin.daemon.xpc");
    EXPECT_EQ(socketPath("QRN7F4K2XA.fr.quorrin.app.endpointsecurity.xpc", {.privileged = true}),
              "/tmp/qp/QRN7F4K2XA.fr.quorrin.app.endpointsecurity.xpc");
    for (const auto& bad : std::vector<std::string>{"", ".", "..", "a/b", "../x", "a b", "é", std::string(201, 'a')})
        EXPECT_EQ(socketPath(bad, {}), "") << bad;
    // A path too long for a socket address.
    ScopedEnv longUser("QUORRIN_XPC_USER_DIR", "/tmp/" + std::string(100, 'd'));
    // 105 characters of folder, a slash and 21 of name make 127, over the 108 bytes of a Linux
    // socket address.
    EXPECT_EQ(socketPath("fr.quorrin.daemon.xpc", {}), "");
}

TEST(ServiceDirectory, DefaultFolders) {
    ::unsetenv("QUORRIN_XPC_USER_DIR");
    ::unsetenv("QUORRIN_XPC_PRIVILEGED_DIR");
    EXPECT_EQ(serviceDirectory({.privileged = true}), "/run/quorrin");
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(serviceDirectory({}), "/run/user/1000/quorrin");
    }
    // A relative runtime folder is ignored, and the fallback carries the effective user id.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "relative");
    EXPECT_EQ(serviceDirectory({}), "/tmp/quorrin-" + std::to_string(::geteuid()));
}

TEST(ServiceDirectory, FoldersAreCreatedPrivateAndUnsafeOnesRefused) {
    TempDir root;
    const std::string user = root.path() + "/user", privileged = root.path() + "/privileged";
    // The second argument picks the privileged mode, the third allows creating a missing folder.
    ASSERT_TRUE(prepareServiceDirectory(user, false, true));
    EXPECT_EQ(modeOf(user), 0700u);
    {
        // Made under the root program's UMask=0077, the privileged folder still lets users'
        // daemons reach its socket.
        const mode_t before = ::umask(077);
        // Plain creation under this umask would turn 0755 into 0700. The result is kept so the
        // umask is restored before ASSERT_TRUE can leave the test.
        const bool made = prepareServiceDirectory(privileged, true, true).has_value();
        ::umask(before);
        ASSERT_TRUE(made);
    }
    EXPECT_EQ(modeOf(privileged), 0755u);

    // Our own folder with a loose mode is put right.
    ::chmod(user.c_str(), 0777);
    EXPECT_TRUE(prepareServiceDirectory(user, false, false));
    EXPECT_EQ(modeOf(user), 0700u);

    // Missing (client side), a symbolic link, a file.
    EXPECT_FALSE(prepareServiceDirectory(root.path() + "/missing", false, false));
    // The target is itself acceptable, so only the link can cause the refusal.
    std::filesystem::create_directory_symlink(user, root.path() + "/link");
    EXPECT_FALSE(prepareServiceDirectory(root.path() + "/link", false, true));
    { std::ofstream(root.path() + "/file") << "x"; }
    EXPECT_FALSE(prepareServiceDirectory(root.path() + "/file", false, true));
    EXPECT_FALSE(prepareServiceDirectory("relative/dir", false, true));

    // Giving a folder away needs root. The modes stay right, so the owner alone decides.
    if (::geteuid() == 0) {
        // Another user's folder, whichever kind.
        ASSERT_EQ(::chown(user.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(prepareServiceDirectory(user, false, false));
        ASSERT_EQ(::chown(privileged.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(prepareServiceDirectory(privileged, true, false));
    }
}

}  // namespace
}  // namespace quorrin::xpc

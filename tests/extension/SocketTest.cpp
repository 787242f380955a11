// The extension's service over the real socket: only a client whose executable a trusted
// record lists as the daemon is served. This test program lies outside any bundle: it
// trusts the test bundle's record as the extension trusts its own bundle's.
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "ExtensionHarness.hpp"
#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"
#include "platform/xpc/CodeIdentity.hpp"
#include "platform/xpc/XPC.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin::test {
namespace {

struct Run {
    int status = -1;
    std::string output;
};

Run run(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = spawnProcess(std::move(all), std::nullopt, -1, fds[1]);
    ::close(fds[1]);
    Run r;
    if (pid > 0) {
        char buf[512];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    ::close(fds[0]);
    return r;
}

TEST(ExtensionSocket, OnlyTheRecordedDaemonReachesTheService) {
    TempFolder folder;
    ScopedEnv privileged("QUORRIN_XPC_PRIVILEGED_DIR", folder.path() + "/xpc");
    Harness h;
    auto env = h.environment();
    env.makeListener = [](const std::string& name) {
        xpc::ConnectionOptions options;
        options.privileged = true;
        return xpc::Listener::create(name, options);
    };
    auto started = startExtension(env);
    ASSERT_TRUE(started);
    h.ext = *started;
    ASSERT_EQ(h.logs.withFields(logEvent("service-unavailable")), 0u);
    ASSERT_EQ(h.logs.withFields(logEvent("ready")), 1u);
    // Listening: its socket is there (a peer's run below connects to it).
    xpc::ConnectionOptions privilegedService;
    privilegedService.privileged = true;
    ASSERT_TRUE(std::filesystem::is_socket(xpc::socketPath(kQuorrinESMachServiceName, privilegedService)));

    const std::string bundle = QUORRIN_EXTENSION_TEST_BUNDLE;
    xpc::trustBundleRecord(bundle);
    const auto recorded = run(bundle + "/Contents/MacOS/QuorrinDaemon", {"/Users/a/proj"});
    EXPECT_EQ(recorded.status, 0) << recorded.output;
    EXPECT_EQ(recorded.output, "watched=true last=0 events=0\n");
    const std::vector<std::string> selfFolders = {"/Users/a/proj"};
    EXPECT_EQ(h.ext->store.watched(), selfFolders);

    const auto stray = run(bundle + "/Contents/MacOS/StrayDaemon", {"/Users/b/other"});
    EXPECT_EQ(stray.status, 3) << stray.output;
    EXPECT_EQ(stray.output, "failure 3\n");  // peerRefused
    EXPECT_EQ(h.ext->store.watched(), selfFolders);
}

}  // namespace
}  // namespace quorrin::test

// Real peers: the test bundle's program (recorded), its unrecorded twin and an altered copy
// connect to this process, or serve it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "XPCTestSupport.hpp"

namespace quorrin::xpc {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr const char* kService = "fr.quorrin.xpctest.service";
constexpr const char* kPeerServer = "fr.quorrin.xpctest.server";  // recorded for XPCTestPeer

struct ClientRun {
    std::string line;
    int status = -1;
};

ClientRun runClient(const std::string& program, const std::string& service, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"client", service, "--payload", "salut"};
    args.insert(args.end(), extra.begin(), extra.end());
    Child child(program, args);
    EXPECT_TRUE(child.started()) << program;
    ClientRun run;
    run.line = child.readLine();
    run.status = child.wait();
    return run;
}

// A listener that requires `requirement` of its peers and records who it saw.
class RequiringListener {
public:
    RequiringListener(const std::string& service, std::string requirement, ConnectionOptions options = {})
        : listener_(Listener::create(service, std::move(options))) {
        auto seen = seen_;
        listener_->setDelegate([requirement = std::move(requirement), seen](std::shared_ptr<Connection> c) {
            seen->set(c->peer());
            bool compiled = requirement.empty() || c->setCodeSigningRequirement(requirement);
            c->setExportedObject(std::make_shared<TestObject>());
            c->resume();
            return compiled;
        });
        ok = listener_->resume();
    }
    ~RequiringListener() { listener_->invalidate(); }
    std::optional<PeerIdentity> firstPeer() { return seen_->wait(); }
    bool ok = false;

private:
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Outcome<PeerIdentity>> seen_ = std::make_shared<Outcome<PeerIdentity>>();
};

class XPCTwoProcessTest : public ::testing::Test {
protected:
    ServiceFolders folders_;
};

TEST_F(XPCTwoProcessTest, ARecordedPeerIsServedAndOthersAreRefused) {
    TempDir copy;
    fs::copy(testBundle(), copy.path() + "/XPCTest.app", fs::copy_options::recursive);
    const std::string altered = copy.path() + "/XPCTest.app/Contents/MacOS/XPCTestPeer";
    std::ofstream(altered, std::ios::app) << '!';  // still runs, no longer the recorded content

    struct Case {
        const char* name;
        std::string requirement, program, expected;
    };
    const std::vector<Case> cases = {
        {"recorded peer", requirementText("fr.quorrin.xpctest.peer"), peerProgram(), "reply salut"},
        {"unrecorded twin", requirementText("fr.quorrin.xpctest.peer"), strayProgram(), "error peerRefused"},
        {"altered copy", requirementText("fr.quorrin.xpctest.peer"), altered, "error peerRefused"},
        {"other identifier", requirementText("fr.quorrin.app"), peerProgram(), "error peerRefused"},
        {"other team", requirementText("fr.quorrin.xpctest.peer", "OTHERTEAM1"), peerProgram(), "error peerRefused"},
        {"unbalanced quotes", "identifier \"fr.quorrin.xpctest.peer and anchor apple generic", peerProgram(),
         "error peerRefused"},
    };
    for (const auto& c : cases) {
        RequiringListener listener(kService, c.requirement);
        ASSERT_TRUE(listener.ok) << c.name;
        auto run = runClient(c.program, kService);
        EXPECT_EQ(run.line, c.expected) << c.name;
        EXPECT_EQ(run.status, c.expected.starts_with("reply") ? 0 : 2) << c.name;
        if (std::string(c.name) == "recorded peer") {
            auto peer = listener.firstPeer();
            ASSERT_TRUE(peer);
            EXPECT_TRUE(peer->recorded);
            EXPECT_EQ(peer->identifier, "fr.quorrin.xpctest.peer");
            EXPECT_EQ(peer->teamIdentifier, QUORRIN_TEAM_ID);
            EXPECT_EQ(peer->uid, ::geteuid());
            EXPECT_EQ(fs::canonical(peer->executablePath), fs::canonical(peerProgram()));
        }
    }
}

TEST_F(XPCTwoProcessTest, TheClientChecksTheServerToo) {
    struct Case {
        const char* name;
        std::string program, requirement;
        std::optional<CallError> expected;
    };
    const std::vector<Case> cases = {
        {"recorded server", peerProgram(), requirementText("fr.quorrin.xpctest.peer"), std::nullopt},
        {"other identifier required", peerProgram(), requirementText("QuorrinDaemon"), CallError::peerRefused},
        {"unrecorded server", strayProgram(), requirementText("fr.quorrin.xpctest.peer"), CallError::peerRefused},
    };
    for (const auto& c : cases) {
        Child server(c.program, {"server", kPeerServer});
        ASSERT_EQ(server.readLine(), "ready") << c.name;
        auto connection = Connection::create(kPeerServer);
        ASSERT_TRUE(connection->setCodeSigningRequirement(c.requirement));
        connection->resume();
        Outcome<CallOutcome> out;
        call(*connection, "echo", {PlistValue("x")}, out);
        auto r = out.wait();
        ASSERT_TRUE(r) << c.name;
        if (c.expected) {
            EXPECT_EQ(r->error, c.expected) << c.name;
        } else {
            EXPECT_EQ(r->reply, PlistValue("x")) << c.name;
            EXPECT_EQ(connection->peer().identifier, "fr.quorrin.xpctest.peer");
        }
        connection->invalidate();
        server.closeInput();
        EXPECT_EQ(server.wait(), 0) << c.name;
    }
}

TEST_F(XPCTwoProcessTest, AUserCheckingARootServiceItCannotInspectReliesOnItsOwnRecord) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // The client runs as nobody: it may reach the privileged folder but not read this root
    // process's executable.
    ASSERT_EQ(::chmod(folders_.root.path().c_str(), 0755), 0);
    {
        RequiringListener listener(kPeerServer, "", {.privileged = true});
        ASSERT_TRUE(listener.ok);
        struct stat st{};
        ASSERT_EQ(::stat(socketPath(kPeerServer, {.privileged = true}).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u);
        auto run = runClient(peerProgram(), kPeerServer,
                             {"--privileged", "--as-nobody", "--requirement", requirementText("fr.quorrin.xpctest.peer")});
        EXPECT_EQ(run.line, "reply salut");
    }
    // A privileged service that the client's bundle does not record stays unverifiable.
    RequiringListener listener(kService, "", {.privileged = true});
    ASSERT_TRUE(listener.ok);
    auto run = runClient(peerProgram(), kService,
                         {"--privileged", "--as-nobody", "--requirement", requirementText("fr.quorrin.xpctest.peer")});
    EXPECT_EQ(run.line, "error peerRefused");
}

}  // namespace
}  // namespace quorrin::xpc

// Real peers: the test bundle's program (recorded), its unrecorded twin and an altered copy
// connect to this process, or serve it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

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
        auto object = object_;
        auto ended = ended_;
        listener_->setDelegate([requirement = std::move(requirement), seen, object, ended](std::shared_ptr<Connection> c) {
            seen->set(c->peer());
            bool compiled = requirement.empty() || c->setCodeSigningRequirement(requirement);
            c->setExportedObject(object);
            c->setInvalidationHandler([ended] { ++*ended; });
            c->resume();
            return compiled;
        });
        ok = listener_->resume();
    }
    ~RequiringListener() { listener_->invalidate(); }
    std::optional<PeerIdentity> firstPeer() { return seen_->wait(); }
    int handled() const { return object_->handled.load(); }
    int ended() const { return ended_->load(); }
    bool ok = false;

private:
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Outcome<PeerIdentity>> seen_ = std::make_shared<Outcome<PeerIdentity>>();
    std::shared_ptr<TestObject> object_ = std::make_shared<TestObject>();
    std::shared_ptr<std::atomic<int>> ended_ = std::make_shared<std::atomic<int>>(0);
};

// Holds peer checks until opened; counts those that reached it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    bool waitArrived(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 20s, [&] { return arrived_ >= n; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

// The path of a library this process has mapped (a system one).
std::string mappedSystemLibrary(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        auto at = line.find('/');
        if (at != std::string::npos && line.find(name, at) != std::string::npos) return line.substr(at);
    }
    return {};
}

class XPCTwoProcessTest : public ::testing::Test {
protected:
    ServiceFolders folders_;
};

TEST_F(XPCTwoProcessTest, ARecordedPeerIsServedAndOthersAreRefused) {
    TempDir copy;
    fs::copy(testBundle(), copy.path() + "/XPCTest.app", fs::copy_options::recursive);
    const std::string altered = copy.path() + "/XPCTest.app/Contents/MacOS/XPCTestPeer";
    std::ofstream(altered, std::ios::app) << '!';  // still runs, no longer the recorded content
    // A bundle of the peer's own making whose record, beside it, vouches for it: an exact
    // copy of the test bundle, record included.
    TempDir fake;
    fs::copy(testBundle(), fake.path() + "/Fake.app", fs::copy_options::recursive);
    const std::string forged = fake.path() + "/Fake.app/Contents/MacOS/XPCTestPeer";

    struct Case {
        const char* name;
        std::string requirement, program, expected;
    };
    const std::vector<Case> cases = {
        {"recorded peer", requirementText("fr.quorrin.xpctest.peer"), peerProgram(), "reply salut"},
        {"unrecorded twin", requirementText("fr.quorrin.xpctest.peer"), strayProgram(), "error peerRefused"},
        {"altered copy", requirementText("fr.quorrin.xpctest.peer"), altered, "error peerRefused"},
        {"bundle with its own record", requirementText("fr.quorrin.xpctest.peer"), forged, "error peerRefused"},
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

// An installed tree, as the package lays it out: the programs in <prefix>/libexec/quorrin,
// their record in <prefix>/lib/quorrin. A server run from there knows its clients by that
// record alone: its recorded twin is served; an unrecorded program beside it, the build's
// bundle (recorded in its own bundle only) and a tree of the same shape without the record
// are not.
TEST_F(XPCTwoProcessTest, AnInstalledProgramKnowsItsPeersByItsTreesRecord) {
    TempDir installed, bare;
    const auto place = [](const std::string& prefix, const std::string& name) {
        const std::string path = prefix + "/libexec/quorrin/" + name;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(peerProgram(), path);
        return path;
    };
    const std::string server = place(installed.path(), "XPCTestServer");
    const std::string client = place(installed.path(), "XPCTestPeer");
    const std::string stray = place(installed.path(), "XPCTestStray");
    const std::string unrecorded = place(bare.path(), "XPCTestPeer");
    const std::string hash = [&] {
        const int fd = ::open(client.c_str(), O_RDONLY | O_CLOEXEC);
        auto h = contentHash(fd);
        ::close(fd);
        return h.value_or("");
    }();
    ASSERT_EQ(hash.size(), 64u);
    std::string entries;
    for (const auto& [path, id] : std::vector<std::pair<std::string, std::string>>{
             {"libexec/quorrin/XPCTestServer", "fr.quorrin.xpctest.server"}, {"libexec/quorrin/XPCTestPeer", "fr.quorrin.xpctest.peer"}})
        entries += "<dict><key>Path</key><string>" + path + "</string><key>Identifier</key><string>" + id +
                   "</string><key>TeamIdentifier</key><string>" QUORRIN_TEAM_ID "</string><key>SHA256</key><string>" +
                   hash + "</string></dict>";
    fs::create_directories(installed.path() + "/lib/quorrin");
    std::ofstream(installed.path() + "/lib/quorrin/CodeIdentities.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Executables</key><array>" << entries
        << "</array></dict></plist>";

    struct Case {
        const char* name;
        std::string program, expected;
    };
    const std::vector<Case> cases = {
        {"the tree's recorded program", client, "reply salut"},
        {"an unrecorded program beside it", stray, "error peerRefused"},
        {"the build's bundle", peerProgram(), "error peerRefused"},
        {"a tree of the same shape without the record", unrecorded, "error peerRefused"},
    };
    for (const auto& c : cases) {
        Child serving(server, {"server", kService, "--requirement", requirementText("fr.quorrin.xpctest.peer")});
        ASSERT_EQ(serving.readLine(), "ready") << c.name;
        auto run = runClient(c.program, kService);
        EXPECT_EQ(run.line, c.expected) << c.name;
        serving.closeInput();
        EXPECT_EQ(serving.wait(), 0) << c.name;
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

TEST_F(XPCTwoProcessTest, PeersThatHideTheirProcFilesAreCheckedOnWhatTheyHandOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run both peers as another user";
    // Both peers run as nobody, who may not read the /proc files of a non-dumpable process
    // of its own: each is checked on the evidence the other hands over, or refused.
    ASSERT_EQ(::chmod(folders_.root.path().c_str(), 0755), 0);
    const std::string folder = folders_.root.path() + "/nobody";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ScopedEnv userFolder("QUORRIN_XPC_USER_DIR", folder);
    const std::string requirement = requirementText("fr.quorrin.xpctest.peer");
    struct Case {
        const char* name;
        std::vector<std::string> server, client;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"both hardened", {"--harden"}, {"--harden"}, "reply salut"},
        {"both hardened, the server requiring too", {"--harden", "--requirement", requirement}, {"--harden"},
         "reply salut"},
        {"a server that hides all", {"--hide"}, {"--harden"}, "error peerRefused"},
        {"a client that hides all", {"--harden", "--requirement", requirement}, {"--hide"}, "error peerRefused"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"server", kPeerServer, "--as-nobody"};
        args.insert(args.end(), c.server.begin(), c.server.end());
        Child server(peerProgram(), args);
        ASSERT_EQ(server.readLine(), "ready") << c.name;
        std::vector<std::string> extra{"--as-nobody", "--requirement", requirement};
        extra.insert(extra.end(), c.client.begin(), c.client.end());
        auto run = runClient(peerProgram(), kPeerServer, extra);
        EXPECT_EQ(run.line, c.expected) << c.name;
        server.closeInput();
        EXPECT_EQ(server.wait(), 0) << c.name;
    }
    // Evidence of another process (a recorded program the peer started) is not the peer's.
    Child server(peerProgram(), {"server", kPeerServer, "--as-nobody", "--harden", "--requirement", requirement});
    ASSERT_EQ(server.readLine(), "ready");
    Child forger(peerProgram(), {"forge", kPeerServer, "--as-nobody", "--hide"});
    EXPECT_EQ(forger.readLine(), "refused");
    forger.wait();
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
}

TEST_F(XPCTwoProcessTest, HardenedPeersOnAFileSystemWhoseStatDeviceIsNotItsOwnKnowEachOther) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to run both peers as another user";
    for (const char* tool : {"/usr/bin/unshare", "/usr/bin/nsenter"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
    ASSERT_EQ(::chmod(folders_.root.path().c_str(), 0755), 0);
    const std::string folder = folders_.root.path() + "/nobody";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ScopedEnv userFolder("QUORRIN_XPC_USER_DIR", folder);
    // The test bundle seen through an overlay whose layers are on two file systems (as a
    // live system's or a container's root): stat() gives its files a device of the layer,
    // the peers' maps the overlay's. In a mount namespace of its own, so nothing else sees it.
    TempDir upper;
    const std::string bundle = testBundle();
    Child holder("/usr/bin/unshare",
                 {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                  "mount -t tmpfs quorrin-upper \"$2\" && mkdir \"$2/u\" \"$2/w\" && "
                  "mount -t overlay quorrin-overlay -o \"lowerdir=$1,upperdir=$2/u,workdir=$2/w,xino=off\" \"$1\" && "
                  "echo ready && exec cat",
                  "_", bundle, upper.path()});
    const std::string ready = holder.readLine();
    if (ready != "ready") GTEST_SKIP() << "no overlay of two file systems here";
    const std::string ns = std::to_string(holder.pid());
    const std::string requirement = requirementText("fr.quorrin.xpctest.peer");
    auto inOverlay = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-t", ns, "-m", "--", peerProgram()});
        return args;
    };
    struct Case {
        const char* name;
        std::vector<std::string> serverLauncher;  // before the server's program and arguments
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"both in the overlay's namespace", {}, "reply salut"},
        // The same files from a copy of that namespace: the server's maps show the path and
        // inode the client has, but another namespace could have any file at that path.
        {"the server in a namespace of its own", {"/usr/bin/unshare", "--mount", "--propagation", "private", "--"},
         "error peerRefused"},
    };
    for (const auto& c : cases) {
        auto serverArgs = inOverlay({"server", kPeerServer, "--as-nobody", "--harden", "--requirement", requirement});
        // Into the overlay's namespace, then (where the case says) out of it from there.
        serverArgs.insert(serverArgs.begin() + 4, c.serverLauncher.begin(), c.serverLauncher.end());
        Child server("/usr/bin/nsenter", serverArgs);
        ASSERT_EQ(server.readLine(), "ready") << c.name;
        Child client("/usr/bin/nsenter", inOverlay({"client", kPeerServer, "--payload", "salut", "--as-nobody",
                                                    "--harden", "--requirement", requirement}));
        EXPECT_EQ(client.readLine(), c.expected) << c.name;
        client.wait();
        server.closeInput();
        server.wait();
    }
    holder.closeInput();
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(XPCTwoProcessTest, ARecordedProgramRunningCodeOfAnotherIsRefused) {
    const std::string libm = mappedSystemLibrary("libm.so");
    ASSERT_FALSE(libm.empty());
    TempDir dir;
    const std::string planted = dir.path() + "/libplanted.so";
    fs::copy_file(libm, planted);
    // A sanitized build's runtime must come first; preloading is what is tried here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    struct Case {
        const char* name;
        std::vector<std::string> environment, extra;
    };
    const std::vector<Case> cases = {
        {"LD_PRELOAD of a system library", {"LD_PRELOAD=" + libm, asanOptions}, {}},
        {"LD_PRELOAD of a planted library", {"LD_PRELOAD=" + planted, asanOptions}, {}},
        {"LD_LIBRARY_PATH", {"LD_LIBRARY_PATH=" + dir.path()}, {}},
        {"LD_AUDIT", {"LD_AUDIT=" + planted}, {}},
        {"library loaded from elsewhere", {}, {"--load", planted}},
    };
    for (const auto& c : cases) {
        RequiringListener listener(kService, requirementText("fr.quorrin.xpctest.peer"));
        ASSERT_TRUE(listener.ok) << c.name;
        std::vector<std::string> args{"client", kService, "--payload", "salut"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Child child(peerProgram(), args, c.environment);
        EXPECT_EQ(child.readLine(), "error peerRefused") << c.name;
        child.wait();
        auto peer = listener.firstPeer();
        ASSERT_TRUE(peer) << c.name;
        EXPECT_FALSE(peer->recorded) << c.name;
        EXPECT_FALSE(peer->refusal.empty()) << c.name;
        EXPECT_EQ(listener.handled(), 0) << c.name;
    }
    // The same program left alone is served.
    RequiringListener listener(kService, requirementText("fr.quorrin.xpctest.peer"));
    EXPECT_EQ(runClient(peerProgram(), kService).line, "reply salut");
}

TEST_F(XPCTwoProcessTest, AConnectionHandedOverAcrossAnExecIsRefused) {
    // An unrecorded program connects, then execs the recorded one; its check is held until
    // the exec has happened, as when the checking thread runs late.
    for (const std::string variant : {"child-speaks", "early-write"}) {
        auto gate = std::make_shared<Gate>();
        ConnectionOptions options;
        options.beforePeerCheck = [gate] { gate->wait(); };
        RequiringListener listener(kService, requirementText("fr.quorrin.xpctest.peer"), options);
        ASSERT_TRUE(listener.ok);
        Child attacker(strayProgram(), {"forkexec", kService, variant, peerProgram()});
        std::vector<std::string> lines;
        lines.push_back(attacker.readLine());
        if (lines.back() != "idle") lines.push_back(attacker.readLine());  // the child may speak first
        ASSERT_NE(std::find(lines.begin(), lines.end(), "idle"), lines.end()) << variant;
        ASSERT_TRUE(gate->waitArrived(1));
        gate->open();
        if (std::find(lines.begin(), lines.end(), "child refused") == lines.end()) {
            EXPECT_EQ(attacker.readLine(), "child refused") << variant;
        }
        // The connector now is the recorded program: only the sender check stops the call.
        auto peer = listener.firstPeer();
        ASSERT_TRUE(peer);
        EXPECT_TRUE(peer->recorded) << variant;
        EXPECT_EQ(listener.handled(), 0) << variant;
    }
}

TEST_F(XPCTwoProcessTest, ASlowOrHugePeerDoesNotHoldUpAnotherClient) {
    // A copy of the test bundle that this program trusts, whose recorded program is made a
    // 40 GB sparse file: it still runs, and is never hashed.
    TempDir dir;
    fs::copy(testBundle(), dir.path() + "/Huge.app", fs::copy_options::recursive);
    trustBundleRecord(dir.path() + "/Huge.app");
    const std::string huge = dir.path() + "/Huge.app/Contents/MacOS/XPCTestPeer";
    ASSERT_EQ(::truncate(huge.c_str(), 40LL * 1024 * 1024 * 1024), 0);

    // The first peer's check is held until the second client has been served.
    auto gate = std::make_shared<Gate>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    ConnectionOptions options;
    options.beforePeerCheck = [gate, first] {
        if (first->exchange(false)) gate->wait();
    };
    RequiringListener listener(kService, requirementText("fr.quorrin.xpctest.peer"), options);
    ASSERT_TRUE(listener.ok);
    Child slow(huge, {"client", kService, "--payload", "lent"});
    ASSERT_TRUE(gate->waitArrived(1));
    auto run = runClient(peerProgram(), kService);
    EXPECT_EQ(run.line, "reply salut");
    gate->open();
    EXPECT_EQ(slow.readLine(), "error peerRefused");
    EXPECT_EQ(slow.wait(), 2);
}

TEST_F(XPCTwoProcessTest, AUserCannotHoldMoreThanTheCapOfConnections) {
    ConnectionOptions options;
    options.maxConnectionsPerUser = 3;
    RequiringListener listener(kService, "", options);
    ASSERT_TRUE(listener.ok);
    auto connect = [&] {
        auto c = Connection::create(kService);
        c->resume();
        Outcome<CallOutcome> out;
        call(*c, "echo", {PlistValue("x")}, out);
        auto r = out.wait();
        return std::make_pair(c, r ? r->error : std::optional<CallError>(CallError::timedOut));
    };
    std::vector<std::shared_ptr<Connection>> open;
    for (int i = 0; i < 3; ++i) {
        auto [c, error] = connect();
        EXPECT_EQ(error, std::nullopt) << i;
        open.push_back(c);
    }
    auto [refused, error] = connect();
    EXPECT_EQ(error, CallError::peerRefused);
    // A connection that ends gives its place back.
    open.front()->invalidate();
    ASSERT_TRUE(quorrin::test::waitUntil([&] { return listener.ended() >= 1; }, 10s));
    auto [again, againError] = connect();
    EXPECT_EQ(againError, std::nullopt);
    for (auto& c : open) c->invalidate();
    again->invalidate();
}

TEST_F(XPCTwoProcessTest, IdleConnectionsHoldNoThreads) {
    // Each thread by its name, where it waits (for a failure's message): its kernel wait and
    // its system call.
    struct Thread {
        std::string name, where;
    };
    auto threads = [] {
        const auto line = [](const fs::path& file) {
            std::ifstream in(file);
            std::string text;
            std::getline(in, text);
            return text;
        };
        std::vector<Thread> all;
        for (const auto& t : fs::directory_iterator("/proc/self/task"))
            all.push_back({line(t.path() / "comm"), t.path().filename().string() + " wchan " + line(t.path() / "wchan") +
                                                        " syscall " + line(t.path() / "syscall")});
        return all;
    };
    // A connection's threads: its reader and its queue's. The listener's (accepting, checking
    // peers, as many as a burst of them took) and the watcher of idle sockets are not any
    // connection's.
    std::string seen;
    auto connectionThreads = [&] {
        std::size_t n = 0;
        seen.clear();
        for (const auto& t : threads()) {
            seen += "\n  " + t.name + " " + t.where;
            n += t.name == "xpc-read" || t.name == "xpc-queue";
        }
        return n;
    };
    ConnectionOptions options;
    options.idleAfter = std::chrono::milliseconds(0);  // idle as soon as nothing is to be read
    RequiringListener listener(kService, "", options);
    ASSERT_TRUE(listener.ok);
    auto open = [&] {
        auto c = Connection::create(kService, options);
        c->resume();
        Outcome<CallOutcome> out;
        call(*c, "echo", {PlistValue("x")}, out);
        auto r = out.wait();
        EXPECT_TRUE(r && r->reply) << "no reply";
        return c;
    };
    std::vector<std::shared_ptr<Connection>> connections{open()};
    EXPECT_TRUE(quorrin::test::waitUntil([&] { return connectionThreads() == 0; }, 10s)) << seen;
    for (int i = 0; i < 40; ++i) connections.push_back(open());
    // 41 connections, both ends in this process: once idle, none holds a thread.
    EXPECT_TRUE(quorrin::test::waitUntil([&] { return connectionThreads() == 0; }, 10s)) << seen;
    // And each still works.
    for (auto& c : connections) {
        Outcome<CallOutcome> out;
        call(*c, "echo", {PlistValue("y")}, out);
        auto r = out.wait();
        ASSERT_TRUE(r && r->reply);
        EXPECT_EQ(*r->reply, PlistValue("y"));
    }
    for (auto& c : connections) c->invalidate();
    EXPECT_TRUE(quorrin::test::waitUntil([&] { return listener.ended() == 41; }, 10s)) << listener.ended();
}

}  // namespace
}  // namespace quorrin::xpc

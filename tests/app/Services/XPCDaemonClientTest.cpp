// The XPC daemon client: one outcome per call (reply, connection error or time-out), the
// ping decoding, the question and boolean replies, and the time-out allowance.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "Shared/Core/XPCSecurity.hpp"
#include "app/Services/MissedAnswers.hpp"
#include "app/Services/XPCDaemonClient.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using Dict = PlistValue::Dictionary;

// A connection that answers each request with a fixed reply, fails it, or keeps it (the
// kept reply can be delivered later by the test).
class FakeConnection : public xpc::Connection {
public:
    // reply and fail call back before send returns; hold leaves the call open, so the client waits
    // until its time-out fires.
    enum class Mode { reply, fail, hold };
    Mode mode = Mode::reply;
    PlistValue reply = PlistValue(Dict{});
    xpc::CallError failure = xpc::CallError::connectionInvalid;
    bool acceptRequirement = true;

    // Guards sent and heldReply: in the time-out tests, send runs on a worker thread.
    std::mutex lock;
    std::vector<std::string> requirements;
    std::vector<std::pair<std::string, PlistValue::Array>> sent;
    xpc::Reply heldReply;
    std::function<void()> invalidationHandler;
    int resumed = 0;
    int invalidated = 0;

    bool setCodeSigningRequirement(const std::string& text) override {
        if (!acceptRequirement) return false;
        requirements.push_back(text);
        return true;
    }
    void setExportedObject(std::shared_ptr<xpc::ExportedObject>) override {}
    void setInvalidationHandler(std::function<void()> h) override { invalidationHandler = std::move(h); }
    void setInterruptionHandler(std::function<void()>) override {}
    void resume() override { ++resumed; }
    // There is no guard against repeated calls, so invalidated counts how often the client ends
    // the connection, and a value of 1 means exactly once. The handler has finished by the time
    // this returns.
    void invalidate() override {
        ++invalidated;
        if (invalidationHandler) invalidationHandler();
    }
    // The last parameter has no name and no effect, so a time-out has to come from the scheduler
    // given to the client.
    void send(const std::string& selector, const PlistValue::Array& arguments, xpc::Reply onReply,
              std::function<void(xpc::CallError)> onError, std::optional<std::chrono::duration<double>>) override {
        {
            // The inner block frees the mutex before the switch: the hold branch locks it again,
            // and one thread cannot lock a std::mutex twice.
            std::lock_guard g(lock);
            sent.emplace_back(selector, arguments);
        }
        switch (mode) {
            case Mode::reply: onReply(reply); return;
            case Mode::fail: return onError(failure);
            case Mode::hold: {
                std::lock_guard g(lock);
                heldReply = std::move(onReply);
                return;
            }
        }
    }
    xpc::PeerIdentity peer() const override { return {}; }
};

// One connection object serves a whole test: the factory counts requests but returns the same
// object, so counters and sent messages add up over several calls. The factory captures this, so
// the fixture must outlive the client built from it.
struct ClientFixture {
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    std::shared_ptr<ManualScheduler> timers = std::make_shared<ManualScheduler>();
    int connectionsMade = 0;

    XPCDaemonClient client() {
        XPCDaemonClient::Environment e;
        e.makeConnection = [this] {
            ++connectionsMade;
            return connection;
        };
        e.requirement = XPCSecurity::daemonRequirement();
        e.timeouts = timers;
        return XPCDaemonClient(e);
    }
};

// Runs `call` on a thread of its own, waits until its time-out is armed, then moves time.
template <typename Call>
auto runUntilTimeout(ManualScheduler& timers, Seconds before, Seconds after, Call call) {
    // finished is atomic because it is read while the worker runs; result is read after join,
    // which makes the worker's write visible. The declaration needs a result type with a default
    // constructor.
    std::atomic<bool> finished = false;
    decltype(call()) result;
    std::thread worker([&] {
        result = call();
        finished = true;
    });
    // Time moved before the timer exists would not count towards it, and the worker would then
    // stay blocked at join.
    EXPECT_TRUE(test::waitUntil([&] { return timers.pendingCount() > 0; }));
    // before stops just short of the limit and after reaches it: 14.9 s must leave a 15 s call
    // running, and 0.1 s more must end it.
    timers.advance(before);
    EXPECT_FALSE(finished.load()) << "ended before its time-out";
    timers.advance(after);
    worker.join();
    return result;
}

TEST(DaemonPing, DecodesEveryKeyAndFallsBackPerKey) {
    // Two values need conversion: uptimeSeconds 12.9 is cut to 12, and protApplied, given as the
    // number 0, is read as false.
    Dict full{{"version", PlistValue("1.4")},       {"build", PlistValue("88")},
              {"executablePath", PlistValue("/A/QuorrinDaemon")},
              {"pid", PlistValue(4242)},            {"uptimeSeconds", PlistValue(12.9)},
              {"fdaStatus", PlistValue("granted")}, {"esLinked", PlistValue(true)},
              {"protApplied", PlistValue(0)},       {"protZones", PlistValue(3)},
              {"journalProblem", PlistValue("Permission denied")}, {"protInterruptedSince", PlistValue(1000.5)},
              {"caps", PlistValue(PlistValue::Array{PlistValue("clearHistory"), PlistValue("protectionStatus")})}};
    DaemonPing p(full);
    EXPECT_EQ(p.version, "1.4");
    EXPECT_EQ(p.build, "88");
    EXPECT_EQ(p.executablePath, "/A/QuorrinDaemon");
    EXPECT_EQ(p.pid, 4242);
    EXPECT_EQ(p.uptimeSeconds, 12);
    EXPECT_EQ(p.fdaStatus, FullDiskAccessStatus::granted);
    EXPECT_EQ(p.endpointSecurityLinked, true);
    EXPECT_EQ(p.protectionApplied, false);
    EXPECT_EQ(p.protectedZones, 3);
    EXPECT_EQ(p.journalProblem, "Permission denied");
    EXPECT_EQ(p.protectionInterruptedSince, 1000.5);
    EXPECT_TRUE(p.hasCapability("clearHistory"));
    EXPECT_TRUE(p.hasCapability("protectionStatus"));
    EXPECT_EQ(p.report(), (DaemonReport{"1.4", "88", "/A/QuorrinDaemon"}));

    DaemonPing empty{Dict{}};
    EXPECT_EQ(empty, DaemonPing{});
    EXPECT_EQ(empty.version, "?");
    // Fields whose absence means something are optional and stay unset; version, pid, fdaStatus
    // and capabilities take a default instead.
    EXPECT_FALSE(empty.build || empty.executablePath || empty.endpointSecurityLinked || empty.protectionApplied ||
                 empty.protectedZones || empty.journalProblem || empty.protectionInterruptedSince);
    EXPECT_EQ(empty.pid, 0);
    EXPECT_EQ(empty.fdaStatus, FullDiskAccessStatus::undetermined);
    EXPECT_TRUE(empty.capabilities.empty());
    EXPECT_EQ(empty.report().version, "?");

    // Text and numbers are not converted into each other, so pid "12" gives 0 and version 3 gives
    // "?". The status text is case-sensitive, and a single non-text element empties the whole caps
    // list, "clearHistory" included.
    Dict odd{{"version", PlistValue(3)},
             {"fdaStatus", PlistValue("GRANTED")},
             {"protZones", PlistValue(0)},
             {"pid", PlistValue("12")},
             {"caps", PlistValue(PlistValue::Array{PlistValue("clearHistory"), PlistValue(1)})}};
    DaemonPing o(odd);
    EXPECT_EQ(o.version, "?");
    EXPECT_EQ(o.fdaStatus, FullDiskAccessStatus::undetermined);
    EXPECT_EQ(o.protectedZones, 0);  // present with 0 differs from absent
    EXPECT_EQ(o.pid, 0);
    EXPECT_TRUE(o.capabilities.empty());
}

TEST(XPCDaemonClient, PingSendsOneMessageOnAFreshConnectionWithTheDaemonRequirement) {
    ClientFixture f;
    f.connection->reply = PlistValue(Dict{{"version", PlistValue("2.0")}, {"pid", PlistValue(7)}});
    std::vector<LogEntry> logs;
    // The observer is set on LogSink itself, not on the client, and captures logs by reference. It
    // is removed before the first ASSERT, which could return early and leave it pointing at a
    // destroyed vector.
    LogSink::setObserver([&](const LogEntry& e) {
        if (e.category == "xpc.client") logs.push_back(e);
    });
    auto client = f.client();
    auto ping = client.ping();
    // The second ping shows that connections are not reused: each of the two calls opens, resumes
    // and invalidates its own, after setting the requirement on it.
    auto again = client.ping();
    LogSink::setObserver({});

    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->version, "2.0");
    EXPECT_EQ(ping->pid, 7);
    ASSERT_TRUE(again);
    EXPECT_EQ(f.connectionsMade, 2);
    EXPECT_EQ(f.connection->requirements,
              (std::vector<std::string>{XPCSecurity::daemonRequirement(), XPCSecurity::daemonRequirement()}));
    EXPECT_EQ(f.connection->resumed, 2);
    EXPECT_EQ(f.connection->invalidated, 2);
    ASSERT_EQ(f.connection->sent.size(), 2u);
    EXPECT_EQ(f.connection->sent[0].first, "pingWithReply:");
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[0].message, "[xpc.client] connexion ouverte pour fr.quorrin.daemon.xpc");
    EXPECT_EQ(logs[1].message, "[xpc.client] connexion invalidée");
}

TEST(XPCDaemonClient, ARequirementThatDoesNotCompileSendsNothing) {
    ClientFixture f;
    // The requirement has to be accepted before the connection is resumed. A refusal ends the call
    // there, so resumed stays 0 and no message leaves.
    f.connection->acceptRequirement = false;
    auto r = f.client().fetchSnapshot();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), XPCClientError::proxyError("Exigence de signature du service en arrière-plan rejetée"));
    EXPECT_EQ(r.error().description(), "Le service en arrière-plan n'a pas pu être joint : Exigence de signature du service en arrière-plan rejetée");
    EXPECT_TRUE(f.connection->sent.empty());
    EXPECT_EQ(f.connection->resumed, 0);
}

TEST(XPCDaemonClient, AConnectionErrorEndsTheCallWithAProxyError) {
    ClientFixture f;
    // The error arrives while send is still running, so the client must accept an outcome that
    // comes before it starts to wait.
    f.connection->mode = FakeConnection::Mode::fail;
    f.connection->failure = xpc::CallError::peerRefused;
    auto r = f.client().rescan();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, XPCClientError::Case::proxyError);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(f.connection->invalidated, 1);
    // The time-out still fires later and finds nothing to resume.
    f.timers->advance(Seconds(60));
}

TEST(XPCDaemonClient, NoAnswerEndsWithTheOperationsTimeOutAndALateReplyIsDropped) {
    ClientFixture f;
    f.connection->mode = FakeConnection::Mode::hold;
    auto client = f.client();

    // The three limits differ: 15 s for ping, 60 s for rescan and 30 s for the question. Stopping
    // a tenth of a second early pins each of them closely.
    auto ping = runUntilTimeout(*f.timers, Seconds(14.9), Seconds(0.1), [&] { return client.ping(); });
    ASSERT_FALSE(ping);
    EXPECT_TRUE(XPCClientError::isTimeout(ping.error()));
    EXPECT_EQ(ping.error().description(), "Le service en arrière-plan ne répond pas (délai dépassé).");
    // ping has already returned, so what the kept reply reaches must outlive that call.
    // invalidated staying at 1 shows that the connection is not closed a second time.
    f.connection->heldReply(PlistValue(Dict{{"version", PlistValue("late")}}));  // dropped
    EXPECT_EQ(f.connection->invalidated, 1);

    auto rescan = runUntilTimeout(*f.timers, Seconds(59.9), Seconds(0.1), [&] { return client.rescan(); });
    ASSERT_FALSE(rescan);
    EXPECT_TRUE(XPCClientError::isTimeout(rescan.error()));

    auto question =
        runUntilTimeout(*f.timers, Seconds(29.9), Seconds(0.1), [&] { return client.nextProtectionQuestion(); });
    ASSERT_FALSE(question);
    EXPECT_TRUE(XPCClientError::isTimeout(question.error()));
}

TEST(XPCDaemonClient, QuestionAndBooleanReplies) {
    ClientFixture f;
    auto client = f.client();

    ESQuestion q{9, "com.anthropic.claude-code", "/Users/me/Secret", "/Users/me/Secret/a.txt", "/bin/claude", 77,
                 1'800'000'000.0};
    f.connection->reply = PlistValue(ESQuestion::pollReply(q));
    auto got = client.nextProtectionQuestion();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, q);

    // No key, an empty question and a question of the wrong type all mean that nothing is waiting.
    // The call succeeds with an empty optional, so the outer result is asserted before *none is
    // looked at.
    for (const auto& reply : {PlistValue(Dict{}), PlistValue(Dict{{"question", PlistValue(Dict{})}}),
                              PlistValue(Dict{{"question", PlistValue("x")}})}) {
        f.connection->reply = reply;
        auto none = client.nextProtectionQuestion();
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
    }

    f.connection->reply = PlistValue(true);
    EXPECT_EQ(client.clearHistory(), true);
    f.connection->reply = PlistValue(false);
    EXPECT_EQ(client.answerProtectionQuestion(-5, ESAnswer::hour), false);
    ASSERT_FALSE(f.connection->sent.empty());
    EXPECT_EQ(f.connection->sent.back().first, "answerProtectionQuestion:answer:reply:");
    // The arguments follow the order in the selector: the identifier as a signed 64-bit number,
    // negative values included, then the answer as text.
    EXPECT_EQ(f.connection->sent.back().second,
              (PlistValue::Array{PlistValue(std::int64_t{-5}), PlistValue("hour")}));

    // A reply of the wrong type is the connection's failure, not a false answer.
    f.connection->reply = PlistValue(Dict{});
    auto wrong = client.clearHistory();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, XPCClientError::Case::proxyError);
}

TEST(MissedAnswers, ForgivesOneTimeOutAfterAnAnswer) {
    MissedAnswers m;
    const auto timeout = XPCClientError::timeout();
    // Three refusals: no earlier answer, a proxy error, no reply. None of them uses up the
    // allowance, as the time-out tried after them still passes.
    EXPECT_FALSE(m.letsPass(timeout, false));
    EXPECT_FALSE(m.letsPass(XPCClientError::proxyError("x"), true));
    EXPECT_FALSE(m.letsPass(XPCClientError::noReply(), true));
    EXPECT_TRUE(m.letsPass(timeout, true));
    // The allowance is spent by one use and comes back with answered(), so two time-outs in a row
    // are not both forgiven.
    EXPECT_FALSE(m.letsPass(timeout, true));
    m.answered();
    EXPECT_TRUE(m.letsPass(timeout, true));
}

}  // namespace
}  // namespace quorrin

namespace quorrin {
namespace {

// Over the real socket transport: this test program is not the signed daemon, so the client's
// requirement refuses it and the call ends with the connection's error, with nothing served.
TEST(XPCDaemonClient, APeerThatFailsTheDaemonRequirementIsRefused) {
    test::TempDir sockets("/tmp/qs-XXXXXX");
    // Set before the listener and the client exist, since the two must meet in the same folder
    // under the service name.
    test::ScopedEnv dir("QUORRIN_XPC_USER_DIR", sockets.path());

    // Replies at once to each message, so a client that let this peer through would get a ping
    // with version "impostor" and not a time-out.
    class Daemon : public QuorrinDaemonXPCProtocol {
    public:
        std::atomic<int> calls = 0;
        void pingWithReply(DictionaryReply reply) override {
            ++calls;
            reply({{"version", PlistValue("impostor")}});
        }
        void fetchSnapshotWithReply(DictionaryReply reply) override { reply({}); }
        void rescanWithReply(DictionaryReply reply) override { reply({}); }
        void nextProtectionQuestionWithReply(QuestionReply reply) override { reply({}); }
        void answerProtectionQuestion(std::int64_t, std::string, BooleanReply reply) override { reply(true); }
        void clearHistoryWithReply(BooleanReply reply) override { reply(true); }
    };
    auto daemon = std::make_shared<Daemon>();
    auto listener = xpc::Listener::create(kQuorrinDaemonMachServiceName);
    // The listener accepts whoever connects, so the refusal has to come from the client's side.
    listener->setDelegate([daemon](std::shared_ptr<xpc::Connection> c) {
        c->setExportedObject(std::make_shared<QuorrinDaemonXPCExportedObject>(daemon));
        c->resume();
        return true;
    });
    ASSERT_TRUE(listener->resume());

    // With a manual clock no time-out fires by itself, so a call that ends during the wait below
    // was ended by the connection.
    auto timers = std::make_shared<ManualScheduler>();
    auto environment = XPCDaemonClient::Environment::live();
    environment.timeouts = timers;
    XPCDaemonClient client(environment);

    std::atomic<bool> finished = false;
    XPCDaemonClient::Result<DaemonPing> result;
    std::thread worker([&] {
        result = client.ping();
        finished = true;
    });
    const bool endedByConnection = test::waitUntil([&] { return finished.load(); });
    if (!endedByConnection) timers->advance(Seconds(15));  // unblock the worker, then fail below
    // join comes before the ASSERT below: an early return with a joinable std::thread would call
    // std::terminate. It also makes result ready to read.
    worker.join();
    listener->invalidate();

    EXPECT_TRUE(endedByConnection);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, XPCClientError::Case::proxyError);
    // Zero calls means that the ping did not reach the daemon object, not merely that its reply
    // was thrown away.
    EXPECT_EQ(daemon->calls.load(), 0);
}

}  // namespace
}  // namespace quorrin

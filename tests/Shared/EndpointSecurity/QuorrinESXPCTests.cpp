/*
 * Runs the endpoint-security XPC layer inside one process: a call enters a proxy, crosses a
 * loopback connection, is checked and dispatched by an exported object, and lands in a recording
 * service whose reply travels back the same way. The tests rely on each reply or failure arriving
 * before the call returns, so they check results on the next line without waiting. They steer an
 * outcome by setting fields on the connection or the service before calling, and those settings
 * last until changed. The closing tests leave transport aside and check how a page of file events
 * survives conversion to and from its dictionary form.
 */
#include <gtest/gtest.h>

#include "Shared/EndpointSecurity/ESProtectionRules.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"

namespace quorrin {
namespace {

// A connection that hands each request straight to an exported object (or fails it).
class LoopbackConnection final : public xpc::Connection {
public:
    explicit LoopbackConnection(std::shared_ptr<xpc::ExportedObject> server) : server_(std::move(server)) {}

    // Set-up and teardown calls do nothing: send works without resume, and the server comes from
    // the constructor, not from setExportedObject.
    bool setCodeSigningRequirement(const std::string&) override { return true; }
    void setExportedObject(std::shared_ptr<xpc::ExportedObject>) override {}
    void setInvalidationHandler(std::function<void()>) override {}
    void setInterruptionHandler(std::function<void()>) override {}
    void resume() override {}
    void invalidate() override {}
    xpc::PeerIdentity peer() const override { return {}; }

    void send(const std::string& selector, const PlistValue::Array& arguments, xpc::Reply onReply,
              std::function<void(xpc::CallError)> onError,
              std::optional<std::chrono::duration<double>> timeout) override {
        // Recorded before an outcome is chosen, so a failed or canned call still shows what the
        // proxy sent.
        lastSelector = selector;
        lastArguments = arguments;
        lastTimeout = timeout;
        // failWith wins over replyWith, and neither path reaches the server. Both stay set after
        // use, so a test must reset failWith before replyWith can take effect.
        if (failWith) return onError(*failWith);
        if (replyWith) {
            onReply(*replyWith);
            return;
        }
        // onError is dropped on this path: once the server has the request, it can only be
        // answered.
        server_->handle(selector, arguments, std::move(onReply));
    }

    std::optional<xpc::CallError> failWith;
    std::optional<PlistValue> replyWith;
    std::string lastSelector;
    PlistValue::Array lastArguments;
    std::optional<std::chrono::duration<double>> lastTimeout;

private:
    std::shared_ptr<xpc::ExportedObject> server_;
};

// A service that records what reached it and answers from its state.
class RecordingService final : public QuorrinESXPCProtocol {
public:
    void setWatchedPaths(PlistValue::Array paths, BooleanReply reply) override {
        calls.push_back("setWatchedPaths");
        watched = std::move(paths);
        reply(true);
        // The second reply contradicts the first, so a test can tell which one got through.
        if (replyTwice) reply(false);
    }
    // Makes up one event numbered just past the given position and reports that number as the
    // last: after = 41 gives seq 42 and last 42.
    void fileEventsAfter(std::int64_t after, DictionaryReply reply) override {
        calls.push_back("fileEventsAfter");
        ESFileEvent e;
        e.seq = after + 1;
        e.kind = ESFileEvent::Kind::write;
        e.path = "/Users/a/P/x";
        e.processPath = "/usr/local/bin/codex";
        reply(ESEventsReply{{e}, after + 1}.dictionary());
    }
    void setProtection(PlistValue::Dictionary rules, double validFor, BooleanReply reply) override {
        calls.push_back("setProtection");
        // The fixed 1000 is the base to which the validity is added, which lets a test expect an
        // exact end: 1000 + 120 = 1120. The reply is true whatever fromWire returns, so installed
        // has to be checked separately.
        installed = ESProtectionRules::fromWire(PlistValue(std::move(rules)), validFor, 1000);
        reply(true);
    }
    void nextQuestionWithReply(DictionaryReply reply) override {
        calls.push_back("nextQuestion");
        // Polling leaves pending in place, so the same question can still be answered or held
        // afterwards.
        reply(ESQuestion::pollReply(pending));
    }
    void answerQuestion(std::int64_t question, std::string answer, BooleanReply reply) override {
        calls.push_back("answerQuestion");
        // Stored before the number is compared, so answered changes even when the reply is false.
        answered = esAnswerOrRefuse(answer);
        reply(pending && pending->id == question);
    }
    void toolOfProcess(std::int64_t pid, std::int64_t version, DictionaryReply reply) override {
        calls.push_back("toolOfProcess");
        if (pid == 42 && version == 7) return reply({{"tool", PlistValue("com.openai.codex")}});
        reply({});
    }
    void holdQuestion(std::int64_t question, DictionaryReply reply) override {
        calls.push_back("holdQuestion");
        // Only the reply carries the later closing time; pending keeps its own, which the test
        // uses as the base for its comparison.
        if (pending && pending->id == question) return reply({{"closesAt", PlistValue(pending->closesAt + 30)}});
        reply({});
    }

    // Names of the calls in order of arrival. An empty list proves that the exported object let
    // nothing through.
    std::vector<std::string> calls;
    PlistValue::Array watched;
    std::optional<ESProtectionRules> installed;
    std::optional<ESQuestion> pending;
    std::optional<ESAnswer> answered;
    bool replyTwice = false;
};

// Members are built in the order declared, and each of server, connection and proxy needs the one
// before it. The failure handler captures this, so a Harness must stay where it was built: in a
// copy, the proxy would still report to the original's failures.
struct Harness {
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    std::shared_ptr<QuorrinESXPCExportedObject> server = std::make_shared<QuorrinESXPCExportedObject>(service);
    std::shared_ptr<LoopbackConnection> connection = std::make_shared<LoopbackConnection>(server);
    std::vector<QuorrinESXPCProxy::Failure> failures;
    QuorrinESXPCProxy proxy{connection, [this](QuorrinESXPCProxy::Failure f) { failures.push_back(f); },
                            std::chrono::duration<double>(0.3)};
};

TEST(QuorrinESXPC, ServiceNameAndRequirement) {
    EXPECT_EQ(std::string(kQuorrinESMachServiceName),
              std::string(XPCSecurity::teamID) + ".fr.quorrin.app.endpointsecurity.xpc");
    EXPECT_EQ(QuorrinESXPC::extensionRequirement(),
              "identifier \"fr.quorrin.app.endpointsecurity\" and anchor apple generic and certificate "
              "leaf[subject.OU] = \"" + std::string(XPCSecurity::teamID) + "\"");
}

TEST(QuorrinESXPC, ProxyAndExportedObjectCarryEveryOperation) {
    Harness h;
    std::optional<bool> flag;
    h.proxy.setWatchedPaths({PlistValue("/Users/a/P"), PlistValue(3)}, [&](bool b) { flag = b; });
    EXPECT_EQ(flag, true);
    EXPECT_EQ(h.service->watched.size(), 2u);  // elements are the service's to filter
    EXPECT_EQ(h.connection->lastSelector, "setWatchedPaths:reply:");
    // No time-out was passed with the call, so this is the default given to the proxy's
    // constructor.
    EXPECT_EQ(h.connection->lastTimeout, std::chrono::duration<double>(0.3));

    std::optional<ESEventsReply> events;
    h.proxy.fileEventsAfter(41, [&](PlistValue::Dictionary d) { events = ESEventsReply::from(PlistValue(d)); });
    ASSERT_TRUE(events);
    EXPECT_EQ(events->last, 42);
    ASSERT_EQ(events->events.size(), 1u);
    EXPECT_EQ(events->events[0].seq, 42);

    // Rules with no keys, valid for 120 s: they protect nothing, for 120 s.
    flag.reset();
    // flag was cleared first because it still held true from setWatchedPaths, which would have
    // hidden a missing reply.
    h.proxy.setProtection({}, 120, [&](bool b) { flag = b; });
    EXPECT_EQ(flag, true);
    ASSERT_TRUE(h.service->installed);
    EXPECT_TRUE(h.service->installed->paths().empty());
    EXPECT_EQ(h.service->installed->until(), 1120);

    std::optional<PlistValue::Dictionary> poll;
    h.proxy.nextQuestionWithReply([&](PlistValue::Dictionary d) { poll = std::move(d); });
    ASSERT_TRUE(poll);
    EXPECT_TRUE(poll->empty());
    h.service->pending = ESQuestion{7, "com.openai.codex", "/Users/a/S", "/Users/a/S/x", "/bin/codex", 9, 5};
    h.proxy.nextQuestionWithReply([&](PlistValue::Dictionary d) { poll = std::move(d); });
    // pending is set here, so a reply that failed to parse could not compare equal; every compared
    // field has to survive the round trip.
    EXPECT_EQ(ESQuestion::fromPollReply(PlistValue(*poll)), h.service->pending);

    flag.reset();
    h.proxy.answerQuestion(8, "once", [&](bool b) { flag = b; });
    EXPECT_EQ(flag, false);  // no open question with that number
    // The capital O matters: answers are matched by exact case. The reply is still true because it
    // only says that the number matched, not how the answer was read.
    h.proxy.answerQuestion(7, "Once", [&](bool b) { flag = b; });
    EXPECT_EQ(flag, true);
    EXPECT_EQ(h.service->answered, ESAnswer::refuse);  // an unknown answer counts as a refusal

    std::optional<PlistValue::Dictionary> tool;
    h.proxy.toolOfProcess(42, 7, [&](PlistValue::Dictionary d) { tool = std::move(d); });
    EXPECT_EQ(h.connection->lastSelector, "toolOfProcess:version:reply:");
    ASSERT_TRUE(tool);
    EXPECT_EQ(PlistValue(*tool).stringFor("tool"), "com.openai.codex");

    std::optional<PlistValue::Dictionary> held;
    h.proxy.holdQuestion(7, [&](PlistValue::Dictionary d) { held = std::move(d); });
    EXPECT_EQ(h.connection->lastSelector, "holdQuestion:reply:");
    ASSERT_TRUE(held);
    EXPECT_EQ(PlistValue(*held).numberFor("closesAt"), h.service->pending->closesAt + 30);
    EXPECT_TRUE(h.failures.empty());
}

// Calls the exported object directly, since the proxy's typed methods could not produce most of
// these arguments.
TEST(QuorrinESXPC, MalformedRequestsGetASoftReplyWithoutReachingTheService) {
    Harness h;
    struct Case {
        std::string selector;
        PlistValue::Array arguments;
        PlistValue reply;
    };
    // The soft reply has the type the method normally returns, false or an empty dictionary, so a
    // caller can read it as an ordinary negative answer. An unknown selector gets the empty
    // dictionary.
    const PlistValue no(false), empty(PlistValue::Dictionary{});
    const std::vector<Case> cases{
        {"setWatchedPaths:reply:", {}, no},
        {"setWatchedPaths:reply:", {PlistValue("/a")}, no},
        {"fileEventsAfter:reply:", {PlistValue("12")}, empty},
        {"fileEventsAfter:reply:", {PlistValue(1), PlistValue(2)}, empty},
        {"setProtection:validFor:reply:", {PlistValue(PlistValue::Dictionary{})}, no},
        {"setProtection:validFor:reply:", {PlistValue(PlistValue::Array{}), PlistValue(120.0)}, no},
        {"setProtection:validFor:reply:", {PlistValue(PlistValue::Dictionary{}), PlistValue("120")}, no},
        {"nextQuestionWithReply:", {PlistValue(1)}, empty},
        {"answerQuestion:answer:reply:", {PlistValue("7"), PlistValue("once")}, no},
        {"answerQuestion:answer:reply:", {PlistValue(7), PlistValue(1)}, no},
        {"toolOfProcess:version:reply:", {PlistValue(42)}, empty},
        {"holdQuestion:reply:", {PlistValue("7")}, empty},
        {"holdQuestion:reply:", {}, empty},
        {"toolOfProcess:version:reply:", {PlistValue(42), PlistValue("7")}, empty},
        {"deleteEverything:", {}, empty},
    };
    for (const auto& c : cases) {
        // Counted because the check inside the handler would never run if no reply came, and the
        // case would pass unnoticed.
        int replies = 0;
        h.server->handle(c.selector, c.arguments, [&](PlistValue v) {
            ++replies;
            EXPECT_EQ(v, c.reply) << c.selector;
        });
        EXPECT_EQ(replies, 1) << c.selector;
    }
    // Has to come before the double-reply check below, which does reach the service.
    EXPECT_TRUE(h.service->calls.empty());

    // The request is well formed this time; with no service behind the object it still gets one
    // reply, false.
    QuorrinESXPCExportedObject orphan(nullptr);
    int replies = 0;
    orphan.handle("answerQuestion:answer:reply:", {PlistValue(7), PlistValue("once")}, [&](PlistValue v) {
        ++replies;
        EXPECT_EQ(v, no);
    });
    EXPECT_EQ(replies, 1);

    // A service that replies twice is passed on once.
    h.service->replyTwice = true;
    // Collects every reply: without the once-only rule this would hold true and then false.
    std::vector<PlistValue> seen;
    h.server->handle("setWatchedPaths:reply:", {PlistValue(PlistValue::Array{})}, [&](PlistValue v) { seen.push_back(v); });
    EXPECT_EQ(seen, std::vector<PlistValue>{PlistValue(true)});
}

TEST(QuorrinESXPC, ProxyReportsTransportFailuresAndMistypedReplies) {
    Harness h;
    bool replied = false;
    h.connection->failWith = xpc::CallError::timedOut;
    h.proxy.fileEventsAfter(0, [&](PlistValue::Dictionary) { replied = true; });
    h.connection->failWith = xpc::CallError::peerRefused;
    h.proxy.answerQuestion(1, "once", [&](bool) { replied = true; });
    h.connection->failWith.reset();
    // A boolean is a valid reply to other calls but not to this one, which expects a dictionary.
    // The setProtection call below tries the reverse mismatch.
    h.connection->replyWith = PlistValue(true);
    h.proxy.nextQuestionWithReply([&](PlistValue::Dictionary) { replied = true; });
    h.connection->replyWith = PlistValue(PlistValue::Dictionary{});
    h.proxy.setProtection({}, 120, [&](bool) { replied = true; });
    EXPECT_FALSE(replied);
    using F = QuorrinESXPCProxy::Failure;
    // One failure for each of the four calls, in call order; none of them ran its reply handler as
    // well.
    EXPECT_EQ(h.failures, (std::vector<F>{F::timedOut, F::peerRefused, F::invalidReply, F::invalidReply}));

    // A call of its own: its own failure handler and time-out.
    std::optional<F> own;
    h.connection->replyWith.reset();
    h.connection->failWith = xpc::CallError::connectionInterrupted;
    // The handler passed here replaces the proxy's own for this call, so failures stays at four.
    h.proxy.fileEventsAfter(0, [](PlistValue::Dictionary) {}, [&](F f) { own = f; }, std::chrono::duration<double>(2));
    EXPECT_EQ(own, F::connectionInterrupted);
    EXPECT_EQ(h.connection->lastTimeout, std::chrono::duration<double>(2));
    EXPECT_EQ(h.failures.size(), 4u);

    // Without a connection the call fails at once through the constructor's handler. own still
    // held connectionInterrupted, so the new value proves that the handler ran.
    QuorrinESXPCProxy detached(nullptr, [&](F f) { own = f; });
    detached.setWatchedPaths({}, [&](bool) { replied = true; });
    EXPECT_EQ(own, F::connectionInvalid);
}

TEST(ESEventsReply, BadEventsAreDroppedAndLastIsRequired) {
    ESFileEvent e;
    e.seq = 3;
    e.path = "/a";
    e.processPath = "/p";
    // One good event, joined below by one whose seq is text and which has no paths. Parsing keeps
    // the first and skips the second instead of refusing the page.
    auto d = ESEventsReply{{e}, 3}.dictionary();
    (*d["events"].array()).push_back(PlistValue(PlistValue::Dictionary{{"seq", PlistValue("4")}}));
    auto reply = ESEventsReply::from(PlistValue(d));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->events, std::vector<ESFileEvent>{e});
    d.erase("last");
    EXPECT_FALSE(ESEventsReply::from(PlistValue(d)));
}

// Events lost before their reading travel beside the page; a reply that says nothing of them
// (none lost, or a program that does not count them) reads as none lost.
TEST(ESEventsReply, LostEventsAreToldOnlyWhenThereAreSome) {
    EXPECT_FALSE((ESEventsReply{{}, 3}.dictionary().contains("lost")));
    auto d = ESEventsReply{{}, 3, 12}.dictionary();
    EXPECT_EQ(ESEventsReply::from(PlistValue(d))->lost, 12);
    // A count that is text or negative reads as 0, and the rest of the reply is still accepted.
    for (auto bad : {PlistValue("12"), PlistValue(std::int64_t{-4})}) {
        d["lost"] = bad;
        EXPECT_EQ(ESEventsReply::from(PlistValue(d))->lost, 0);
    }
    // What numbered them, where the program says.
    EXPECT_FALSE((ESEventsReply{{}, 3}.dictionary().contains("instance")));
    // The 0 for lost is there only to reach the fourth field by position.
    EXPECT_EQ(ESEventsReply::from(PlistValue(ESEventsReply{{}, 3, 0, "9f3a"}.dictionary()))->instance, "9f3a");
}

}  // namespace
}  // namespace quorrin

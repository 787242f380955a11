// The daemon's XPC contract: requirement texts, the server adapter, the client proxy and the
// Full Disk Access probe.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Core/FullDiskAccessProbe.hpp"
#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/Core/XPCSecurity.hpp"
#include "TestSupport.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// A connection that delivers each request in-process to an exported object, or fails it.
class FakeConnection : public xpc::Connection {
public:
    // Must be set before a request is sent with neither failWith nor cannedReply, since send()
    // then calls straight into it.
    std::shared_ptr<xpc::ExportedObject> remote;
    // Wins over cannedReply and stays in force for later requests until it is reset.
    std::optional<xpc::CallError> failWith;
    // Answers a request without involving the remote object, which lets a test return a value of
    // the wrong type.
    std::optional<PlistValue> cannedReply;
    bool acceptRequirement = true;
    // Holds accepted texts only; a refused one leaves no trace here.
    std::vector<std::string> requirementsSet;
    // Every request in sending order, including those that then fail.
    std::vector<std::pair<std::string, PlistValue::Array>> sent;
    std::optional<std::chrono::duration<double>> lastTimeout;

    bool setCodeSigningRequirement(const std::string& text) override {
        if (!acceptRequirement) return false;
        requirementsSet.push_back(text);
        return true;
    }
    // The handlers are dropped and never run, so a test can simulate a failure only through the
    // error callback of send().
    void setExportedObject(std::shared_ptr<xpc::ExportedObject>) override {}
    void setInvalidationHandler(std::function<void()>) override {}
    void setInterruptionHandler(std::function<void()>) override {}
    void resume() override {}
    void invalidate() override {}
    // Everything runs synchronously: the reply or error callback has normally been called by the
    // time this returns, so tests check results right after a call without waiting. Exactly one of
    // three routes is taken, in the order failure, canned reply, remote object.
    void send(const std::string& selector, const PlistValue::Array& arguments, xpc::Reply onReply,
              std::function<void(xpc::CallError)> onError,
              std::optional<std::chrono::duration<double>> timeout) override {
        // Recorded before the outcome is chosen, so failed requests are listed too.
        sent.emplace_back(selector, arguments);
        lastTimeout = timeout;
        if (failWith) return onError(*failWith);
        if (cannedReply) {
            onReply(*cannedReply);
            return;
        }
        remote->handle(selector, arguments, std::move(onReply));
    }
    xpc::PeerIdentity peer() const override { return {}; }
};

// A daemon service that records its calls and answers with fixed values.
class RecordingService : public QuorrinDaemonXPCProtocol {
public:
    std::vector<std::string> calls;
    // Shared by the answer and hold operations, so the later call overwrites the number left by
    // the earlier one.
    std::int64_t question = 0;
    std::string answer;
    // A value above 1 makes the service reply repeatedly, which tests that the adapter lets one
    // reply through. clearHistoryWithReply ignores it and replies once.
    int repliesPerCall = 1;

    void pingWithReply(DictionaryReply reply) override { dict("ping", reply); }
    void fetchSnapshotWithReply(DictionaryReply reply) override { dict("snapshot", reply); }
    void rescanWithReply(DictionaryReply reply) override { dict("rescan", reply); }
    void nextProtectionQuestionWithReply(QuestionReply reply) override {
        // Wraps the question reply in a dictionary reply so that this operation can share dict()
        // with the others.
        dict("question", [reply](PlistValue::Dictionary d) { reply(std::move(d)); });
    }
    void answerProtectionQuestion(std::int64_t q, std::string a, BooleanReply reply) override {
        calls.push_back("answer");
        question = q;
        answer = a;
        // The result depends on the text: "once" gives true and anything else false, so a true
        // reply also shows that the answer string arrived intact.
        for (int i = 0; i < repliesPerCall; ++i) reply(a == "once");
    }
    void clearHistoryWithReply(BooleanReply reply) override {
        calls.push_back("clear");
        reply(true);
    }
    void holdProtectionQuestion(std::int64_t q, DictionaryReply reply) override {
        question = q;
        dict("hold", reply);
    }

private:
    // The reply carries the operation's name under "op", so a caller can tell which service method
    // produced it.
    void dict(const std::string& name, const DictionaryReply& reply) {
        calls.push_back(name);
        for (int i = 0; i < repliesPerCall; ++i) reply({{"op", PlistValue(name)}});
    }
};

TEST(XPCSecurity, RequirementTextsAreExact) {
    // The fixed middle of a requirement text, spaces included. The comparisons are exact, so a
    // change of spacing or clause order in the production text fails here.
    const std::string tail = " and anchor apple generic and certificate leaf[subject.OU] = ";
    EXPECT_EQ(XPCSecurity::requirement("fr.quorrin.app", "ABCDE12345"),
              "identifier \"fr.quorrin.app\"" + tail + "\"ABCDE12345\"");
    // Backslashes are doubled first, then quotes escaped: \" becomes \\\" .
    EXPECT_EQ(XPCSecurity::requirement("a\\\"b", "T\"M"),
              "identifier \"a\\\\\\\"b\"" + tail + "\"T\\\"M\"");
    // An empty identifier is still written as a quoted empty string; the clause is not dropped.
    EXPECT_EQ(XPCSecurity::requirement("", "ABCDE12345"), "identifier \"\"" + tail + "\"ABCDE12345\"");

    const std::string team(XPCSecurity::teamID);
    EXPECT_EQ(team, QUORRIN_TEAM_ID);
    EXPECT_EQ(XPCSecurity::appRequirement(), "identifier \"fr.quorrin.app\"" + tail + "\"" + team + "\"");
    // The daemon's signing identifier and its Mach service name are different strings, so changing
    // one does not change the other.
    EXPECT_EQ(XPCSecurity::daemonRequirement(), "identifier \"QuorrinDaemon\"" + tail + "\"" + team + "\"");
    EXPECT_STREQ(kQuorrinDaemonMachServiceName, "fr.quorrin.daemon.xpc");
}

TEST(XPCSecurity, ApplyReportsWhetherTheConnectionTookTheRequirement) {
    auto connection = std::make_shared<FakeConnection>();
    EXPECT_TRUE(XPCSecurity::apply(XPCSecurity::appRequirement(), connection));
    EXPECT_EQ(connection->requirementsSet, std::vector<std::string>{XPCSecurity::appRequirement()});

    connection->acceptRequirement = false;  // the compiler rejects the text
    // This call passes the connection by reference, the one above by shared pointer; both forms
    // must report the result.
    EXPECT_FALSE(XPCSecurity::apply("identifier \"unbalanced", *connection));
    // Still 1 from the first call, because the refused text was not recorded.
    EXPECT_EQ(connection->requirementsSet.size(), 1u);
    // A null connection gives false instead of being dereferenced.
    EXPECT_FALSE(XPCSecurity::apply(XPCSecurity::appRequirement(), std::shared_ptr<xpc::Connection>{}));
}

// Each call passes through the proxy, the fake connection and the exported object to the service,
// and its reply comes back the same way. The calls must stay in the order of
// QuorrinDaemonXPCSelector::all, because the recorded selectors are compared with it index by
// index.
TEST(QuorrinDaemonXPC, ProxyAndAdapterCarryEveryOperation) {
    auto service = std::make_shared<RecordingService>();
    auto connection = std::make_shared<FakeConnection>();
    connection->remote = std::make_shared<QuorrinDaemonXPCExportedObject>(service);
    std::vector<QuorrinDaemonXPCProxy::Failure> failures;
    QuorrinDaemonXPCProxy proxy(connection, [&](auto f) { failures.push_back(f); }, std::chrono::seconds(5));

    std::vector<std::string> replies;
    auto dict = [&](PlistValue::Dictionary d) { replies.push_back(*d.at("op").string()); };
    proxy.pingWithReply(dict);
    proxy.fetchSnapshotWithReply(dict);
    proxy.rescanWithReply(dict);
    proxy.nextProtectionQuestionWithReply(dict);
    std::vector<bool> bools;
    proxy.answerProtectionQuestion(-42, "once", [&](bool b) { bools.push_back(b); });
    proxy.clearHistoryWithReply([&](bool b) { bools.push_back(b); });
    // Checked before the hold call below, which overwrites the same field with 43.
    EXPECT_EQ(service->question, -42);
    proxy.holdProtectionQuestion(43, dict);

    EXPECT_EQ(replies, (std::vector<std::string>{"ping", "snapshot", "rescan", "question", "hold"}));
    EXPECT_EQ(bools, (std::vector<bool>{true, true}));
    EXPECT_EQ(service->question, 43);
    EXPECT_EQ(service->answer, "once");
    EXPECT_TRUE(failures.empty());
    // An assertion that stops the test, since the lines below index into the list.
    ASSERT_EQ(connection->sent.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(connection->sent[i].first, QuorrinDaemonXPCSelector::all[i]);
    // Index 4 is the answer request. The negative number must travel as a signed 64-bit integer,
    // followed by the answer text.
    EXPECT_EQ(connection->sent[4].second, (PlistValue::Array{PlistValue(std::int64_t{-42}), PlistValue("once")}));
    EXPECT_EQ(connection->lastTimeout, std::chrono::duration<double>(5));
}

TEST(QuorrinDaemonXPC, AdapterAnswersMalformedRequestsWithoutCallingTheService) {
    auto service = std::make_shared<RecordingService>();
    QuorrinDaemonXPCExportedObject adapter(service);
    struct Case {
        std::string selector;
        PlistValue::Array arguments;
        PlistValue expected;
    };
    // The expected reply for operations that return a dictionary, and also for an unknown
    // selector. Operations that return a boolean answer false instead.
    const PlistValue empty{PlistValue::Dictionary{}};
    // The adapter checks both the number of arguments and their types without converting: "7" and
    // 7.0 are not accepted as question numbers. 1 << 63 is one more than the largest signed 64-bit
    // value, so it is refused rather than wrapped to a negative number.
    const std::vector<Case> cases = {
        {"answerProtectionQuestion:answer:reply:", {}, PlistValue(false)},
        {"answerProtectionQuestion:answer:reply:", {PlistValue("7"), PlistValue("once")}, PlistValue(false)},
        {"answerProtectionQuestion:answer:reply:", {PlistValue(7.0), PlistValue("once")}, PlistValue(false)},
        {"answerProtectionQuestion:answer:reply:", {PlistValue(7), PlistValue(true)}, PlistValue(false)},
        {"answerProtectionQuestion:answer:reply:",
         {PlistValue(std::uint64_t{1} << 63), PlistValue("once")}, PlistValue(false)},
        {"answerProtectionQuestion:answer:reply:", {PlistValue(7), PlistValue("once"), PlistValue(1)},
         PlistValue(false)},
        {"clearHistoryWithReply:", {PlistValue(1)}, PlistValue(false)},
        {"holdProtectionQuestion:reply:", {}, empty},
        {"holdProtectionQuestion:reply:", {PlistValue("7")}, empty},
        {"pingWithReply:", {PlistValue("x")}, empty},
        {"fetchSnapshotWithReply:", {PlistValue::Dictionary{}}, empty},
        {"deleteEverythingWithReply:", {}, empty},
    };
    for (const auto& c : cases) {
        int count = 0;
        PlistValue got;
        adapter.handle(c.selector, c.arguments, [&](PlistValue v) {
            ++count;
            got = std::move(v);
        });
        // A malformed request still gets exactly one reply, so its sender is not left waiting.
        EXPECT_EQ(count, 1) << c.selector;
        EXPECT_EQ(got, c.expected) << c.selector;
    }
    EXPECT_TRUE(service->calls.empty());

    // An unsigned question number that fits is accepted.
    bool answered = false;
    // The unsigned type alone is no reason to refuse: 9 fits in a signed 64-bit integer and
    // reaches the service as 9.
    adapter.handle("answerProtectionQuestion:answer:reply:", {PlistValue(std::uint64_t{9}), PlistValue("once")},
                   [&](PlistValue v) { answered = v.boolean().value_or(false); });
    EXPECT_TRUE(answered);
    EXPECT_EQ(service->question, 9);
}

TEST(QuorrinDaemonXPC, AdapterPassesOnlyTheFirstReply) {
    auto service = std::make_shared<RecordingService>();
    service->repliesPerCall = 3;
    QuorrinDaemonXPCExportedObject adapter(service);
    for (const auto& selector : {"pingWithReply:", "answerProtectionQuestion:answer:reply:"}) {
        int count = 0;
        // The arguments must be valid for each selector. With malformed ones the adapter would
        // reply by itself, and the count of 1 would prove nothing about the service's three
        // replies.
        adapter.handle(selector, selector[0] == 'a' ? PlistValue::Array{PlistValue(1), PlistValue("once")}
                                                    : PlistValue::Array{},
                       [&](PlistValue) { ++count; });
        EXPECT_EQ(count, 1) << selector;
    }
}

TEST(QuorrinDaemonXPC, ProxyReportsTransportFailuresAndWrongReplies) {
    auto connection = std::make_shared<FakeConnection>();
    std::vector<QuorrinDaemonXPCProxy::Failure> failures;
    // No timeout is given here, unlike in the test that carries every operation.
    QuorrinDaemonXPCProxy proxy(connection, [&](auto f) { failures.push_back(f); });
    int replies = 0;

    connection->failWith = xpc::CallError::timedOut;
    proxy.pingWithReply([&](auto) { ++replies; });
    connection->failWith = xpc::CallError::peerRefused;
    proxy.clearHistoryWithReply([&](bool) { ++replies; });
    // Needed before the canned replies below, because a set failure is checked first and would
    // hide them.
    connection->failWith.reset();
    connection->cannedReply = PlistValue(true);  // a boolean where a dictionary is due
    proxy.fetchSnapshotWithReply([&](auto) { ++replies; });
    connection->cannedReply = PlistValue::Dictionary{};  // a dictionary where a boolean is due
    proxy.answerProtectionQuestion(1, "refuse", [&](bool) { ++replies; });

    // After a failure the reply callback is not called at all; the caller learns of it through the
    // failure handler alone.
    EXPECT_EQ(replies, 0);
    using F = QuorrinDaemonXPCProxy::Failure;
    // One failure per call, in call order. A reply of the wrong type is reported as invalidReply,
    // not turned into a default value.
    EXPECT_EQ(failures, (std::vector<F>{F::timedOut, F::peerRefused, F::invalidReply, F::invalidReply}));
}

TEST(FullDiskAccessStatus, RawValuesAreExact) {
    for (auto s : {FullDiskAccessStatus::granted, FullDiskAccessStatus::notGranted,
                   FullDiskAccessStatus::undetermined}) {
        // A round trip through the raw text must return the same status for all three values.
        EXPECT_EQ(fullDiskAccessStatusFromRaw(rawValue(s)), s);
    }
    EXPECT_EQ(rawValue(FullDiskAccessStatus::notGranted), "notGranted");
    // Parsing is exact: other letter case, an underscore, an empty text or a leading space gives
    // no status.
    for (auto bad : {"Granted", "not_granted", "", " granted"}) EXPECT_FALSE(fullDiskAccessStatusFromRaw(bad)) << bad;
}

}  // namespace
}  // namespace quorrin

#pragma once
// The extension's XPC service: its Mach service name, the interface the extension serves
// and the daemon's bridge calls, the server-side adapter that turns incoming requests into
// calls of that interface, and the client-side proxy that turns calls into requests.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Core/XPCSecurity.hpp"
#include "Shared/EndpointSecurity/ESFileEvent.hpp"
#include "platform/core/PlistValue.hpp"
#include "platform/xpc/XPC.hpp"

namespace quorrin {

// The developer team identifier, a dot and "fr.quorrin.app.endpointsecurity.xpc".
inline constexpr const char* kQuorrinESMachServiceName = QUORRIN_TEAM_ID ".fr.quorrin.app.endpointsecurity.xpc";
static_assert(std::string_view(kQuorrinESMachServiceName).starts_with(XPCSecurity::teamID));

namespace QuorrinESXPC {
// The extension's signing identifier, which the bridge requires of its peer.
inline constexpr std::string_view extensionIdentifier = "fr.quorrin.app.endpointsecurity";
// requirement(extensionIdentifier, teamID).
std::string extensionRequirement();
}  // namespace QuorrinESXPC

// What the extension serves to the daemon; every request acts for the peer's user. Each
// reply is called exactly once by the server. Arguments and replies are property-list values.
class QuorrinESXPCProtocol {
public:
    using DictionaryReply = std::function<void(PlistValue::Dictionary)>;
    using BooleanReply = std::function<void(bool)>;

    virtual ~QuorrinESXPCProtocol() = default;

    // Folder paths to watch for this user; an empty array removes them. Replies true.
    virtual void setWatchedPaths(PlistValue::Array paths, BooleanReply reply) = 0;
    // {"events": [event dictionaries newer than `after`], "last": the newest sequence number}.
    virtual void fileEventsAfter(std::int64_t after, DictionaryReply reply) = 0;
    // The rules' wire form, valid for `validFor` seconds; true when the rules can take effect.
    virtual void setProtection(PlistValue::Dictionary rules, double validFor, BooleanReply reply) = 0;
    // Long poll: {"question": <question>} or an empty dictionary.
    virtual void nextQuestionWithReply(DictionaryReply reply) = 0;
    // True when the question was found; `answer` is a raw value of ESAnswer.
    virtual void answerQuestion(std::int64_t question, std::string answer, BooleanReply reply) = 0;
    // The AI tool that process `pid`, started at `version` (its pid version), belongs to in
    // the extension's tool tracker: {"tool": identifier}, or an empty dictionary when none
    // (also when that process is not the peer user's, or no longer runs). By default, none.
    virtual void toolOfProcess(std::int64_t pid, std::int64_t version, DictionaryReply reply);
    // The user is busy answering `question` (typing the owner's password): it is kept open a
    // while longer, within a bound. {"closesAt": its new closing, wall-clock seconds}, or an
    // empty dictionary when it is not open (an extension that predates the call answers so).
    virtual void holdQuestion(std::int64_t question, DictionaryReply reply);
};

// Wire names of the seven operations, in declaration order.
namespace QuorrinESXPCSelector {
inline constexpr std::string_view setWatchedPaths = "setWatchedPaths:reply:";
inline constexpr std::string_view fileEventsAfter = "fileEventsAfter:reply:";
inline constexpr std::string_view setProtection = "setProtection:validFor:reply:";
inline constexpr std::string_view nextQuestion = "nextQuestionWithReply:";
inline constexpr std::string_view answerQuestion = "answerQuestion:answer:reply:";
inline constexpr std::string_view toolOfProcess = "toolOfProcess:version:reply:";
inline constexpr std::string_view holdQuestion = "holdQuestion:reply:";
inline constexpr std::array<std::string_view, 7> all = {setWatchedPaths, fileEventsAfter, setProtection, nextQuestion,
                                                        answerQuestion,  toolOfProcess,   holdQuestion};
}  // namespace QuorrinESXPCSelector

// The reply of fileEventsAfter: built by the extension, read by the bridge.
struct ESEventsReply {
    std::vector<ESFileEvent> events;
    std::int64_t last = 0;
    // How many events the reader could have seen were dropped from the ring before it read
    // them (key "lost", written only when some were; a program that does not count them
    // writes none).
    std::int64_t lost = 0;
    // What numbers the events (key "instance"): another one numbers anew, and a reader starts
    // over. Empty (not written) from a program that does not say.
    std::string instance;

    PlistValue::Dictionary dictionary() const;
    // Events that do not read are dropped; nothing when "last" is missing or not a number.
    // A "lost" that is missing, not a number or negative reads as 0.
    static std::optional<ESEventsReply> from(const PlistValue& reply);
};

// Server side: serves one connection's requests by calling `service`. A request whose
// arguments do not fit its selector (wrong count or type), or an unknown selector, is
// answered with the empty dictionary (dictionary replies) or false (boolean replies)
// without reaching the service. A reply the service makes twice is passed on once.
class QuorrinESXPCExportedObject final : public xpc::ExportedObject {
public:
    explicit QuorrinESXPCExportedObject(std::shared_ptr<QuorrinESXPCProtocol> service);
    void handle(const std::string& selector, const PlistValue::Array& arguments, xpc::Reply reply) override;

private:
    std::shared_ptr<QuorrinESXPCProtocol> service_;
};

// Client side: implements the interface by sending each call through `connection`.
// A call that ends with a transport failure, or whose reply has the wrong type, does not
// call its reply; it calls the failure handler instead (exactly one of the two runs).
// Each operation also exists with a failure handler and a time-out of its own.
class QuorrinESXPCProxy final : public QuorrinESXPCProtocol {
public:
    enum class Failure { connectionInvalid, connectionInterrupted, timedOut, peerRefused, invalidMessage, invalidReply };
    using FailureHandler = std::function<void(Failure)>;
    using Timeout = std::optional<std::chrono::duration<double>>;

    QuorrinESXPCProxy(std::shared_ptr<xpc::Connection> connection, FailureHandler onFailure, Timeout timeout = std::nullopt);

    void setWatchedPaths(PlistValue::Array paths, BooleanReply reply) override;
    void fileEventsAfter(std::int64_t after, DictionaryReply reply) override;
    void setProtection(PlistValue::Dictionary rules, double validFor, BooleanReply reply) override;
    void nextQuestionWithReply(DictionaryReply reply) override;
    void answerQuestion(std::int64_t question, std::string answer, BooleanReply reply) override;
    void toolOfProcess(std::int64_t pid, std::int64_t version, DictionaryReply reply) override;
    void holdQuestion(std::int64_t question, DictionaryReply reply) override;

    void setWatchedPaths(PlistValue::Array paths, BooleanReply reply, FailureHandler onFailure, Timeout timeout);
    void fileEventsAfter(std::int64_t after, DictionaryReply reply, FailureHandler onFailure, Timeout timeout);
    void setProtection(PlistValue::Dictionary rules, double validFor, BooleanReply reply, FailureHandler onFailure,
                       Timeout timeout);
    void nextQuestionWithReply(DictionaryReply reply, FailureHandler onFailure, Timeout timeout);
    void answerQuestion(std::int64_t question, std::string answer, BooleanReply reply, FailureHandler onFailure,
                        Timeout timeout);
    void toolOfProcess(std::int64_t pid, std::int64_t version, DictionaryReply reply, FailureHandler onFailure,
                       Timeout timeout);
    void holdQuestion(std::int64_t question, DictionaryReply reply, FailureHandler onFailure, Timeout timeout);

private:
    void sendExpectingDictionary(std::string_view selector, PlistValue::Array arguments, DictionaryReply reply,
                                 FailureHandler onFailure, Timeout timeout);
    void sendExpectingBoolean(std::string_view selector, PlistValue::Array arguments, BooleanReply reply,
                              FailureHandler onFailure, Timeout timeout);

    std::shared_ptr<xpc::Connection> connection_;
    FailureHandler onFailure_;
    Timeout timeout_;
};

}  // namespace quorrin

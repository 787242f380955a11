#pragma once
// The daemon's XPC service: its Mach service name, the interface the daemon serves and the
// app calls, the server-side adapter that turns incoming requests into calls of that
// interface, and the client-side proxy that turns calls into requests on a connection.
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/PlistValue.hpp"
#include "platform/xpc/XPC.hpp"

namespace quorrin {

// The Mach service under which launchd starts the daemon and the daemon listens.
inline constexpr const char* kQuorrinDaemonMachServiceName = "fr.quorrin.daemon.xpc";

// What the daemon serves to the app. Every reply is called exactly once by the server.
// Arguments and replies are property-list values only.
class QuorrinDaemonXPCProtocol {
public:
    using DictionaryReply = std::function<void(PlistValue::Dictionary)>;
    using BooleanReply = std::function<void(bool)>;

    // The reply to a question poll, which says whether it reached the app: false when the
    // app's end of the connection is gone, so that the question can go to another poll
    // instead of being lost. A function that answers nothing counts as delivering.
    class QuestionReply {
    public:
        QuestionReply() = default;
        QuestionReply(std::nullptr_t) {}
        template <typename F>
            requires(!std::same_as<std::decay_t<F>, QuestionReply> &&
                     std::is_invocable_v<F&, PlistValue::Dictionary &&>)
        QuestionReply(F f) {
            if constexpr (std::is_same_v<std::invoke_result_t<F&, PlistValue::Dictionary&&>, bool>) {
                f_ = std::move(f);
            } else {
                f_ = [f = std::move(f)](PlistValue::Dictionary d) mutable {
                    f(std::move(d));
                    return true;
                };
            }
        }
        bool operator()(PlistValue::Dictionary d) const { return f_ && f_(std::move(d)); }
        explicit operator bool() const { return static_cast<bool>(f_); }

        // Whether the process that made the poll still runs, as the connection that took it
        // can tell (a question it took and never answered is then refused). A reply nobody
        // watches counts as running.
        using CallerRuns = std::function<bool()>;
        void watchCaller(CallerRuns runs) { callerRuns_ = std::move(runs); }
        const CallerRuns& callerRuns() const { return callerRuns_; }
        bool callerRunning() const { return !callerRuns_ || callerRuns_(); }

    private:
        std::function<bool(PlistValue::Dictionary)> f_;
        CallerRuns callerRuns_;
    };

    virtual ~QuorrinDaemonXPCProtocol() = default;

    // The daemon's identity, uptime, Full Disk Access status and capabilities.
    virtual void pingWithReply(DictionaryReply reply) = 0;
    // The last scan with recent events; a cached scan may answer.
    virtual void fetchSnapshotWithReply(DictionaryReply reply) = 0;
    // The same reply after a fresh scan.
    virtual void rescanWithReply(DictionaryReply reply) = 0;
    // Long poll: {"question": <question>} or an empty dictionary.
    virtual void nextProtectionQuestionWithReply(QuestionReply reply) = 0;
    // True when the question was found and answered; `answer` is a raw value of ESAnswer.
    virtual void answerProtectionQuestion(std::int64_t question, std::string answer, BooleanReply reply) = 0;
    // Empties the daemon's activity history; true on success.
    virtual void clearHistoryWithReply(BooleanReply reply) = 0;
    // The user is typing the owner's password for `question`: it is kept open a while
    // longer, within a bound. {"closesAt": its new closing, wall-clock seconds}, or an empty
    // dictionary when it cannot be (not open; a daemon or an extension that predates the
    // call answers so).
    virtual void holdProtectionQuestion(std::int64_t question, DictionaryReply reply) {
        (void)question;
        reply(PlistValue::Dictionary{});
    }
};

// Wire names of the seven operations, in declaration order.
namespace QuorrinDaemonXPCSelector {
inline constexpr std::string_view ping = "pingWithReply:";
inline constexpr std::string_view fetchSnapshot = "fetchSnapshotWithReply:";
inline constexpr std::string_view rescan = "rescanWithReply:";
inline constexpr std::string_view nextProtectionQuestion = "nextProtectionQuestionWithReply:";
inline constexpr std::string_view answerProtectionQuestion = "answerProtectionQuestion:answer:reply:";
inline constexpr std::string_view clearHistory = "clearHistoryWithReply:";
inline constexpr std::string_view holdProtectionQuestion = "holdProtectionQuestion:reply:";
inline constexpr std::array<std::string_view, 7> all = {
    ping, fetchSnapshot, rescan, nextProtectionQuestion, answerProtectionQuestion, clearHistory, holdProtectionQuestion};
}  // namespace QuorrinDaemonXPCSelector

// Server side: serves one connection's requests by calling `service`. A request whose
// arguments do not fit its selector (wrong count or type), or an unknown selector, is
// answered with the empty dictionary (dictionary replies) or false (boolean replies)
// without reaching the service. A reply the service makes twice is passed on once.
class QuorrinDaemonXPCExportedObject final : public xpc::ExportedObject {
public:
    explicit QuorrinDaemonXPCExportedObject(std::shared_ptr<QuorrinDaemonXPCProtocol> service);
    void handle(const std::string& selector, const PlistValue::Array& arguments, xpc::Reply reply) override;

private:
    std::shared_ptr<QuorrinDaemonXPCProtocol> service_;
};

// Client side: implements the interface by sending each call through `connection`.
// A call that ends with a transport failure, or whose reply has the wrong type, does not
// call its reply; it calls the failure handler instead (exactly one of the two runs).
class QuorrinDaemonXPCProxy final : public QuorrinDaemonXPCProtocol {
public:
    // The transport's CallError cases, plus invalidReply: the daemon answered with a value
    // of the wrong type.
    enum class Failure {
        connectionInvalid,
        connectionInterrupted,
        timedOut,
        peerRefused,
        invalidMessage,
        invalidReply,
    };
    using FailureHandler = std::function<void(Failure)>;

    QuorrinDaemonXPCProxy(std::shared_ptr<xpc::Connection> connection, FailureHandler onFailure,
                          std::optional<std::chrono::duration<double>> timeout = std::nullopt);

    void pingWithReply(DictionaryReply reply) override;
    void fetchSnapshotWithReply(DictionaryReply reply) override;
    void rescanWithReply(DictionaryReply reply) override;
    void nextProtectionQuestionWithReply(QuestionReply reply) override;
    void answerProtectionQuestion(std::int64_t question, std::string answer, BooleanReply reply) override;
    void clearHistoryWithReply(BooleanReply reply) override;
    void holdProtectionQuestion(std::int64_t question, DictionaryReply reply) override;

private:
    void sendExpectingDictionary(std::string_view selector, PlistValue::Array arguments, DictionaryReply reply);
    void sendExpectingBoolean(std::string_view selector, PlistValue::Array arguments, BooleanReply reply);

    std::shared_ptr<xpc::Connection> connection_;
    FailureHandler onFailure_;
    std::optional<std::chrono::duration<double>> timeout_;
};

}  // namespace quorrin

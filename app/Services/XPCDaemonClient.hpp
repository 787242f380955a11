#pragma once
// The app's only link to the daemon. Every operation opens a new connection to the daemon's
// Mach service, requires the daemon's code signature, sends one message and ends with exactly
// one outcome: the reply, a failure the connection reports, or the operation's time-out,
// whichever comes first (a late reply is dropped). The connection is then invalidated, so
// no call depends on an earlier one.
//
// Operations are blocking calls (see DaemonServiceProtocol.hpp): run them off the main
// thread. The client holds no mutable state; one instance serves any number of concurrent
// calls. It never retries and never logs a failure: that is the callers' business.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "app/Services/DaemonPing.hpp"
#include "app/Services/XPCClientError.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/PlistValue.hpp"
#include "platform/xpc/XPC.hpp"

namespace quorrin {

class XPCDaemonClient {
public:
    template <typename T>
    using Result = std::expected<T, XPCClientError>;

    // Time-outs of the operations.
    static constexpr Seconds pingTimeout{15};
    static constexpr Seconds fetchSnapshotTimeout{15};
    static constexpr Seconds rescanTimeout{60};
    static constexpr Seconds clearHistoryTimeout{15};
    static constexpr Seconds nextProtectionQuestionTimeout{30};
    static constexpr Seconds answerProtectionQuestionTimeout{15};
    static constexpr Seconds holdProtectionQuestionTimeout{5};

    struct Environment {
        // A new, not yet resumed connection to the daemon's Mach service.
        std::function<std::shared_ptr<xpc::Connection>()> makeConnection;
        // The requirement the daemon must meet.
        std::string requirement;
        // Where the time-outs fire.
        std::shared_ptr<Scheduler> timeouts;
        // Connections to kQuorrinDaemonMachServiceName (not privileged), the daemon's
        // requirement (built once per process) and a shared timer queue.
        static Environment live();
    };

    XPCDaemonClient();
    explicit XPCDaemonClient(Environment environment);

    Result<DaemonPing> ping() const;
    // A ping with a time-out of the caller's choosing (a quick probe of who answers).
    Result<DaemonPing> ping(Seconds timeout) const;
    // The reply dictionaries as received; reading them is the snapshot mapping's work.
    Result<PlistValue::Dictionary> fetchSnapshot() const;
    Result<PlistValue::Dictionary> rescan() const;
    // The daemon's answer.
    Result<bool> clearHistory() const;
    // The open question the daemon handed over, or none (the daemon holds the request for
    // up to 20 seconds, then replies empty).
    Result<std::optional<ESQuestion>> nextProtectionQuestion() const;
    // True when the extension still held the question and applied the answer.
    Result<bool> answerProtectionQuestion(std::int64_t id, ESAnswer answer) const;
    // The same with a time-out of the caller's choosing (an answer sent while the app quits).
    Result<bool> answerProtectionQuestion(std::int64_t id, ESAnswer answer, Seconds timeout) const;
    // A refusal that says why (the app quitting: ESRefusal::appClosed), in the answer's place.
    Result<bool> refuseProtectionQuestion(std::int64_t id, ESRefusal why, Seconds timeout) const;
    // While the owner's password is typed for question `id`: its new closing (wall-clock
    // seconds), or none when it could not be kept open.
    Result<std::optional<double>> holdProtectionQuestion(std::int64_t id) const;

private:
    using DictionaryReply = QuorrinDaemonXPCProtocol::DictionaryReply;
    using Body = std::function<void(QuorrinDaemonXPCProtocol& proxy, DictionaryReply reply)>;

    // The one path of every operation.
    Result<PlistValue::Dictionary> call(Seconds timeout, const Body& body) const;
    Result<bool> callBoolean(Seconds timeout, const char* key,
                             const std::function<void(QuorrinDaemonXPCProtocol&, QuorrinDaemonXPCProtocol::BooleanReply)>&
                                 send) const;

    Environment environment_;
    std::shared_ptr<const Logger> logger_;
};

}  // namespace quorrin

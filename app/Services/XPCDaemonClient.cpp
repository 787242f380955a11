/*
 * Runs each daemon operation as one blocking exchange on a connection of its own. A public method
 * gives call a body that sends one message; call prepares and resumes the connection, then waits
 * on a ResumeOnce that the reply, a connection failure and the timer compete to fill. Boolean
 * replies are wrapped in a dictionary to take the same path. The callbacks share ownership of the
 * ResumeOnce, so one that fires after call has returned still finds it alive.
 */
#include "app/Services/XPCDaemonClient.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "Shared/Core/XPCSecurity.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/SerialQueue.hpp"

namespace quorrin {

namespace {

using DictionaryResult = XPCDaemonClient::Result<PlistValue::Dictionary>;

// Shared by the three competitors of one call (reply, connection error, time-out): the
// first to complete decides, later ones are dropped without a word.
class ResumeOnce {
public:
    // May be called from any thread and any number of times; only the first result is stored.
    void resume(DictionaryResult result) {
        {
            std::lock_guard guard(lock_);
            // A reply arriving after the time-out stops here and leaves the stored error as it is.
            if (result_) return;
            result_ = std::move(result);
        }
        // Notified after the lock is released, so the woken thread does not have to wait for it.
        done_.notify_all();
    }
    DictionaryResult wait() {
        std::unique_lock guard(lock_);
        // The condition is tested before sleeping, so a result stored before wait began is not
        // missed, and a spurious wake-up goes back to sleep.
        done_.wait(guard, [&] { return result_.has_value(); });
        return *result_;
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    std::optional<DictionaryResult> result_;
};

// The connection's own failure, as the user reads it after "Le service en arrière-plan n'a pas pu être joint : ".
std::string failureText(QuorrinDaemonXPCProxy::Failure failure) {
    using F = QuorrinDaemonXPCProxy::Failure;
    switch (failure) {
        case F::connectionInvalid: return Localized::string("la connexion n'est pas valide");
        case F::connectionInterrupted: return Localized::string("la connexion a été interrompue");
        case F::timedOut: return Localized::string("la connexion a dépassé son délai");
        case F::peerRefused:
            return Localized::string("il ne satisfait pas l'exigence de signature");
        case F::invalidMessage: return Localized::string("le message n'a pas pu être traité");
        case F::invalidReply: return Localized::string("sa réponse n'a pas le type attendu");
    }
    return {};
}

}  // namespace

XPCDaemonClient::Environment XPCDaemonClient::Environment::live() {
    // Both statics are initialised on the first call, by one thread only, and then shared by every
    // live environment.
    static const std::string requirement = XPCSecurity::daemonRequirement();
    static const std::shared_ptr<Scheduler> timeouts = std::make_shared<SerialQueue>("fr.quorrin.app.xpc.timeouts");
    Environment e;
    e.makeConnection = [] { return xpc::Connection::create(kQuorrinDaemonMachServiceName); };
    e.requirement = requirement;
    e.timeouts = timeouts;
    return e;
}

XPCDaemonClient::XPCDaemonClient() : XPCDaemonClient(Environment::live()) {}

XPCDaemonClient::XPCDaemonClient(Environment environment)
    : environment_(std::move(environment)),
      logger_(std::make_shared<const Logger>("fr.quorrin.app", "xpc.client")) {}

// The order of steps matters: handlers and requirement are set before the connection is resumed,
// the message is sent after that, and the connection is invalidated only once an outcome is known.
// The calling thread is blocked throughout.
DictionaryResult XPCDaemonClient::call(Seconds timeout, const Body& body) const {
    auto connection = environment_.makeConnection ? environment_.makeConnection() : nullptr;
    if (!connection) return std::unexpected(XPCClientError::proxyError(failureText(QuorrinDaemonXPCProxy::Failure::connectionInvalid)));

    // The handlers hold the logger weakly, so a connection that outlives the client does not keep
    // the logger alive and logs nothing once it is gone.
    std::weak_ptr<const Logger> weakLogger = logger_;
    connection->setInvalidationHandler([weakLogger] {
        if (auto logger = weakLogger.lock()) logger->notice("[xpc.client] connexion invalidée");
    });
    connection->setInterruptionHandler([weakLogger] {
        if (auto logger = weakLogger.lock()) logger->notice("[xpc.client] connexion interrompue");
    });
    // Applied before resume, so a rejected requirement ends the call with the connection never
    // opened and no message sent.
    if (!XPCSecurity::apply(environment_.requirement, connection))
        return std::unexpected(XPCClientError::proxyError(Localized::string("Exigence de signature du service en arrière-plan rejetée")));

    connection->resume();
    logger_->notice("[xpc.client] connexion ouverte pour {}", {pub(kQuorrinDaemonMachServiceName)});

    auto once = std::make_shared<ResumeOnce>();
    // The proxy reports a failed exchange here, where it competes with the reply and the timer.
    QuorrinDaemonXPCProxy proxy(connection, [once](QuorrinDaemonXPCProxy::Failure failure) {
        once->resume(std::unexpected(XPCClientError::proxyError(failureText(failure))));
    });
    body(proxy, [once](PlistValue::Dictionary reply) { once->resume(std::move(reply)); });
    // Scheduled only once the message is out; never cancelled: firing after the outcome,
    // it finds nothing to resume.
    if (environment_.timeouts)
        environment_.timeouts->after(timeout, [once] { once->resume(std::unexpected(XPCClientError::timeout())); });

    // With a 15-second limit, a reply after 3 seconds ends the wait there, and the timer firing 12
    // seconds later changes nothing. An environment without a timer queue puts no limit on this
    // wait.
    auto result = once->wait();
    // Invalidating any earlier could cut off the reply being waited for.
    connection->invalidate();
    return result;
}

XPCDaemonClient::Result<bool> XPCDaemonClient::callBoolean(
    Seconds timeout, const char* key,
    const std::function<void(QuorrinDaemonXPCProtocol&, QuorrinDaemonXPCProtocol::BooleanReply)>& send) const {
    // The boolean travels the one dictionary path as a one-entry dictionary of the app's own.
    std::string name = key;
    // The key is captured as a string copy, because a late reply can run the inner callback after
    // this function has returned.
    auto reply = call(timeout, [&](QuorrinDaemonXPCProtocol& proxy, DictionaryReply done) {
        send(proxy, [name, done = std::move(done)](bool value) { done({{name, PlistValue(value)}}); });
    });
    if (!reply) return std::unexpected(reply.error());
    auto it = reply->find(name);
    // A missing key, or a value that is neither boolean nor number, reads as false and not as an
    // error.
    if (it == reply->end()) return false;
    if (auto b = it->second.boolean()) return *b;
    // A number counts as true unless it is zero: 1 gives true, 0 gives false.
    if (auto n = it->second.number()) return *n != 0;
    return false;
}

XPCDaemonClient::Result<DaemonPing> XPCDaemonClient::ping() const { return ping(pingTimeout); }

XPCDaemonClient::Result<DaemonPing> XPCDaemonClient::ping(Seconds timeout) const {
    auto reply = call(timeout, [](QuorrinDaemonXPCProtocol& proxy, DictionaryReply done) {
        proxy.pingWithReply(std::move(done));
    });
    if (!reply) return std::unexpected(reply.error());
    return DaemonPing(*reply);
}

DictionaryResult XPCDaemonClient::fetchSnapshot() const {
    return call(fetchSnapshotTimeout, [](QuorrinDaemonXPCProtocol& proxy, DictionaryReply done) {
        proxy.fetchSnapshotWithReply(std::move(done));
    });
}

DictionaryResult XPCDaemonClient::rescan() const {
    return call(rescanTimeout, [](QuorrinDaemonXPCProtocol& proxy, DictionaryReply done) {
        proxy.rescanWithReply(std::move(done));
    });
}

// Two levels to check: an error means the exchange failed, while false means the daemon replied
// and said no.
XPCDaemonClient::Result<bool> XPCDaemonClient::clearHistory() const {
    return callBoolean(clearHistoryTimeout, "done", [](QuorrinDaemonXPCProtocol& proxy, auto reply) {
        proxy.clearHistoryWithReply(std::move(reply));
    });
}

XPCDaemonClient::Result<std::optional<ESQuestion>> XPCDaemonClient::nextProtectionQuestion() const {
    auto reply = call(nextProtectionQuestionTimeout, [](QuorrinDaemonXPCProtocol& proxy, DictionaryReply done) {
        proxy.nextProtectionQuestionWithReply(std::move(done));
    });
    if (!reply) return std::unexpected(reply.error());
    auto it = reply->find("question");
    // Having no question is a normal outcome: an absent entry, or one that is not a dictionary,
    // gives a successful empty optional, so callers can tell it from a failed exchange.
    if (it == reply->end() || !it->second.dictionary()) return std::optional<ESQuestion>{};
    return ESQuestion::from(it->second);
}

XPCDaemonClient::Result<bool> XPCDaemonClient::answerProtectionQuestion(std::int64_t id, ESAnswer answer) const {
    return answerProtectionQuestion(id, answer, answerProtectionQuestionTimeout);
}

XPCDaemonClient::Result<bool> XPCDaemonClient::answerProtectionQuestion(std::int64_t id, ESAnswer answer,
                                                                        Seconds timeout) const {
    return callBoolean(timeout, "open", [id, answer](QuorrinDaemonXPCProtocol& proxy, auto reply) {
        proxy.answerProtectionQuestion(id, rawValue(answer), std::move(reply));
    });
}

XPCDaemonClient::Result<bool> XPCDaemonClient::refuseProtectionQuestion(std::int64_t id, ESRefusal why,
                                                                        Seconds timeout) const {
    // Sent through the same message as an answer; only the raw value tells a refusal from an
    // ESAnswer.
    return callBoolean(timeout, "open", [id, why](QuorrinDaemonXPCProtocol& proxy, auto reply) {
        proxy.answerProtectionQuestion(id, rawValue(why), std::move(reply));
    });
}

XPCDaemonClient::Result<std::optional<double>> XPCDaemonClient::holdProtectionQuestion(std::int64_t id) const {
    auto reply = call(holdProtectionQuestionTimeout, [id](QuorrinDaemonXPCProtocol& proxy, DictionaryReply done) {
        proxy.holdProtectionQuestion(id, std::move(done));
    });
    if (!reply) return std::unexpected(reply.error());
    auto it = reply->find("closesAt");
    // Both a missing "closesAt" and one that is not a number give an empty optional inside a
    // successful result.
    if (it == reply->end()) return std::optional<double>{};
    return it->second.number();
}

}  // namespace quorrin

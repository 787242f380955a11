/*
 * Carries calls of the daemon's interface over an XPC connection. The proxy packs a call's
 * arguments into an array and sends it under a selector; the exported object matches that
 * selector, unpacks the array by position and calls the service, whose reply goes back as a
 * dictionary or a boolean. The two sides must agree on the selectors and on the count, order and
 * types of the arguments, so a change to one needs the same change in the other.
 */
#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"

#include <utility>

#include "Shared/Core/XPCAdapterSupport.hpp"

namespace quorrin {

using xpcadapter::booleanReply;
using xpcadapter::dictionaryReply;

QuorrinDaemonXPCExportedObject::QuorrinDaemonXPCExportedObject(std::shared_ptr<QuorrinDaemonXPCProtocol> service)
    : service_(std::move(service)) {}

// Each branch either replies itself or moves the reply into a service call, then returns at once:
// going on would use a reply already moved from.
void QuorrinDaemonXPCExportedObject::handle(const std::string& selector, const PlistValue::Array& arguments,
                                            xpc::Reply reply) {
    namespace S = QuorrinDaemonXPCSelector;
    const bool noArguments = arguments.empty();
    if (!service_) {
        // Without a service the two boolean operations still get a boolean; any other selector,
        // even an unknown one, gets a default PlistValue, not the empty dictionary that refuses
        // bad arguments.
        reply(selector == S::answerProtectionQuestion || selector == S::clearHistory ? PlistValue(false)
                                                                                     : PlistValue());
        return;
    }
    if (selector == S::ping || selector == S::fetchSnapshot || selector == S::rescan ||
        selector == S::nextProtectionQuestion) {
        if (!noArguments) {
            reply(PlistValue(PlistValue::Dictionary{}));
            return;
        }
        if (selector == S::nextProtectionQuestion) {
            // The lambda passes on r's result because QuestionReply takes a bool as whether the
            // poll was reached; a callable returning nothing would count as delivered.
            service_->nextProtectionQuestionWithReply(
                [r = xpcadapter::once(std::move(reply))](PlistValue::Dictionary d) { return r(PlistValue(std::move(d))); });
            return;
        }
        auto r = dictionaryReply(std::move(reply));
        // The last branch means rescan only because the outer test lets no other selector get
        // here; one added there without its own branch would start a scan.
        if (selector == S::ping) service_->pingWithReply(std::move(r));
        else if (selector == S::fetchSnapshot) service_->fetchSnapshotWithReply(std::move(r));
        else service_->rescanWithReply(std::move(r));
        return;
    }
    if (selector == S::answerProtectionQuestion) {
        // The count is tested before indexing: a lone argument leaves both values empty and is
        // refused, not read past the end.
        std::optional<std::int64_t> question = arguments.size() == 2 ? arguments[0].int64() : std::nullopt;
        const std::string* answer = arguments.size() == 2 ? arguments[1].string() : nullptr;
        if (!question || !answer) {
            reply(PlistValue(false));
            return;
        }
        // `answer` points into `arguments`, but the service takes the text by value, so it may
        // keep it after this call returns.
        service_->answerProtectionQuestion(*question, *answer, booleanReply(std::move(reply)));
        return;
    }
    if (selector == S::clearHistory) {
        if (!noArguments) {
            reply(PlistValue(false));
            return;
        }
        service_->clearHistoryWithReply(booleanReply(std::move(reply)));
        return;
    }
    if (selector == S::holdProtectionQuestion) {
        std::optional<std::int64_t> question = arguments.size() == 1 ? arguments[0].int64() : std::nullopt;
        if (!question) {
            reply(PlistValue(PlistValue::Dictionary{}));
            return;
        }
        service_->holdProtectionQuestion(*question, dictionaryReply(std::move(reply)));
        return;
    }
    // Not an operation of this interface.
    reply(PlistValue(PlistValue::Dictionary{}));
}

QuorrinDaemonXPCProxy::QuorrinDaemonXPCProxy(std::shared_ptr<xpc::Connection> connection, FailureHandler onFailure,
                                             std::optional<std::chrono::duration<double>> timeout)
    : connection_(std::move(connection)), onFailure_(std::move(onFailure)), timeout_(timeout) {}

void QuorrinDaemonXPCProxy::sendExpectingDictionary(std::string_view selector, PlistValue::Array arguments,
                                                    DictionaryReply reply) {
    xpcadapter::sendExpectingDictionary(connection_, selector, std::move(arguments), std::move(reply), onFailure_,
                                        timeout_);
}

void QuorrinDaemonXPCProxy::sendExpectingBoolean(std::string_view selector, PlistValue::Array arguments,
                                                 BooleanReply reply) {
    xpcadapter::sendExpectingBoolean(connection_, selector, std::move(arguments), std::move(reply), onFailure_,
                                     timeout_);
}

void QuorrinDaemonXPCProxy::pingWithReply(DictionaryReply reply) {
    sendExpectingDictionary(QuorrinDaemonXPCSelector::ping, {}, std::move(reply));
}

void QuorrinDaemonXPCProxy::fetchSnapshotWithReply(DictionaryReply reply) {
    sendExpectingDictionary(QuorrinDaemonXPCSelector::fetchSnapshot, {}, std::move(reply));
}

void QuorrinDaemonXPCProxy::rescanWithReply(DictionaryReply reply) {
    sendExpectingDictionary(QuorrinDaemonXPCSelector::rescan, {}, std::move(reply));
}

void QuorrinDaemonXPCProxy::nextProtectionQuestionWithReply(QuestionReply reply) {
    // The reply's bool is dropped here, as a DictionaryReply returns nothing.
    sendExpectingDictionary(QuorrinDaemonXPCSelector::nextProtectionQuestion, {},
                            [reply = std::move(reply)](PlistValue::Dictionary d) { reply(std::move(d)); });
}

void QuorrinDaemonXPCProxy::answerProtectionQuestion(std::int64_t question, std::string answer, BooleanReply reply) {
    // The order handle reads: question 7 and its text make an array of two, the number at index 0
    // and the text at 1.
    PlistValue::Array arguments{PlistValue(question), PlistValue(std::move(answer))};
    sendExpectingBoolean(QuorrinDaemonXPCSelector::answerProtectionQuestion, std::move(arguments), std::move(reply));
}

void QuorrinDaemonXPCProxy::clearHistoryWithReply(BooleanReply reply) {
    sendExpectingBoolean(QuorrinDaemonXPCSelector::clearHistory, {}, std::move(reply));
}

void QuorrinDaemonXPCProxy::holdProtectionQuestion(std::int64_t question, DictionaryReply reply) {
    // Replaces the interface's default, which answers empty without asking the daemon.
    sendExpectingDictionary(QuorrinDaemonXPCSelector::holdProtectionQuestion, {PlistValue(question)}, std::move(reply));
}

}  // namespace quorrin

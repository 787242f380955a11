#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"

#include <atomic>
#include <utility>

#include "Shared/EndpointSecurity/ESWire.hpp"

namespace quorrin {

std::string QuorrinESXPC::extensionRequirement() {
    return XPCSecurity::requirement(extensionIdentifier, XPCSecurity::teamID);
}

// ---------------------------------------------------------------------------------------
// Events reply

PlistValue::Dictionary ESEventsReply::dictionary() const {
    PlistValue::Array list;
    list.reserve(events.size());
    for (const auto& e : events) list.emplace_back(e.dictionary());
    return PlistValue::Dictionary{{"events", PlistValue(std::move(list))}, {"last", PlistValue(last)}};
}

std::optional<ESEventsReply> ESEventsReply::from(const PlistValue& reply) {
    auto last = eswire::int64For(reply, "last");
    if (!last) return std::nullopt;
    ESEventsReply out;
    out.last = *last;
    if (auto* list = reply.arrayFor("events")) {
        for (const auto& e : *list) {
            if (auto event = ESFileEvent::from(e)) out.events.push_back(std::move(*event));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Server side

namespace {

// Passes the first reply on and drops any later one.
xpc::Reply once(xpc::Reply reply) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [reply = std::move(reply), done](PlistValue value) {
        if (!done->exchange(true)) reply(std::move(value));
    };
}

QuorrinESXPCProtocol::DictionaryReply dictionaryReply(xpc::Reply reply) {
    return [reply = once(std::move(reply))](PlistValue::Dictionary d) { reply(PlistValue(std::move(d))); };
}

QuorrinESXPCProtocol::BooleanReply booleanReply(xpc::Reply reply) {
    return [reply = once(std::move(reply))](bool b) { reply(PlistValue(b)); };
}

bool repliesBoolean(std::string_view selector) {
    namespace S = QuorrinESXPCSelector;
    return selector == S::setWatchedPaths || selector == S::setProtection || selector == S::answerQuestion;
}

QuorrinESXPCProxy::Failure failureOf(xpc::CallError error) {
    using F = QuorrinESXPCProxy::Failure;
    switch (error) {
        case xpc::CallError::connectionInvalid: return F::connectionInvalid;
        case xpc::CallError::connectionInterrupted: return F::connectionInterrupted;
        case xpc::CallError::timedOut: return F::timedOut;
        case xpc::CallError::peerRefused: return F::peerRefused;
        case xpc::CallError::invalidMessage: return F::invalidMessage;
    }
    return F::connectionInvalid;
}

}  // namespace

QuorrinESXPCExportedObject::QuorrinESXPCExportedObject(std::shared_ptr<QuorrinESXPCProtocol> service)
    : service_(std::move(service)) {}

void QuorrinESXPCExportedObject::handle(const std::string& selector, const PlistValue::Array& arguments,
                                        xpc::Reply reply) {
    namespace S = QuorrinESXPCSelector;
    auto refuse = [&] {
        reply(repliesBoolean(selector) ? PlistValue(false) : PlistValue(PlistValue::Dictionary{}));
    };
    if (!service_) return refuse();

    if (selector == S::setWatchedPaths) {
        const PlistValue::Array* paths = arguments.size() == 1 ? arguments[0].array() : nullptr;
        if (!paths) return refuse();
        service_->setWatchedPaths(*paths, booleanReply(std::move(reply)));
    } else if (selector == S::fileEventsAfter) {
        auto after = arguments.size() == 1 ? eswire::int64(arguments[0]) : std::nullopt;
        if (!after) return refuse();
        service_->fileEventsAfter(*after, dictionaryReply(std::move(reply)));
    } else if (selector == S::setProtection) {
        const PlistValue::Dictionary* rules = arguments.size() == 2 ? arguments[0].dictionary() : nullptr;
        auto validFor = arguments.size() == 2 ? eswire::real(arguments[1]) : std::nullopt;
        if (!rules || !validFor) return refuse();
        service_->setProtection(*rules, *validFor, booleanReply(std::move(reply)));
    } else if (selector == S::nextQuestion) {
        if (!arguments.empty()) return refuse();
        service_->nextQuestionWithReply(dictionaryReply(std::move(reply)));
    } else if (selector == S::answerQuestion) {
        auto question = arguments.size() == 2 ? eswire::int64(arguments[0]) : std::nullopt;
        const std::string* answer = arguments.size() == 2 ? arguments[1].string() : nullptr;
        if (!question || !answer) return refuse();
        service_->answerQuestion(*question, *answer, booleanReply(std::move(reply)));
    } else {
        // Not an operation of this interface.
        reply(PlistValue(PlistValue::Dictionary{}));
    }
}

// ---------------------------------------------------------------------------------------
// Client side

QuorrinESXPCProxy::QuorrinESXPCProxy(std::shared_ptr<xpc::Connection> connection, FailureHandler onFailure,
                                     Timeout timeout)
    : connection_(std::move(connection)), onFailure_(std::move(onFailure)), timeout_(timeout) {}

void QuorrinESXPCProxy::sendExpectingDictionary(std::string_view selector, PlistValue::Array arguments,
                                                DictionaryReply reply, FailureHandler onFailure, Timeout timeout) {
    if (!connection_) {
        if (onFailure) onFailure(Failure::connectionInvalid);
        return;
    }
    connection_->send(
        std::string(selector), std::move(arguments),
        [reply = std::move(reply), onFailure](PlistValue value) {
            if (auto* d = value.dictionary()) {
                if (reply) reply(std::move(*d));
            } else if (onFailure) {
                onFailure(Failure::invalidReply);
            }
        },
        [onFailure](xpc::CallError error) {
            if (onFailure) onFailure(failureOf(error));
        },
        timeout);
}

void QuorrinESXPCProxy::sendExpectingBoolean(std::string_view selector, PlistValue::Array arguments,
                                             BooleanReply reply, FailureHandler onFailure, Timeout timeout) {
    if (!connection_) {
        if (onFailure) onFailure(Failure::connectionInvalid);
        return;
    }
    connection_->send(
        std::string(selector), std::move(arguments),
        [reply = std::move(reply), onFailure](PlistValue value) {
            if (auto b = value.boolean()) {
                if (reply) reply(*b);
            } else if (onFailure) {
                onFailure(Failure::invalidReply);
            }
        },
        [onFailure](xpc::CallError error) {
            if (onFailure) onFailure(failureOf(error));
        },
        timeout);
}

void QuorrinESXPCProxy::setWatchedPaths(PlistValue::Array paths, BooleanReply reply, FailureHandler onFailure,
                                        Timeout timeout) {
    PlistValue::Array arguments{PlistValue(std::move(paths))};
    sendExpectingBoolean(QuorrinESXPCSelector::setWatchedPaths, std::move(arguments), std::move(reply),
                         std::move(onFailure), timeout);
}

void QuorrinESXPCProxy::fileEventsAfter(std::int64_t after, DictionaryReply reply, FailureHandler onFailure,
                                        Timeout timeout) {
    sendExpectingDictionary(QuorrinESXPCSelector::fileEventsAfter, {PlistValue(after)}, std::move(reply),
                            std::move(onFailure), timeout);
}

void QuorrinESXPCProxy::setProtection(PlistValue::Dictionary rules, double validFor, BooleanReply reply,
                                      FailureHandler onFailure, Timeout timeout) {
    PlistValue::Array arguments{PlistValue(std::move(rules)), PlistValue(validFor)};
    sendExpectingBoolean(QuorrinESXPCSelector::setProtection, std::move(arguments), std::move(reply),
                         std::move(onFailure), timeout);
}

void QuorrinESXPCProxy::nextQuestionWithReply(DictionaryReply reply, FailureHandler onFailure, Timeout timeout) {
    sendExpectingDictionary(QuorrinESXPCSelector::nextQuestion, {}, std::move(reply), std::move(onFailure), timeout);
}

void QuorrinESXPCProxy::answerQuestion(std::int64_t question, std::string answer, BooleanReply reply,
                                       FailureHandler onFailure, Timeout timeout) {
    PlistValue::Array arguments{PlistValue(question), PlistValue(std::move(answer))};
    sendExpectingBoolean(QuorrinESXPCSelector::answerQuestion, std::move(arguments), std::move(reply),
                         std::move(onFailure), timeout);
}

void QuorrinESXPCProxy::setWatchedPaths(PlistValue::Array paths, BooleanReply reply) {
    setWatchedPaths(std::move(paths), std::move(reply), onFailure_, timeout_);
}

void QuorrinESXPCProxy::fileEventsAfter(std::int64_t after, DictionaryReply reply) {
    fileEventsAfter(after, std::move(reply), onFailure_, timeout_);
}

void QuorrinESXPCProxy::setProtection(PlistValue::Dictionary rules, double validFor, BooleanReply reply) {
    setProtection(std::move(rules), validFor, std::move(reply), onFailure_, timeout_);
}

void QuorrinESXPCProxy::nextQuestionWithReply(DictionaryReply reply) {
    nextQuestionWithReply(std::move(reply), onFailure_, timeout_);
}

void QuorrinESXPCProxy::answerQuestion(std::int64_t question, std::string answer, BooleanReply reply) {
    answerQuestion(question, std::move(answer), std::move(reply), onFailure_, timeout_);
}

}  // namespace quorrin

/*
 * Carries the extension's operations over an XPC connection, from both ends. On the client, a
 * short call of the proxy adds the default failure handler and time-out and goes to the longer
 * overload, which packs the arguments into an array and sends it through one of two senders,
 * chosen by reply type. On the server, handle picks the operation by selector, reads the array by
 * position and calls the service with a typed reply. The two ends have to agree on selector names,
 * argument order and reply type, so an operation has to change on both together.
 */
#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"

#include <algorithm>
#include <utility>

#include "Shared/Core/XPCAdapterSupport.hpp"
#include "Shared/EndpointSecurity/ESWire.hpp"

namespace quorrin {

std::string QuorrinESXPC::extensionRequirement() {
    return XPCSecurity::requirement(extensionIdentifier, XPCSecurity::teamID);
}

// A service that does not override this still answers, so the caller is not left waiting; an empty
// dictionary means no tool.
void QuorrinESXPCProtocol::toolOfProcess(std::int64_t, std::int64_t, DictionaryReply reply) {
    reply(PlistValue::Dictionary{});
}

void QuorrinESXPCProtocol::holdQuestion(std::int64_t, DictionaryReply reply) { reply(PlistValue::Dictionary{}); }

// ---------------------------------------------------------------------------------------
// Events reply

PlistValue::Dictionary ESEventsReply::dictionary() const {
    PlistValue::Array list;
    list.reserve(events.size());
    for (const auto& e : events) list.emplace_back(e.dictionary());
    PlistValue::Dictionary reply{{"events", PlistValue(std::move(list))}, {"last", PlistValue(last)}};
    // A key at its default is left out, and from() puts the same default back, so lost 0 and an
    // empty instance survive the round trip.
    if (lost > 0) reply["lost"] = PlistValue(lost);
    if (!instance.empty()) reply["instance"] = PlistValue(instance);
    return reply;
}

std::optional<ESEventsReply> ESEventsReply::from(const PlistValue& reply) {
    auto last = eswire::int64For(reply, "last");
    if (!last) return std::nullopt;
    ESEventsReply out;
    out.last = *last;
    out.lost = std::max<std::int64_t>(0, eswire::int64For(reply, "lost").value_or(0));
    if (auto instance = reply.stringFor("instance")) out.instance = *instance;
    // A missing list, or an entry that does not read, costs only those events: of three entries
    // with one unreadable, two are kept in order and `last` still stands as sent.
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

using xpcadapter::booleanReply;
using xpcadapter::dictionaryReply;

// Has to name each operation whose reply is a boolean, because a refusal takes its type from here.
// One left out would be refused with a dictionary, which the proxy reports as a failure instead of
// passing false to the caller.
bool repliesBoolean(std::string_view selector) {
    namespace S = QuorrinESXPCSelector;
    return selector == S::setWatchedPaths || selector == S::setProtection || selector == S::answerQuestion;
}

}  // namespace

QuorrinESXPCExportedObject::QuorrinESXPCExportedObject(std::shared_ptr<QuorrinESXPCProtocol> service)
    : service_(std::move(service)) {}

void QuorrinESXPCExportedObject::handle(const std::string& selector, const PlistValue::Array& arguments,
                                        xpc::Reply reply) {
    namespace S = QuorrinESXPCSelector;
    // Holds `reply` by reference, so it may run only before `reply` is moved. Each branch below
    // therefore ends its checks first and hands `reply` to an adapter last.
    auto refuse = [&] {
        reply(repliesBoolean(selector) ? PlistValue(false) : PlistValue(PlistValue::Dictionary{}));
    };
    if (!service_) return refuse();

    if (selector == S::setWatchedPaths) {
        // The count is tested before the index, so a short array is not read past its end; a null
        // pointer then leads to the refusal. Elements are not checked here and reach the service
        // as they came.
        const PlistValue::Array* paths = arguments.size() == 1 ? arguments[0].array() : nullptr;
        if (!paths) return refuse();
        service_->setWatchedPaths(*paths, booleanReply(std::move(reply)));
    } else if (selector == S::fileEventsAfter) {
        auto after = arguments.size() == 1 ? eswire::int64(arguments[0]) : std::nullopt;
        if (!after) return refuse();
        service_->fileEventsAfter(*after, dictionaryReply(std::move(reply)));
    } else if (selector == S::setProtection) {
        // `rules` points into `arguments`, but the service takes its dictionary by value and so
        // gets a copy it can keep after this call.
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
    } else if (selector == S::toolOfProcess) {
        // Position alone tells the two numbers apart: [501, 7] is pid 501 at version 7, and the
        // same numbers swapped would pass these checks too.
        auto pid = arguments.size() == 2 ? eswire::int64(arguments[0]) : std::nullopt;
        auto version = arguments.size() == 2 ? eswire::int64(arguments[1]) : std::nullopt;
        if (!pid || !version) return refuse();
        service_->toolOfProcess(*pid, *version, dictionaryReply(std::move(reply)));
    } else if (selector == S::holdQuestion) {
        auto question = arguments.size() == 1 ? eswire::int64(arguments[0]) : std::nullopt;
        if (!question) return refuse();
        service_->holdQuestion(*question, dictionaryReply(std::move(reply)));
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
    xpcadapter::sendExpectingDictionary(connection_, selector, std::move(arguments), std::move(reply),
                                        std::move(onFailure), timeout);
}

// Must be used for exactly the operations that repliesBoolean names; with the other sender, a good
// answer would have the wrong type and end in the failure handler.
void QuorrinESXPCProxy::sendExpectingBoolean(std::string_view selector, PlistValue::Array arguments,
                                             BooleanReply reply, FailureHandler onFailure, Timeout timeout) {
    xpcadapter::sendExpectingBoolean(connection_, selector, std::move(arguments), std::move(reply),
                                     std::move(onFailure), timeout);
}

void QuorrinESXPCProxy::setWatchedPaths(PlistValue::Array paths, BooleanReply reply, FailureHandler onFailure,
                                        Timeout timeout) {
    // The folders travel as one argument that is itself an array: two folders give [[a, b]], a
    // count of 1, which is what handle asks for.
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
    // The argument array has to be empty, as handle refuses this selector with anything in it.
    sendExpectingDictionary(QuorrinESXPCSelector::nextQuestion, {}, std::move(reply), std::move(onFailure), timeout);
}

void QuorrinESXPCProxy::answerQuestion(std::int64_t question, std::string answer, BooleanReply reply,
                                       FailureHandler onFailure, Timeout timeout) {
    PlistValue::Array arguments{PlistValue(question), PlistValue(std::move(answer))};
    sendExpectingBoolean(QuorrinESXPCSelector::answerQuestion, std::move(arguments), std::move(reply),
                         std::move(onFailure), timeout);
}

void QuorrinESXPCProxy::toolOfProcess(std::int64_t pid, std::int64_t version, DictionaryReply reply,
                                      FailureHandler onFailure, Timeout timeout) {
    sendExpectingDictionary(QuorrinESXPCSelector::toolOfProcess, {PlistValue(pid), PlistValue(version)},
                            std::move(reply), std::move(onFailure), timeout);
}

void QuorrinESXPCProxy::holdQuestion(std::int64_t question, DictionaryReply reply, FailureHandler onFailure,
                                     Timeout timeout) {
    sendExpectingDictionary(QuorrinESXPCSelector::holdQuestion, {PlistValue(question)}, std::move(reply),
                            std::move(onFailure), timeout);
}

// The two added arguments select the longer overload, so this does not call itself. The members
// are copied into its by-value parameters and stay set for the next call; the other short forms
// below work the same way.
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

void QuorrinESXPCProxy::toolOfProcess(std::int64_t pid, std::int64_t version, DictionaryReply reply) {
    toolOfProcess(pid, version, std::move(reply), onFailure_, timeout_);
}

// An extension that does not know the selector answers with an empty dictionary from handle's last
// branch, so `reply` runs as for a question that is no longer open, and onFailure_ does not.
void QuorrinESXPCProxy::holdQuestion(std::int64_t question, DictionaryReply reply) {
    holdQuestion(question, std::move(reply), onFailure_, timeout_);
}

}  // namespace quorrin

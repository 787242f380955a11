#pragma once
// Pieces shared by the typed XPC interfaces: the server adapter's replies, which may be sent
// only once, and the client proxy's sending, which checks the reply's type and turns a
// transport error into the proxy's own failure.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/PlistValue.hpp"
#include "platform/xpc/XPC.hpp"

namespace quorrin::xpcadapter {

using DictionaryReply = std::function<void(PlistValue::Dictionary)>;
using BooleanReply = std::function<void(bool)>;
using Timeout = std::optional<std::chrono::duration<double>>;

// Passes the first reply on and drops any later one; each call says whether its reply was
// delivered (a dropped one was not).
xpc::Reply once(xpc::Reply reply);
// A typed reply that answers `reply` once.
DictionaryReply dictionaryReply(xpc::Reply reply);
BooleanReply booleanReply(xpc::Reply reply);

// The proxy failure for a transport error. `Failure` is a proxy's enum: the CallError cases
// under the same names, plus invalidReply.
template <typename Failure>
Failure failureOf(xpc::CallError error) {
    switch (error) {
        case xpc::CallError::connectionInvalid: return Failure::connectionInvalid;
        case xpc::CallError::connectionInterrupted: return Failure::connectionInterrupted;
        case xpc::CallError::timedOut: return Failure::timedOut;
        case xpc::CallError::peerRefused: return Failure::peerRefused;
        case xpc::CallError::invalidMessage: return Failure::invalidMessage;
    }
    return Failure::connectionInvalid;
}

// Sends one call. `deliver` hands the reply on and says whether it had the expected type;
// exactly one of `deliver` (when it accepts) and `onFailure` runs. Without a connection the
// call fails at once with connectionInvalid.
template <typename Failure>
void send(const std::shared_ptr<xpc::Connection>& connection, std::string_view selector,
          PlistValue::Array arguments, std::function<bool(PlistValue&)> deliver,
          std::function<void(Failure)> onFailure, Timeout timeout) {
    if (!connection) {
        if (onFailure) onFailure(Failure::connectionInvalid);
        return;
    }
    connection->send(
        std::string(selector), std::move(arguments),
        [deliver = std::move(deliver), onFailure](PlistValue value) {
            if (!deliver(value) && onFailure) onFailure(Failure::invalidReply);
        },
        [onFailure](xpc::CallError error) {
            if (onFailure) onFailure(failureOf<Failure>(error));
        },
        timeout);
}

template <typename Failure>
void sendExpectingDictionary(const std::shared_ptr<xpc::Connection>& connection, std::string_view selector,
                             PlistValue::Array arguments, DictionaryReply reply,
                             std::function<void(Failure)> onFailure, Timeout timeout) {
    send<Failure>(
        connection, selector, std::move(arguments),
        [reply = std::move(reply)](PlistValue& value) {
            auto* d = value.dictionary();
            if (!d) return false;
            if (reply) reply(std::move(*d));
            return true;
        },
        std::move(onFailure), timeout);
}

template <typename Failure>
void sendExpectingBoolean(const std::shared_ptr<xpc::Connection>& connection, std::string_view selector,
                          PlistValue::Array arguments, BooleanReply reply, std::function<void(Failure)> onFailure,
                          Timeout timeout) {
    send<Failure>(
        connection, selector, std::move(arguments),
        [reply = std::move(reply)](PlistValue& value) {
            auto b = value.boolean();
            if (!b) return false;
            if (reply) reply(*b);
            return true;
        },
        std::move(onFailure), timeout);
}

}  // namespace quorrin::xpcadapter

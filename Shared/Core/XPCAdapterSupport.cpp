/*
 * Wraps an untyped reply so that it is sent at most once, and builds the dictionary and boolean
 * replies on top of that.
 */
#include "Shared/Core/XPCAdapterSupport.hpp"

#include <atomic>

namespace quorrin::xpcadapter {

xpc::Reply once(xpc::Reply reply) {
    // The flag is shared because copies of the returned function must count as one reply.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [reply = std::move(reply), done](PlistValue value) {
        // The atomic exchange lets one caller through even when threads race. The flag stays set
        // if that delivery fails, so there is no second try.
        return !done->exchange(true) && reply(std::move(value));
    };
}

DictionaryReply dictionaryReply(xpc::Reply reply) {
    return [reply = once(std::move(reply))](PlistValue::Dictionary d) { reply(PlistValue(std::move(d))); };
}

BooleanReply booleanReply(xpc::Reply reply) {
    return [reply = once(std::move(reply))](bool b) { reply(PlistValue(b)); };
}

}  // namespace quorrin::xpcadapter

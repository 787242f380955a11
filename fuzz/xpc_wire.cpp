// Frames a peer sends on a service socket: the message body and a bare value.
#include <span>

#include "FuzzInput.hpp"
#include "platform/xpc/XPCWire.hpp"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    if (auto message = xpc::wire::decodeMessage(bytes); message && message->kind != xpc::wire::MessageKind::error) {
        // A decoded value goes back on the wire (a reply echoes what it was given).
        (void)xpc::wire::encodeValue(message->value);
    }
    (void)xpc::wire::decodeValue(bytes);
    return 0;
}

// Frames a peer sends on a service socket: the message body and a bare value. The body goes
// through the tests' reference reader and the flat decoder a connection uses, read whole and
// in pieces as a large frame arrives. They must agree.
#include <cstdlib>
#include <span>
#include <vector>

#include "FuzzInput.hpp"
#include "platform/xpc/XPCWire.hpp"
#include "tests/support/WireReference.hpp"

using namespace quorrin;
namespace wire = quorrin::xpc::wire;

namespace {

// The body fed in pieces of `piece` bytes.
bool decodesInPieces(std::span<const std::uint8_t> bytes, std::size_t piece, wire::DecodedMessage& m) {
    wire::BodyDecoder decoder(m, bytes.size());
    auto& storage = decoder.storage();
    storage.clear();
    for (std::size_t got = 0; got < bytes.size();) {
        const std::size_t n = std::min(piece, bytes.size() - got);
        storage.insert(storage.end(), bytes.begin() + got, bytes.begin() + got + n);
        got += n;
        if (!decoder.advance(got)) return false;
    }
    return decoder.finish().has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    auto message = wire::reference::decodeMessage(bytes);
    if (message && message->kind != wire::MessageKind::error) {
        // A decoded value goes back on the wire (a reply echoes what it was given).
        (void)wire::encodeValue(message->value);
    }
    auto flat = wire::DecodedMessage::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (flat.has_value() != message.has_value()) std::abort();
    // Compared as encoded again: a NaN is not equal to itself.
    const auto same = [&](const wire::DecodedMessage& m) { return wire::encodeValue(m.value().toValue()) == wire::encodeValue(message->value); };
    if (flat && flat->hasValue() && !same(*flat)) std::abort();
    wire::DecodedMessage pieces;
    const std::size_t piece = size ? 1 + data[size - 1] % 17 : 1;
    if (decodesInPieces(bytes, piece, pieces) != message.has_value()) std::abort();
    if (flat && flat->hasValue() && !same(pieces)) std::abort();
    (void)wire::reference::decodeValue(bytes);
    return 0;
}

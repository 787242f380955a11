#pragma once
// Wire form of the XPC stand-in. A frame is a 4-byte little-endian body length followed by
// the body; a body is one message: a request (call id, selector, argument array), a reply
// (call id, value) or an error (call id, code). Values use a compact tagged binary form of
// the nine property-list types. Decoding checks every length against the bytes that remain,
// caps the frame size and the nesting depth, and rejects anything malformed with a reason.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/PlistValue.hpp"

namespace quorrin::xpc::wire {

inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kMaxFrameSize = 64u * 1024u * 1024u;  // body bytes
inline constexpr int kMaxDepth = 64;                               // nested containers

enum class MessageKind : std::uint8_t { request = 1, reply = 2, error = 3 };

// Why a call ended with an error frame instead of a reply.
enum class ErrorCode : std::uint8_t {
    unhandled = 1,       // no exported object on the peer's side
    replyDropped = 2,    // the peer's handler let its reply go without calling it
    unencodable = 3,     // the peer's reply could not be put on the wire (size, depth)
    refused = 4,         // sent with call id 0 just before a server closes a connection it refused
    accepted = 5,        // sent with call id 0 once a server has checked its client and serves it;
                         // a client sends nothing before it
};

struct Message {
    MessageKind kind = MessageKind::request;
    std::uint64_t callId = 0;
    std::string selector;            // requests
    PlistValue value;                // requests: the argument array; replies: the value
    ErrorCode error = ErrorCode::unhandled;  // errors
};

// Whole frames (header included), ready for one write. Fail when the body would exceed
// kMaxFrameSize or a value nests deeper than kMaxDepth.
std::expected<std::string, std::string> encodeRequest(std::uint64_t callId, std::string_view selector,
                                                      const PlistValue::Array& arguments);
std::expected<std::string, std::string> encodeReply(std::uint64_t callId, const PlistValue& value);
std::string encodeError(std::uint64_t callId, ErrorCode code);
// The same, into a buffer that is reused from call to call (its old content is replaced).
std::expected<void, std::string> encodeRequest(std::string& frame, std::uint64_t callId, std::string_view selector,
                                               const PlistValue::Array& arguments);
std::expected<void, std::string> encodeReply(std::string& frame, std::uint64_t callId, const PlistValue& value);

// The body length announced by a frame header (no check).
std::uint32_t frameBodyLength(const std::uint8_t* header);

// Decodes one body (without its header); every byte must belong to the message.
std::expected<Message, std::string> decodeMessage(std::span<const std::uint8_t> body);

// A single value, for tests and tools.
std::expected<std::string, std::string> encodeValue(const PlistValue& value);
std::expected<PlistValue, std::string> decodeValue(std::span<const std::uint8_t> bytes);

}  // namespace quorrin::xpc::wire

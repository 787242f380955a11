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
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/PlistValue.hpp"

namespace quorrin::xpc::wire {

inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kMaxFrameSize = 64u * 1024u * 1024u;  // body bytes
inline constexpr int kMaxDepth = 64;                               // nested containers
// Values in one message. The largest real message (a snapshot) holds a few thousand; the cap
// keeps a frame of one-byte values from costing dozens of times its size once decoded.
inline constexpr std::size_t kMaxValues = 1u << 20;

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

// A message decoded without building values: the body is kept as received and every value is
// one node of a flat array (strings and data stay in the body). Every check is made on
// decoding; only a value that is read is turned into anything. Offsets fit in 32 bits because a
// body is at most kMaxFrameSize.
class DecodedMessage;
class BodyDecoder;

class ValueView {
public:
    using Type = PlistValue::Type;
    ValueView() = default;

    Type type() const;
    bool isDictionary() const { return type() == Type::dictionary; }
    bool isArray() const { return type() == Type::array; }
    bool isString() const { return type() == Type::string; }

    // Elements of an array or entries of a dictionary; 0 for anything else.
    std::size_t size() const;
    std::optional<std::string_view> string() const;
    std::optional<std::span<const std::uint8_t>> data() const;
    std::optional<bool> boolean() const;
    std::optional<double> real() const;
    std::optional<PlistDate> date() const;
    std::optional<std::int64_t> int64() const;
    std::optional<std::uint64_t> uint64() const;
    std::optional<double> number() const;  // a real or an integer

    // Dictionary entry; nothing when this is not a dictionary or the key is absent.
    std::optional<ValueView> find(std::string_view key) const;

    // Children of an array or a dictionary, in order; `key()` of a dictionary's child is its key.
    class Iterator {
    public:
        ValueView operator*() const { return {message_, index_}; }
        Iterator& operator++();
        bool operator==(const Iterator&) const = default;
    private:
        friend class ValueView;
        Iterator(const DecodedMessage* m, std::uint32_t i) : message_(m), index_(i) {}
        const DecodedMessage* message_ = nullptr;
        std::uint32_t index_ = 0;
    };
    Iterator begin() const;
    Iterator end() const;
    std::string_view key() const;

    // The value built in full.
    PlistValue toValue() const;
    // The value's own bytes on the wire, as encodeValue writes them.
    std::span<const std::uint8_t> encoded() const;

private:
    friend class DecodedMessage;
    ValueView(const DecodedMessage* m, std::uint32_t i) : message_(m), index_(i) {}
    const DecodedMessage* message_ = nullptr;
    std::uint32_t index_ = 0;
};

class DecodedMessage {
public:
    // 32 bytes: a snapshot holds a node for every six bytes or so of its body.
    struct Node {
        std::uint32_t begin = 0;       // the value's tag byte in the body
        std::uint32_t byteEnd = 0;     // one past its last byte (strings and data end with their bytes)
        std::uint32_t subtreeEnd = 0;  // the node after this value and everything inside it
        std::uint32_t keyOffset = 0;   // dictionary entries: the key's bytes
        std::uint32_t keyLength = 0;
        PlistValue::Type type = PlistValue::Type::dictionary;
        union {
            std::int64_t i;
            std::uint64_t u;
            double d;
            bool b;
            std::uint32_t count;  // containers: children; strings and data: byte length
        } number{};
        std::uint32_t count() const { return number.count; }
        std::uint32_t payload() const { return byteEnd - number.count; }  // strings and data
    };

    MessageKind kind = MessageKind::request;
    std::uint64_t callId = 0;
    ErrorCode error = ErrorCode::unhandled;

    std::string_view selector() const;
    // Requests: the argument array; replies: the value. Invalid for errors.
    ValueView value() const { return {this, 0}; }
    bool hasValue() const { return !nodes_.empty(); }

    // Takes the body (without its header); every byte must belong to the message.
    static std::expected<DecodedMessage, std::string> decode(std::vector<std::uint8_t> body);
    // Decodes one body into a message object that is reused from call to call.
    static std::expected<void, std::string> decodeInto(DecodedMessage& message, std::vector<std::uint8_t> body);
    // The same with the body's bytes copied into the message's own storage (no allocation
    // once the message has held a body that large).
    static std::expected<void, std::string> decodeInto(DecodedMessage& message, std::span<const std::uint8_t> body);
    // Bytes the message holds on to (its body and its nodes), for pools that bound them.
    std::size_t capacityBytes() const { return body_.capacity() + nodes_.capacity() * sizeof(Node); }

    const std::vector<std::uint8_t>& body() const { return body_; }
    const Node& node(std::uint32_t i) const { return nodes_[i]; }

private:
    friend class ValueView;
    friend class BodyDecoder;
    static std::expected<void, std::string> decodeHeld(DecodedMessage& message);
    std::vector<std::uint8_t> body_;
    std::vector<Node> nodes_;
    std::uint32_t selectorOffset_ = 0, selectorLength_ = 0;
};

// Decodes one body into a message while the body's bytes are still arriving (a large frame is
// read in many pieces): each step reads as far as the bytes received allow, and the last one
// once they are all there. decodeInto is the same in one step. Every check is made, each as
// soon as the bytes it needs are there; lengths are checked against the end of the frame, not
// against the bytes received so far. Nothing is allocated but the message's nodes (and, for a
// dictionary whose keys came out of order, a sorted copy of its keys).
class BodyDecoder {
public:
    // The bytes go into storage() (the message's body, reused), in order, from its start; the
    // caller grows it as they come. `length` is the whole body's.
    BodyDecoder(DecodedMessage& message, std::size_t length);
    std::vector<std::uint8_t>& storage() { return message_.body_; }
    // Reads what the first `received` bytes of storage() allow (bytes read before may have
    // moved with the storage: only offsets are kept). An error is final.
    std::expected<void, std::string> advance(std::size_t received);
    // Once all `length` bytes were given to advance(): the message is whole, or the error.
    std::expected<void, std::string> finish();

private:
    struct Level {
        std::uint32_t node = 0;  // the container
        std::uint32_t left = 0;  // children still to read
        std::uint32_t previousKeyOffset = 0, previousKeyLength = 0;  // dictionaries: the last key
        bool dictionary = false, sorted = true;
    };
    enum class Step { read, more, failed };
    Step header();
    Step entries();
    Step fail(std::string why);
    bool distinctKeys(std::uint32_t dictionary) const;
    void makeRoom(std::size_t nodes);

    DecodedMessage& message_;
    std::size_t length_;
    std::size_t position_ = 0;  // the next byte to read
    std::size_t received_ = 0;
    bool headerRead_ = false, rootRead_ = false;
    std::string error_;
    Level levels_[kMaxDepth];
    int depth_ = 0;  // containers open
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
// A reply carrying a received value as it came (its bytes are copied, nothing is rebuilt).
std::expected<void, std::string> encodeReply(std::string& frame, std::uint64_t callId, const ValueView& value);
// The head of a reply whose value is `valueBytes` bytes already encoded (a received value):
// the frame is this head followed by those bytes, so they can be written without a copy.
std::expected<void, std::string> encodeReplyHead(std::string& head, std::uint64_t callId, std::size_t valueBytes);

// The body length announced by a frame header (no check).
std::uint32_t frameBodyLength(const std::uint8_t* header);

// A single value, for tests and tools.
std::expected<std::string, std::string> encodeValue(const PlistValue& value);

}  // namespace quorrin::xpc::wire

/*
 * Parses a whole message body, or one value alone, by recursive descent into owned PlistValue
 * trees. decodeMessage and decodeValue each check the size limit, put a fresh Reader over the
 * bytes and start the value parser at depth 0. Reader moves one position forward through the span,
 * and its parsing methods return false on failure. By then the position and the output may be
 * partly changed, so callers must stop at once and take the reason from error().
 */
#pragma once
// A second reader of the connections' wire form, for the tests and the fuzzer only: it builds
// values straight from a whole body, recursively, with checks of its own. What the connections'
// flat decoder accepts, refuses and reads is compared with it.
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/xpc/XPCWire.hpp"

namespace quorrin::xpc::wire::reference {

// Fields that the decoded kind does not use keep their defaults, so read kind first.
struct Message {
    MessageKind kind = MessageKind::request;
    std::uint64_t callId = 0;
    std::string selector;                    // requests
    PlistValue value;                        // requests: the argument array; replies: the value
    ErrorCode error = ErrorCode::unhandled;  // errors
};

class Reader {
public:
    // The span is only borrowed, so the bytes must outlive the Reader; strings and data read from
    // it are copies.
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    const std::string& error() const { return error_; }
    bool atEnd() const { return pos_ == bytes_.size(); }
    // Cannot wrap, because pos_ moves only after a check that enough bytes remain.
    std::size_t left() const { return bytes_.size() - pos_; }
    bool next(std::uint8_t& b) {
        if (atEnd()) return fail("truncated");
        b = bytes_[pos_++];
        return true;
    }
    bool peekIs(std::uint8_t b) const { return !atEnd() && bytes_[pos_] == b; }

    // Seven bits a byte, lowest group first, the high bit meaning more follow: AC 02 gives 0x2C +
    // (2 << 7) = 300. Padded forms such as 80 00 for 0 are accepted.
    bool varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t b = 0;
            if (!next(b)) return fail("truncated varint");
            // The tenth byte has room for bit 63 alone, so anything above 1, a continuation bit
            // included, is refused.
            if (shift == 63 && b > 1) return fail("varint overflow");
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return fail("varint overflow");
    }
    // A length-prefixed run of bytes that must lie within the body.
    bool run(std::string& out) {
        std::uint64_t n = 0;
        if (!varint(n)) return false;
        // Compared with what is left, not as pos_ + n, which a huge n could overflow; it also
        // bounds the copy below.
        if (n > left()) return fail("length beyond the end of the frame");
        out.assign(reinterpret_cast<const char*>(bytes_.data()) + pos_, n);
        pos_ += n;
        return true;
    }

    // `depth` counts the containers around this value. A container is refused at kMaxDepth, though
    // a scalar may still sit there.
    bool value(PlistValue& out, int depth) {
        if (++values_ > kMaxValues) return fail("too many values");
        std::uint8_t tag = 0;
        if (!next(tag)) return false;
        std::uint64_t n = 0;
        std::string text;
        switch (tag) {
        case 1: {  // dictionary
            if (depth >= kMaxDepth) return fail("nesting too deep");
            if (!varint(n)) return false;
            if (n > left()) return fail("length beyond the end of the frame");
            // An entry takes at least two bytes, a key length and a value tag. With 9 bytes left,
            // a count of 5 fails here, while 10 already failed above.
            if (n > left() / 2) return fail("dictionary count beyond the end of the frame");
            std::vector<PlistValue::Dictionary::value_type> entries;
            for (std::uint64_t i = 0; i < n; ++i) {
                auto& [key, e] = entries.emplace_back();
                if (!run(key) || !value(e, depth + 1)) return false;
            }
            auto d = PlistValue::Dictionary::fromEntries(std::move(entries));
            // Relies on fromEntries keeping one entry per key, so a repeated key shows as a
            // smaller size.
            if (d.size() != n) return fail("duplicate dictionary key");
            out = std::move(d);
            return true;
        }
        case 2: {  // array
            if (depth >= kMaxDepth) return fail("nesting too deep");
            if (!varint(n)) return false;
            // One byte per element is the least possible, so a larger count is refused before any
            // element is built.
            if (n > left()) return fail("length beyond the end of the frame");
            PlistValue::Array a;
            for (std::uint64_t i = 0; i < n; ++i)
                if (!value(a.emplace_back(), depth + 1)) return false;
            out = std::move(a);
            return true;
        }
        case 3:  // string
            if (!run(text)) return false;
            out = std::move(text);
            return true;
        case 9:  // data
            if (!run(text)) return false;
            out = PlistValue::Data(text.begin(), text.end());
            return true;
        case 4:  // zigzag integer
            if (!varint(n)) return false;
            // The low bit carries the sign: 4 gives 2 ^ 0 = 2, and 3 gives 1 ^ -1 = -2.
            out = static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
            return true;
        case 5:  // unsigned integer
            if (!varint(n)) return false;
            out = n;
            return true;
        case 6:    // real
        case 10: {  // date
            if (left() < 8) return fail("truncated number");
            double d = 0;
            // Copied because pos_ may not be aligned for a double.
            std::memcpy(&d, bytes_.data() + pos_, 8);  // little-endian hosts only, as the tests run
            pos_ += 8;
            out = tag == 6 ? PlistValue(d) : PlistValue(PlistDate{d});
            return true;
        }
        case 7: out = false; return true;
        case 8: out = true; return true;
        default: return fail("unknown value tag " + std::to_string(tag));
        }
    }

private:
    // The first reason stays, so callers adding their own while unwinding do not hide it.
    bool fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    // Never reset, so kMaxValues limits the whole tree, not each container; dictionary keys are
    // not counted.
    std::size_t values_ = 0;
    std::string error_;
};

// One body (without its header); every byte must belong to the message.
inline std::expected<Message, std::string> decodeMessage(std::span<const std::uint8_t> body) {
    if (body.size() > kMaxFrameSize) return std::unexpected("frame too large");
    Reader r(body);
    Message m;
    std::uint8_t kind = 0, code = 0;
    if (!r.next(kind) || !r.varint(m.callId)) return std::unexpected(r.error());
    switch (kind) {
    case 1:
        m.kind = MessageKind::request;
        if (!r.run(m.selector)) return std::unexpected(r.error());
        // Only peeks, since value() must read the tag itself. A body ending after the selector
        // gets this error too.
        if (!r.peekIs(2)) return std::unexpected("request arguments are not an array");
        if (!r.value(m.value, 0)) return std::unexpected(r.error());
        break;
    case 2:
        m.kind = MessageKind::reply;
        if (!r.value(m.value, 0)) return std::unexpected(r.error());
        break;
    case 3:
        m.kind = MessageKind::error;
        if (!r.next(code)) return std::unexpected(r.error());
        // Checked before the cast, so no number outside 1 to 5 becomes an ErrorCode.
        if (code < 1 || code > 5) return std::unexpected("unknown error code");
        m.error = static_cast<ErrorCode>(code);
        break;
    default: return std::unexpected("unknown message kind " + std::to_string(kind));
    }
    // For example, 03 07 02 is error code 2 for call 7, and a fourth byte would be refused here.
    if (!r.atEnd()) return std::unexpected("trailing bytes after the message");
    return m;
}

// One value alone, as encodeValue writes it.
inline std::expected<PlistValue, std::string> decodeValue(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxFrameSize) return std::unexpected("value too large");
    Reader r(bytes);
    PlistValue v;
    if (!r.value(v, 0)) return std::unexpected(r.error());
    if (!r.atEnd()) return std::unexpected("trailing bytes after the value");
    return v;
}

}  // namespace quorrin::xpc::wire::reference

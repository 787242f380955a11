#include "platform/xpc/XPCWire.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace quorrin::xpc::wire {

namespace {

// Value tags. Booleans carry their value in the tag.
enum Tag : std::uint8_t {
    tagDictionary = 1,
    tagArray = 2,
    tagString = 3,
    tagInteger = 4,          // zigzag varint
    tagUnsigned = 5,         // varint
    tagReal = 6,             // 8 bytes, IEEE 754, little-endian
    tagFalse = 7,
    tagTrue = 8,
    tagData = 9,
    tagDate = 10,            // 8 bytes: seconds since 1970 as a double
};

constexpr std::size_t varintSize(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

constexpr std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

constexpr std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Size of a value on the wire; nothing when it nests too deep.
bool valueSize(const PlistValue& v, int depth, std::size_t& size) {
    switch (v.type()) {
    case PlistValue::Type::dictionary: {
        if (depth >= kMaxDepth) return false;
        const auto& d = *v.dictionary();
        size += 1 + varintSize(d.size());
        for (const auto& [key, value] : d) {
            size += varintSize(key.size()) + key.size();
            if (!valueSize(value, depth + 1, size)) return false;
        }
        return true;
    }
    case PlistValue::Type::array: {
        if (depth >= kMaxDepth) return false;
        const auto& a = *v.array();
        size += 1 + varintSize(a.size());
        for (const auto& e : a)
            if (!valueSize(e, depth + 1, size)) return false;
        return true;
    }
    case PlistValue::Type::string: size += 1 + varintSize(v.string()->size()) + v.string()->size(); return true;
    case PlistValue::Type::integer: size += 1 + varintSize(zigzag(*v.int64())); return true;
    case PlistValue::Type::unsignedInteger: size += 1 + varintSize(*v.uint64()); return true;
    case PlistValue::Type::real:
    case PlistValue::Type::date: size += 9; return true;
    case PlistValue::Type::boolean: size += 1; return true;
    case PlistValue::Type::data: size += 1 + varintSize(v.data()->size()) + v.data()->size(); return true;
    }
    return false;
}

// Writes into a buffer sized beforehand by valueSize.
struct Writer {
    char* p;

    void byte(std::uint8_t b) { *p++ = static_cast<char>(b); }
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            *p++ = static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
            v >>= 7;
        }
        *p++ = static_cast<char>(v);
    }
    void bytes(const void* src, std::size_t n) {
        if (n) std::memcpy(p, src, n);
        p += n;
    }
    void fixed64(std::uint64_t v) {
        if constexpr (std::endian::native != std::endian::little) v = std::byteswap(v);
        bytes(&v, 8);
    }
    void real(double d) { fixed64(std::bit_cast<std::uint64_t>(d)); }

    void value(const PlistValue& v) {
        switch (v.type()) {
        case PlistValue::Type::dictionary: {
            const auto& d = *v.dictionary();
            byte(tagDictionary);
            varint(d.size());
            for (const auto& [key, e] : d) {
                varint(key.size());
                bytes(key.data(), key.size());
                value(e);
            }
            break;
        }
        case PlistValue::Type::array: {
            const auto& a = *v.array();
            byte(tagArray);
            varint(a.size());
            for (const auto& e : a) value(e);
            break;
        }
        case PlistValue::Type::string: {
            const auto& s = *v.string();
            byte(tagString);
            varint(s.size());
            bytes(s.data(), s.size());
            break;
        }
        case PlistValue::Type::integer: byte(tagInteger); varint(zigzag(*v.int64())); break;
        case PlistValue::Type::unsignedInteger: byte(tagUnsigned); varint(*v.uint64()); break;
        case PlistValue::Type::real: byte(tagReal); real(*v.real()); break;
        case PlistValue::Type::boolean: byte(*v.boolean() ? tagTrue : tagFalse); break;
        case PlistValue::Type::data: {
            const auto& d = *v.data();
            byte(tagData);
            varint(d.size());
            bytes(d.data(), d.size());
            break;
        }
        case PlistValue::Type::date: byte(tagDate); real(v.date()->secondsSince1970); break;
        }
    }
};


// Reads from a span; every read is checked against what remains.
struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    std::string error;

    std::size_t remaining() const { return static_cast<std::size_t>(end - p); }

    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    bool byte(std::uint8_t& b) {
        if (p == end) return fail("truncated");
        b = *p++;
        return true;
    }
    bool varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p == end) return fail("truncated varint");
            std::uint8_t b = *p++;
            if (shift == 63 && b > 1) return fail("varint overflow");
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return fail("varint overflow");
    }
    // A length that must fit in what remains.
    bool length(std::size_t& n) {
        std::uint64_t v;
        if (!varint(v)) return false;
        if (v > remaining()) return fail("length beyond the end of the frame");
        n = static_cast<std::size_t>(v);
        return true;
    }
    bool fixed64(std::uint64_t& v) {
        if (remaining() < 8) return fail("truncated number");
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native != std::endian::little) v = std::byteswap(v);
        p += 8;
        return true;
    }
    bool real(double& d) {
        std::uint64_t v;
        if (!fixed64(v)) return false;
        d = std::bit_cast<double>(v);
        return true;
    }

    bool value(PlistValue& out, int depth) {
        std::uint8_t tag;
        if (!byte(tag)) return false;
        switch (tag) {
        case tagDictionary: {
            if (depth >= kMaxDepth) return fail("nesting too deep");
            std::size_t count;
            // Each entry takes at least two bytes (key length, value tag).
            if (!length(count)) return false;
            if (count > remaining() / 2) return fail("dictionary count beyond the end of the frame");
            out = PlistValue(PlistValue::Dictionary{});
            auto& d = *out.dictionary();
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t keyLength;
                if (!length(keyLength)) return false;
                std::string_view key(reinterpret_cast<const char*>(p), keyLength);
                p += keyLength;
                // Keys come sorted from our own writer, so the end is the right hint; any
                // order is still read, and a repeated key is refused.
                const std::size_t before = d.size();
                auto it = d.emplace_hint(d.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                         std::forward_as_tuple());
                if (d.size() == before) return fail("duplicate dictionary key");
                if (!value(it->second, depth + 1)) return false;
            }
            return true;
        }
        case tagArray: {
            if (depth >= kMaxDepth) return fail("nesting too deep");
            std::size_t count;
            if (!length(count)) return false;  // each element takes at least one byte
            out = PlistValue(PlistValue::Array{});
            auto& a = *out.array();
            a.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                a.emplace_back();
                if (!value(a.back(), depth + 1)) return false;
            }
            return true;
        }
        case tagString: {
            std::size_t n;
            if (!length(n)) return false;
            out = PlistValue(std::string(reinterpret_cast<const char*>(p), n));
            p += n;
            return true;
        }
        case tagInteger: {
            std::uint64_t v;
            if (!varint(v)) return false;
            out = PlistValue(unzigzag(v));
            return true;
        }
        case tagUnsigned: {
            std::uint64_t v;
            if (!varint(v)) return false;
            out = PlistValue(v);
            return true;
        }
        case tagReal: {
            double d;
            if (!real(d)) return false;
            out = PlistValue(d);
            return true;
        }
        case tagFalse: out = PlistValue(false); return true;
        case tagTrue: out = PlistValue(true); return true;
        case tagData: {
            std::size_t n;
            if (!length(n)) return false;
            out = PlistValue(PlistValue::Data(p, p + n));
            p += n;
            return true;
        }
        case tagDate: {
            double d;
            if (!real(d)) return false;
            out = PlistValue(PlistDate{d});
            return true;
        }
        default: return fail("unknown value tag " + std::to_string(tag));
        }
    }
};

// A whole frame: header, kind and call id, then `extra` bytes that `fill` writes. The
// buffer is not zeroed first: every byte is written.
template <typename Fill>
void makeFrame(std::string& frame, MessageKind kind, std::uint64_t callId, std::size_t extra, Fill&& fill) {
    const std::size_t body = 1 + varintSize(callId) + extra;
    const std::size_t total = kFrameHeaderSize + body;
    // The length is the one asked for, not the callback's argument: libstdc++ 12 passes the
    // grown capacity there.
    frame.resize_and_overwrite(total, [&](char* buffer, std::size_t) {
        auto n = static_cast<std::uint32_t>(body);
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        Writer w{buffer + kFrameHeaderSize};
        w.byte(static_cast<std::uint8_t>(kind));
        w.varint(callId);
        fill(w);
        return total;
    });
}

}  // namespace

std::expected<void, std::string> encodeRequest(std::string& frame, std::uint64_t callId, std::string_view selector,
                                               const PlistValue::Array& arguments) {
    std::size_t size = varintSize(selector.size()) + selector.size() + 1 + varintSize(arguments.size());
    for (const auto& a : arguments)
        if (!valueSize(a, 1, size)) return std::unexpected("arguments nest too deep");
    if (size + 1 + varintSize(callId) > kMaxFrameSize) return std::unexpected("message too large");
    makeFrame(frame, MessageKind::request, callId, size, [&](Writer& w) {
        w.varint(selector.size());
        w.bytes(selector.data(), selector.size());
        w.byte(tagArray);
        w.varint(arguments.size());
        for (const auto& a : arguments) w.value(a);
    });
    return {};
}

std::expected<void, std::string> encodeReply(std::string& frame, std::uint64_t callId, const PlistValue& value) {
    std::size_t size = 0;
    if (!valueSize(value, 0, size)) return std::unexpected("reply nests too deep");
    if (size + 1 + varintSize(callId) > kMaxFrameSize) return std::unexpected("message too large");
    makeFrame(frame, MessageKind::reply, callId, size, [&](Writer& w) { w.value(value); });
    return {};
}

std::expected<std::string, std::string> encodeRequest(std::uint64_t callId, std::string_view selector,
                                                      const PlistValue::Array& arguments) {
    std::string frame;
    if (auto ok = encodeRequest(frame, callId, selector, arguments); !ok) return std::unexpected(ok.error());
    return frame;
}

std::expected<std::string, std::string> encodeReply(std::uint64_t callId, const PlistValue& value) {
    std::string frame;
    if (auto ok = encodeReply(frame, callId, value); !ok) return std::unexpected(ok.error());
    return frame;
}

std::string encodeError(std::uint64_t callId, ErrorCode code) {
    std::string frame;
    makeFrame(frame, MessageKind::error, callId, 1, [&](Writer& w) { w.byte(static_cast<std::uint8_t>(code)); });
    return frame;
}

std::uint32_t frameBodyLength(const std::uint8_t* header) {
    return static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
           (static_cast<std::uint32_t>(header[2]) << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
}

std::expected<Message, std::string> decodeMessage(std::span<const std::uint8_t> body) {
    if (body.size() > kMaxFrameSize) return std::unexpected("frame too large");
    Reader r{body.data(), body.data() + body.size(), {}};
    Message m;
    std::uint8_t kind;
    if (!r.byte(kind) || !r.varint(m.callId)) return std::unexpected(r.error);
    switch (kind) {
    case static_cast<std::uint8_t>(MessageKind::request): {
        m.kind = MessageKind::request;
        std::size_t n;
        if (!r.length(n)) return std::unexpected(r.error);
        m.selector.assign(reinterpret_cast<const char*>(r.p), n);
        r.p += n;
        if (r.p == r.end || *r.p != tagArray) return std::unexpected("request arguments are not an array");
        if (!r.value(m.value, 0)) return std::unexpected(r.error);
        break;
    }
    case static_cast<std::uint8_t>(MessageKind::reply):
        m.kind = MessageKind::reply;
        if (!r.value(m.value, 0)) return std::unexpected(r.error);
        break;
    case static_cast<std::uint8_t>(MessageKind::error): {
        m.kind = MessageKind::error;
        std::uint8_t code;
        if (!r.byte(code)) return std::unexpected(r.error);
        if (code < 1 || code > 5) return std::unexpected("unknown error code");
        m.error = static_cast<ErrorCode>(code);
        break;
    }
    default: return std::unexpected("unknown message kind " + std::to_string(kind));
    }
    if (r.p != r.end) return std::unexpected("trailing bytes after the message");
    return m;
}

std::expected<std::string, std::string> encodeValue(const PlistValue& value) {
    std::size_t size = 0;
    if (!valueSize(value, 0, size)) return std::unexpected("value nests too deep");
    if (size > kMaxFrameSize) return std::unexpected("value too large");
    std::string out;
    out.resize_and_overwrite(size, [&](char* buffer, std::size_t) {
        Writer w{buffer};
        w.value(value);
        return size;
    });
    return out;
}

std::expected<PlistValue, std::string> decodeValue(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxFrameSize) return std::unexpected("value too large");
    Reader r{bytes.data(), bytes.data() + bytes.size(), {}};
    PlistValue v;
    if (!r.value(v, 0)) return std::unexpected(r.error);
    if (r.p != r.end) return std::unexpected("trailing bytes after the value");
    return v;
}

}  // namespace quorrin::xpc::wire

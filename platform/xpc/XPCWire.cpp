#include "platform/xpc/XPCWire.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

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

constexpr std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

constexpr std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Writes into a string that grows as it goes, in one pass over the value: no sizing walk
// first. The string's old capacity is reused and its bytes are never zeroed first (each
// one is written before the string is handed on). Writing stops when a value nests deeper
// than kMaxDepth or the bytes would pass `limit`.
class Writer {
public:
    Writer(std::string& out, std::size_t limit) : out_(out), limit_(limit) {
        const std::size_t initial = std::max<std::size_t>(out.capacity(), 256);
        out.resize_and_overwrite(initial, [initial](char*, std::size_t) { return initial; });
        begin_ = out.data();
        p_ = begin_;
        end_ = begin_ + out.size();
    }

    std::size_t written() const { return static_cast<std::size_t>(p_ - begin_); }
    char* at(std::size_t offset) { return begin_ + offset; }
    bool tooDeep() const { return tooDeep_; }
    bool fits() const { return !tooLarge_ && written() <= limit_; }
    // Ends the string after the last byte written.
    void finish() { out_.resize(written()); }

    bool reserve(std::size_t n) { return static_cast<std::size_t>(end_ - p_) >= n || grow(n); }
    [[gnu::noinline]] bool grow(std::size_t n) {
        // Room is asked for by upper bounds (a varint may take fewer bytes): the string may
        // pass the limit by a few bytes, and fits() tells at the end.
        const std::size_t used = written();
        const std::size_t cap = limit_ + kSlack;
        if (n > cap - std::min(cap, used)) {
            tooLarge_ = true;
            return false;
        }
        const std::size_t want = std::min(std::max(out_.size() * 2, used + n), cap);
        // The length is the one asked for, not the callback's argument: libstdc++ 12
        // passes the grown capacity there.
        out_.resize_and_overwrite(want, [want](char*, std::size_t) { return want; });
        begin_ = out_.data();
        p_ = begin_ + used;
        end_ = begin_ + out_.size();
        return true;
    }
    // The writes below follow a reserve() that made room for them.
    void byte(std::uint8_t b) { *p_++ = static_cast<char>(b); }
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            *p_++ = static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
            v >>= 7;
        }
        *p_++ = static_cast<char>(v);
    }
    [[gnu::always_inline]] void bytes(const void* src, std::size_t n) {
        // Most runs are keys and short texts: copied with two overlapping fixed-size moves
        // (no call), longer ones by memcpy.
        const auto* s = static_cast<const char*>(src);
        if (n >= 8 && n <= 16) {
            std::memcpy(p_, s, 8);
            std::memcpy(p_ + n - 8, s + n - 8, 8);
        } else if (n > 16 && n <= 32) {
            std::memcpy(p_, s, 16);
            std::memcpy(p_ + n - 16, s + n - 16, 16);
        } else if (n >= 4 && n < 8) {
            std::memcpy(p_, s, 4);
            std::memcpy(p_ + n - 4, s + n - 4, 4);
        } else if (n > 32) {
            std::memcpy(p_, s, n);
        } else {
            for (std::size_t i = 0; i < n; ++i) p_[i] = s[i];
        }
        p_ += n;
    }
    void real(double d) {
        auto v = std::bit_cast<std::uint64_t>(d);
        if constexpr (std::endian::native != std::endian::little) v = std::byteswap(v);
        bytes(&v, 8);
    }
    // A length-prefixed run of bytes.
    bool counted(std::string_view s) {
        if (!reserve(10 + s.size())) return false;
        varint(s.size());
        bytes(s.data(), s.size());
        return true;
    }

    // A tag and a length-prefixed run of bytes, with one check for room.
    bool counted(std::uint8_t tag, std::string_view s) {
        if (!reserve(11 + s.size())) return false;
        byte(tag);
        varint(s.size());
        bytes(s.data(), s.size());
        return true;
    }

    bool value(const PlistValue& v, int depth) {
        constexpr std::size_t kHead = 1 + 10;  // a tag and a varint
        return v.visit([&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, PlistValue::Dictionary>) {
                if (depth >= kMaxDepth) return tooDeep_ = true, false;
                if (!reserve(kHead)) return false;
                byte(tagDictionary);
                varint(x.size());
                for (const auto& [key, e] : x) {
                    // Most entries are a key and a text: one check for room for both.
                    if (const auto* text = e.string()) {
                        if (!reserve(21 + key.size() + text->size())) return false;
                        varint(key.size());
                        bytes(key.data(), key.size());
                        byte(tagString);
                        varint(text->size());
                        bytes(text->data(), text->size());
                    } else if (!counted(key) || !value(e, depth + 1)) {
                        return false;
                    }
                }
                return true;
            } else if constexpr (std::is_same_v<T, PlistValue::Array>) {
                if (depth >= kMaxDepth) return tooDeep_ = true, false;
                if (!reserve(kHead)) return false;
                byte(tagArray);
                varint(x.size());
                for (const auto& e : x)
                    if (!value(e, depth + 1)) return false;
                return true;
            } else if constexpr (std::is_same_v<T, std::string>) {
                return counted(tagString, x);
            } else if constexpr (std::is_same_v<T, PlistValue::Data>) {
                return counted(tagData, std::string_view(reinterpret_cast<const char*>(x.data()), x.size()));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                if (!reserve(kHead)) return false;
                byte(tagInteger);
                varint(zigzag(x));
                return true;
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                if (!reserve(kHead)) return false;
                byte(tagUnsigned);
                varint(x);
                return true;
            } else if constexpr (std::is_same_v<T, double>) {
                if (!reserve(9)) return false;
                byte(tagReal);
                real(x);
                return true;
            } else if constexpr (std::is_same_v<T, PlistDate>) {
                if (!reserve(9)) return false;
                byte(tagDate);
                real(x.secondsSince1970);
                return true;
            } else {
                static_assert(std::is_same_v<T, bool>);
                if (!reserve(1)) return false;
                byte(x ? tagTrue : tagFalse);
                return true;
            }
        });
    }

private:
    static constexpr std::size_t kSlack = 32;
    std::string& out_;
    std::size_t limit_;
    char* begin_;
    char* p_;
    char* end_;
    bool tooDeep_ = false, tooLarge_ = false;
};

// Reads within the bytes received so far of a frame whose end is known. Every length is
// checked against the end of the frame. A read that needs bytes not yet received answers
// `more` (they may still come), and `bad` with a reason when the frame ends before them.
enum class Got { ok, more, bad };

[[gnu::noinline]] Got setError(std::string* error, std::string why) {
    if (error->empty()) *error = std::move(why);
    return Got::bad;
}

// Its members are all inlined, so that a cursor lives in registers.
struct Cursor {
    const std::uint8_t* base;
    std::size_t pos;       // the next byte
    std::size_t received;  // bytes there
    std::size_t end;       // the end of the frame
    std::string* error;

    Got bad(std::string why) { return setError(error, std::move(why)); }
    // `n` bytes that are not there yet.
    Got need(std::size_t n, const char* why) { return end - pos < n ? bad(why) : Got::more; }

    [[gnu::always_inline]] Got byte(std::uint8_t& b) {
        if (pos < received) {
            b = base[pos++];
            return Got::ok;
        }
        return need(1, "truncated");
    }
    [[gnu::always_inline]] Got varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos >= received) return need(1, "truncated varint");
            const std::uint8_t b = base[pos++];
            if (shift == 63 && b > 1) return bad("varint overflow");
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return Got::ok;
        }
        return bad("varint overflow");
    }
    // A length that must fit in what remains of the frame. Most take one byte.
    [[gnu::always_inline]] Got length(std::size_t& n) {
        if (pos < received && base[pos] < 0x80 && base[pos] < end - pos) {  // fits after this byte
            n = base[pos++];
            return Got::ok;
        }
        return longLength(n);
    }
    [[gnu::always_inline]] Got longLength(std::size_t& n) {
        std::uint64_t v = 0;
        if (const Got g = varint(v); g != Got::ok) return g;
        if (v > end - pos) return bad("length beyond the end of the frame");
        n = static_cast<std::size_t>(v);
        return Got::ok;
    }
    [[gnu::always_inline]] Got real(double& d) {
        if (received - pos < 8 || pos > received) return need(8, "truncated number");
        std::uint64_t v = 0;
        std::memcpy(&v, base + pos, 8);
        if constexpr (std::endian::native != std::endian::little) v = std::byteswap(v);
        pos += 8;
        d = std::bit_cast<double>(v);
        return Got::ok;
    }
};

static_assert(sizeof(DecodedMessage::Node) == 32);

// a < b as std::string orders them (bytes compared unsigned). Keys of one dictionary mostly
// differ within their first bytes: a loop beats a call to memcmp here.
bool before(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return a.size() < b.size();
}

}  // namespace

// --- the flat decoder ------------------------------------------------------------------------

BodyDecoder::BodyDecoder(DecodedMessage& message, std::size_t length) : message_(message), length_(length) {
    message_.nodes_.clear();
    message_.kind = MessageKind::request;
    message_.callId = 0;
    message_.error = ErrorCode::unhandled;
    message_.selectorOffset_ = message_.selectorLength_ = 0;
    if (length > kMaxFrameSize) {
        error_ = "frame too large";
        return;
    }
}

// The node array grows with the bytes received, never with the length a header announced,
// and never past the room kMaxValues nodes take.
void BodyDecoder::makeRoom(std::size_t nodes) {
    auto& all = message_.nodes_;
    nodes = std::min(nodes, kMaxValues);
    if (all.capacity() >= nodes) return;
    all.reserve(std::min(std::max({nodes, 2 * all.capacity(), std::size_t{16}}), kMaxValues));
}

BodyDecoder::Step BodyDecoder::fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return Step::failed;
}

namespace {
// What a read that did not succeed means for a step.
template <typename Step>
Step stepOf(Got g) {
    return g == Got::more ? Step::more : Step::failed;
}
}  // namespace

BodyDecoder::Step BodyDecoder::header() {
    Cursor c{message_.body_.data(), 0, received_, length_, &error_};
    std::uint8_t kind = 0;
    Got g;
    if ((g = c.byte(kind)) != Got::ok || (g = c.varint(message_.callId)) != Got::ok) return stepOf<Step>(g);
    switch (kind) {
    case static_cast<std::uint8_t>(MessageKind::request): {
        std::size_t n = 0;
        if ((g = c.length(n)) != Got::ok) return stepOf<Step>(g);
        message_.selectorOffset_ = static_cast<std::uint32_t>(c.pos);
        message_.selectorLength_ = static_cast<std::uint32_t>(n);
        c.pos += n;
        if (c.pos >= c.received && c.pos < c.end) return Step::more;
        if (c.pos == c.end || c.base[c.pos] != tagArray) return fail("request arguments are not an array");
        message_.kind = MessageKind::request;
        break;
    }
    case static_cast<std::uint8_t>(MessageKind::reply): message_.kind = MessageKind::reply; break;
    case static_cast<std::uint8_t>(MessageKind::error): {
        std::uint8_t code = 0;
        if ((g = c.byte(code)) != Got::ok) return stepOf<Step>(g);
        if (code < 1 || code > 5) return fail("unknown error code");
        message_.kind = MessageKind::error;
        message_.error = static_cast<ErrorCode>(code);
        rootRead_ = true;  // no value
        break;
    }
    default: return fail("unknown message kind " + std::to_string(kind));
    }
    position_ = c.pos;
    headerRead_ = true;
    return Step::read;
}

// Entries one after the other: a dictionary's key and the head of its value, an array's element
// or the root value. Each is read whole or not at all (the next step starts it again with more
// bytes); a string's or data's bytes need not be there yet, only fit in the frame. Containers
// whose last child an entry was are closed after it.
BodyDecoder::Step BodyDecoder::entries() {
    using T = PlistValue::Type;
    const std::uint8_t* base = message_.body_.data();
    auto& nodes = message_.nodes_;
    Cursor c{base, position_, received_, length_, &error_};
    while (!rootRead_ || depth_ > 0) {
        Level* parent = depth_ > 0 ? &levels_[depth_ - 1] : nullptr;
        Got g;
        std::uint32_t keyOffset = 0, keyLength = 0;
        if (parent && parent->dictionary) {
            std::size_t n = 0;
            if ((g = c.length(n)) != Got::ok) return stepOf<Step>(g);
            if (n > c.received - c.pos) return Step::more;  // its bytes are compared with the previous key's
            keyOffset = static_cast<std::uint32_t>(c.pos);
            keyLength = static_cast<std::uint32_t>(n);
            c.pos += n;
        }
        const auto index = static_cast<std::uint32_t>(nodes.size());
        if (index >= kMaxValues) return fail("too many values");
        if (nodes.size() == nodes.capacity()) makeRoom(nodes.size() + 1);
        // Written in place; taken back when the entry cannot be read whole yet.
        auto& node = nodes.emplace_back();
        node.keyOffset = keyOffset;
        node.keyLength = keyLength;
        node.begin = static_cast<std::uint32_t>(c.pos);
        const auto unread = [&](Got got) {
            nodes.pop_back();
            return stepOf<Step>(got);
        };
        std::uint8_t tag = 0;
        if ((g = c.byte(tag)) != Got::ok) return unread(g);
        std::size_t count = 0;
        bool container = false;
        switch (tag) {
        case tagDictionary:
        case tagArray:
            if (depth_ >= kMaxDepth) return fail("nesting too deep");
            if ((g = c.length(count)) != Got::ok) return unread(g);
            // Each entry of a dictionary takes at least two bytes (key length, value tag).
            if (tag == tagDictionary && count > (c.end - c.pos) / 2)
                return fail("dictionary count beyond the end of the frame");
            node.type = tag == tagDictionary ? T::dictionary : T::array;
            node.number.count = static_cast<std::uint32_t>(count);
            container = true;
            break;
        case tagString:
        case tagData:
            if ((g = c.length(count)) != Got::ok) return unread(g);
            node.type = tag == tagString ? T::string : T::data;
            node.number.count = static_cast<std::uint32_t>(count);
            c.pos += count;
            break;
        case tagInteger:
        case tagUnsigned: {
            std::uint64_t v = 0;
            if ((g = c.varint(v)) != Got::ok) return unread(g);
            if (tag == tagInteger) {
                node.type = T::integer;
                node.number.i = unzigzag(v);
            } else if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                node.type = T::integer;  // stored signed when it fits, as PlistValue keeps it
                node.number.i = static_cast<std::int64_t>(v);
            } else {
                node.type = T::unsignedInteger;
                node.number.u = v;
            }
            break;
        }
        case tagReal:
        case tagDate: {
            double d = 0;
            if ((g = c.real(d)) != Got::ok) return unread(g);
            node.type = tag == tagReal ? T::real : T::date;
            node.number.d = d;
            break;
        }
        case tagFalse:
        case tagTrue:
            node.type = T::boolean;
            node.number.b = tag == tagTrue;
            break;
        default: return fail("unknown value tag " + std::to_string(tag));
        }

        // Read whole: it takes its place.
        position_ = c.pos;
        if (!parent) {
            rootRead_ = true;
        } else {
            if (parent->dictionary) {
                const bool first = parent->left == nodes[parent->node].count();
                const std::string_view key(reinterpret_cast<const char*>(base) + keyOffset, keyLength);
                const std::string_view previous(reinterpret_cast<const char*>(base) + parent->previousKeyOffset,
                                                parent->previousKeyLength);
                if (!first && !before(previous, key)) parent->sorted = false;
                parent->previousKeyOffset = keyOffset;
                parent->previousKeyLength = keyLength;
            }
            --parent->left;
        }
        if (container && count > 0) {  // its end is known once its last child is read
            levels_[depth_++] = Level{index, static_cast<std::uint32_t>(count), 0, 0, tag == tagDictionary, true};
            continue;
        }
        node.byteEnd = static_cast<std::uint32_t>(c.pos);
        node.subtreeEnd = index + 1;
        while (depth_ > 0 && levels_[depth_ - 1].left == 0) {
            const Level& done = levels_[depth_ - 1];
            auto& n = nodes[done.node];
            n.byteEnd = static_cast<std::uint32_t>(c.pos);
            n.subtreeEnd = static_cast<std::uint32_t>(nodes.size());
            // Our own writer sends keys sorted; any order is still read, a repeated key is not.
            if (done.dictionary && !done.sorted && !distinctKeys(done.node)) return fail("duplicate dictionary key");
            --depth_;
        }
    }
    return Step::read;
}

// Keys of one dictionary that came out of order: sorted copies compared side by side.
bool BodyDecoder::distinctKeys(std::uint32_t dictionary) const {
    const auto& nodes = message_.nodes_;
    const auto* base = reinterpret_cast<const char*>(message_.body_.data());
    std::vector<std::string_view> keys;
    keys.reserve(nodes[dictionary].count());
    for (auto i = dictionary + 1; i < nodes.size(); i = nodes[i].subtreeEnd)
        keys.emplace_back(base + nodes[i].keyOffset, nodes[i].keyLength);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

std::expected<void, std::string> BodyDecoder::advance(std::size_t received) {
    if (!error_.empty()) return std::unexpected(error_);
    received_ = std::min({received, length_, message_.body_.size()});
    // A value takes some thirty bytes on the wire in a snapshot: one reservation usually
    // covers what arrived, and a denser body grows the array a few times.
    makeRoom(received_ / 32);
    if (!headerRead_) {
        const Step s = header();
        if (s == Step::more) return {};
        if (s == Step::failed) return std::unexpected(error_);
    }
    if (entries() == Step::failed) return std::unexpected(error_);
    return {};
}

std::expected<void, std::string> BodyDecoder::finish() {
    if (auto read = advance(length_); !read) return read;
    // Every byte was there: a frame that ended early has failed above.
    if (!headerRead_ || !rootRead_ || depth_ > 0) return std::unexpected("truncated");
    if (position_ != length_) return std::unexpected("trailing bytes after the message");
    if (message_.body_.size() != length_) message_.body_.resize(length_);
    return {};
}
namespace {

// A whole frame: header, kind and call id, then what `fill` writes (false when it could
// not: the value nests too deep or the frame would pass kMaxFrameSize).
template <typename Fill>
std::expected<void, std::string> makeFrame(std::string& frame, MessageKind kind, std::uint64_t callId, Fill&& fill) {
    Writer w(frame, kFrameHeaderSize + kMaxFrameSize);
    w.reserve(kFrameHeaderSize + 11);  // always fits the limit
    w.bytes("\0\0\0\0", 4);
    w.byte(static_cast<std::uint8_t>(kind));
    w.varint(callId);
    if (!fill(w) || !w.fits()) {
        const bool deep = w.tooDeep();
        frame.clear();
        return std::unexpected(deep ? "value nests too deep" : "message too large");
    }
    const auto body = static_cast<std::uint32_t>(w.written() - kFrameHeaderSize);
    char* header = w.at(0);
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((body >> (8 * i)) & 0xFF);
    w.finish();
    return {};
}

}  // namespace

std::expected<void, std::string> encodeRequest(std::string& frame, std::uint64_t callId, std::string_view selector,
                                               const PlistValue::Array& arguments) {
    return makeFrame(frame, MessageKind::request, callId, [&](Writer& w) {
        if (!w.counted(selector) || !w.reserve(11)) return false;
        w.byte(tagArray);
        w.varint(arguments.size());
        for (const auto& a : arguments)
            if (!w.value(a, 1)) return false;
        return true;
    });
}

std::expected<void, std::string> encodeReply(std::string& frame, std::uint64_t callId, const PlistValue& value) {
    return makeFrame(frame, MessageKind::reply, callId, [&](Writer& w) { return w.value(value, 0); });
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
    [[maybe_unused]] auto written = makeFrame(frame, MessageKind::error, callId, [&](Writer& w) {
        if (!w.reserve(1)) return false;
        w.byte(static_cast<std::uint8_t>(code));
        return true;
    });
    return frame;
}

std::uint32_t frameBodyLength(const std::uint8_t* header) {
    return static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
           (static_cast<std::uint32_t>(header[2]) << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
}

std::expected<void, std::string> encodeReplyHead(std::string& head, std::uint64_t callId, std::size_t valueBytes) {
    if (valueBytes == 0) return std::unexpected("no value");
    Writer w(head, kFrameHeaderSize + 11);
    w.reserve(kFrameHeaderSize + 11);
    w.bytes("\0\0\0\0", 4);
    w.byte(static_cast<std::uint8_t>(MessageKind::reply));
    w.varint(callId);
    const std::size_t body = w.written() - kFrameHeaderSize + valueBytes;
    if (body > kMaxFrameSize) {
        head.clear();
        return std::unexpected("message too large");
    }
    char* header = w.at(0);
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((body >> (8 * i)) & 0xFF);
    w.finish();
    return {};
}

std::expected<void, std::string> encodeReply(std::string& frame, std::uint64_t callId, const ValueView& value) {
    const auto bytes = value.encoded();
    if (auto head = encodeReplyHead(frame, callId, bytes.size()); !head) return head;
    frame.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
}

std::expected<void, std::string> DecodedMessage::decodeInto(DecodedMessage& m, std::span<const std::uint8_t> body) {
    if (body.size() > kMaxFrameSize) return std::unexpected("frame too large");
    m.body_.assign(body.begin(), body.end());
    return decodeHeld(m);
}

std::expected<void, std::string> DecodedMessage::decodeInto(DecodedMessage& m, std::vector<std::uint8_t> body) {
    if (body.size() > kMaxFrameSize) return std::unexpected("frame too large");
    m.body_ = std::move(body);
    return decodeHeld(m);
}

std::expected<void, std::string> DecodedMessage::decodeHeld(DecodedMessage& m) {
    BodyDecoder decoder(m, m.body_.size());
    return decoder.finish();
}

std::expected<DecodedMessage, std::string> DecodedMessage::decode(std::vector<std::uint8_t> body) {
    DecodedMessage m;
    if (auto ok = decodeInto(m, std::move(body)); !ok) return std::unexpected(ok.error());
    return m;
}

std::string_view DecodedMessage::selector() const {
    return {reinterpret_cast<const char*>(body_.data()) + selectorOffset_, selectorLength_};
}

namespace {

const DecodedMessage::Node* nodeOf(const DecodedMessage* m, std::uint32_t i) {
    return m && m->hasValue() ? &m->node(i) : nullptr;
}

}  // namespace

ValueView::Type ValueView::type() const {
    const auto* n = nodeOf(message_, index_);
    return n ? n->type : Type::dictionary;
}

std::size_t ValueView::size() const {
    const auto* n = nodeOf(message_, index_);
    return n && (n->type == Type::dictionary || n->type == Type::array) ? n->count() : 0;
}

std::optional<std::string_view> ValueView::string() const {
    const auto* n = nodeOf(message_, index_);
    if (!n || n->type != Type::string) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(message_->body().data()) + n->payload(), n->count());
}

std::optional<std::span<const std::uint8_t>> ValueView::data() const {
    const auto* n = nodeOf(message_, index_);
    if (!n || n->type != Type::data) return std::nullopt;
    return std::span<const std::uint8_t>(message_->body().data() + n->payload(), n->count());
}

std::optional<bool> ValueView::boolean() const {
    const auto* n = nodeOf(message_, index_);
    if (!n || n->type != Type::boolean) return std::nullopt;
    return n->number.b;
}

std::optional<double> ValueView::real() const {
    const auto* n = nodeOf(message_, index_);
    if (!n || n->type != Type::real) return std::nullopt;
    return n->number.d;
}

std::optional<PlistDate> ValueView::date() const {
    const auto* n = nodeOf(message_, index_);
    if (!n || n->type != Type::date) return std::nullopt;
    return PlistDate{n->number.d};
}

std::optional<std::int64_t> ValueView::int64() const {
    const auto* n = nodeOf(message_, index_);
    if (!n || n->type != Type::integer) return std::nullopt;  // unsigned ones are above INT64_MAX
    return n->number.i;
}

std::optional<std::uint64_t> ValueView::uint64() const {
    const auto* n = nodeOf(message_, index_);
    if (!n) return std::nullopt;
    if (n->type == Type::unsignedInteger) return n->number.u;
    if (n->type == Type::integer && n->number.i >= 0) return static_cast<std::uint64_t>(n->number.i);
    return std::nullopt;
}

std::optional<double> ValueView::number() const {
    const auto* n = nodeOf(message_, index_);
    if (!n) return std::nullopt;
    switch (n->type) {
    case Type::real: return n->number.d;
    case Type::integer: return static_cast<double>(n->number.i);
    case Type::unsignedInteger: return static_cast<double>(n->number.u);
    default: return std::nullopt;
    }
}

std::optional<ValueView> ValueView::find(std::string_view key) const {
    if (!isDictionary()) return std::nullopt;
    for (auto child : *this)
        if (child.key() == key) return child;
    return std::nullopt;
}

ValueView::Iterator& ValueView::Iterator::operator++() {
    index_ = message_->node(index_).subtreeEnd;
    return *this;
}

ValueView::Iterator ValueView::begin() const {
    const auto* n = nodeOf(message_, index_);
    if (!n || (n->type != Type::dictionary && n->type != Type::array) || n->count() == 0) return end();
    return Iterator(message_, index_ + 1);
}

ValueView::Iterator ValueView::end() const {
    const auto* n = nodeOf(message_, index_);
    return Iterator(message_, n ? n->subtreeEnd : 0);
}

std::string_view ValueView::key() const {
    const auto* n = nodeOf(message_, index_);
    if (!n) return {};
    return {reinterpret_cast<const char*>(message_->body().data()) + n->keyOffset, n->keyLength};
}

std::span<const std::uint8_t> ValueView::encoded() const {
    const auto* n = nodeOf(message_, index_);
    if (!n) return {};
    return {message_->body().data() + n->begin, n->byteEnd - n->begin};
}

PlistValue ValueView::toValue() const {
    const auto* n = nodeOf(message_, index_);
    if (!n) return PlistValue();
    switch (n->type) {
    case Type::dictionary: {
        // Keys in wire order (checked distinct when read), sorted once if they need it.
        std::vector<PlistValue::Dictionary::value_type> entries;
        entries.reserve(n->count());
        for (auto child : *this) entries.emplace_back(std::string(child.key()), child.toValue());
        return PlistValue::Dictionary::fromEntries(std::move(entries));
    }
    case Type::array: {
        PlistValue::Array a;
        a.reserve(n->count());
        for (auto child : *this) a.push_back(child.toValue());
        return a;
    }
    case Type::string: return PlistValue(std::string(*string()));
    case Type::data: {
        const auto bytes = *data();
        return PlistValue(PlistValue::Data(bytes.begin(), bytes.end()));
    }
    case Type::integer: return PlistValue(n->number.i);
    case Type::unsignedInteger: return PlistValue(n->number.u);
    case Type::real: return PlistValue(n->number.d);
    case Type::boolean: return PlistValue(n->number.b);
    case Type::date: return PlistValue(PlistDate{n->number.d});
    }
    return PlistValue();
}

std::expected<std::string, std::string> encodeValue(const PlistValue& value) {
    std::string out;
    Writer w(out, kMaxFrameSize);
    if (!w.value(value, 0) || !w.fits()) return std::unexpected(w.tooDeep() ? "value nests too deep" : "value too large");
    w.finish();
    return out;
}

}  // namespace quorrin::xpc::wire

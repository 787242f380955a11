#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/xpc/XPCWire.hpp"
#include "tests/support/WireReference.hpp"

namespace quorrin::xpc::wire {
namespace {

using reference::decodeMessage;
using reference::decodeValue;
using reference::Message;

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::span<const std::uint8_t> body(const std::string& frame) {
    return bytes(frame).subspan(kFrameHeaderSize);
}

// Both decoders see every body: the connections' flat one must accept and refuse exactly what
// the reference reader does, and read the same values.
std::expected<Message, std::string> decodeBoth(std::span<const std::uint8_t> body) {
    auto built = decodeMessage(body);
    auto flat = DecodedMessage::decode(std::vector<std::uint8_t>(body.begin(), body.end()));
    EXPECT_EQ(built.has_value(), flat.has_value()) << (built ? flat.error() : built.error());
    if (built && flat) {
        EXPECT_EQ(flat->kind, built->kind);
        EXPECT_EQ(flat->callId, built->callId);
        if (built->kind == MessageKind::error) {
            EXPECT_EQ(flat->error, built->error);
        } else {
            EXPECT_EQ(flat->value().toValue(), built->value);
        }
        if (built->kind == MessageKind::request) {
            EXPECT_EQ(flat->selector(), built->selector);
        }
    }
    return built;
}

PlistValue everyType() {
    PlistValue::Dictionary inner{{"é clé", PlistValue("valeur « accentuée »")}, {"", PlistValue(0)}};
    PlistValue::Dictionary d;
    d["dictionary"] = inner;
    d["array"] = PlistValue::Array{PlistValue(1), PlistValue("two"), PlistValue::Array{}, PlistValue::Dictionary{}};
    d["string"] = std::string("with\0nul", 8);
    d["int64.min"] = std::numeric_limits<std::int64_t>::min();
    d["int64.max"] = std::numeric_limits<std::int64_t>::max();
    d["int64.negative"] = -42;
    d["uint64.max"] = std::numeric_limits<std::uint64_t>::max();
    d["real"] = 0.1;
    d["real.negative.zero"] = -0.0;
    d["real.infinity"] = std::numeric_limits<double>::infinity();
    d["true"] = true;
    d["false"] = false;
    d["data"] = PlistValue::Data{0, 1, 2, 255};
    d["data.empty"] = PlistValue::Data{};
    d["date"] = PlistDate{1760000000.25};
    return d;
}

TEST(XPCWire, EveryTypeRoundTripsAsValueAndInMessages) {
    const PlistValue v = everyType();
    auto encoded = encodeValue(v);
    ASSERT_TRUE(encoded);
    auto decoded = decodeValue(bytes(*encoded));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, v);
    EXPECT_EQ(decoded->find("uint64.max")->type(), PlistValue::Type::unsignedInteger);
    EXPECT_EQ(decoded->find("real")->type(), PlistValue::Type::real);
    EXPECT_TRUE(std::signbit(*decoded->find("real.negative.zero")->real()));

    auto request = encodeRequest(7, "fetchSnapshotWithReply:", {v, PlistValue(3)});
    ASSERT_TRUE(request);
    EXPECT_EQ(frameBodyLength(reinterpret_cast<const std::uint8_t*>(request->data())),
              request->size() - kFrameHeaderSize);
    auto m = decodeBoth(body(*request));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->kind, MessageKind::request);
    EXPECT_EQ(m->callId, 7u);
    EXPECT_EQ(m->selector, "fetchSnapshotWithReply:");
    EXPECT_EQ(m->value, PlistValue(PlistValue::Array{v, PlistValue(3)}));

    auto reply = encodeReply(std::numeric_limits<std::uint64_t>::max(), v);
    ASSERT_TRUE(reply);
    m = decodeBoth(body(*reply));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, MessageKind::reply);
    EXPECT_EQ(m->callId, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(m->value, v);

    m = decodeBoth(body(encodeError(9, ErrorCode::replyDropped)));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, MessageKind::error);
    EXPECT_EQ(m->error, ErrorCode::replyDropped);
}

TEST(XPCWire, FramesOfEverySmallSizeAreExactInFreshAndReusedBuffers) {
    std::string reused;
    for (std::size_t n = 0; n < 80; ++n) {
        const PlistValue text(std::string(n, 'x'));
        // Texts as dictionary entries too, under keys of every small size.
        const PlistValue entries(PlistValue::Dictionary{{std::string(n, 'k'), text}, {"z", std::string(80 - n, 'y')}});
        auto fresh = encodeRequest(n, "echo", {text, entries});
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(encodeReply(reused, n, entries));
        for (const std::string* frame : {&*fresh, &reused}) {
            ASSERT_EQ(frame->size(), kFrameHeaderSize + frameBodyLength(reinterpret_cast<const std::uint8_t*>(frame->data())))
                << "payload " << n;
            auto m = decodeBoth(body(*frame));
            ASSERT_TRUE(m) << "payload " << n << ": " << m.error();
            EXPECT_EQ(m->callId, n);
            EXPECT_EQ(m->value, frame == &reused ? entries : PlistValue(PlistValue::Array{text, entries}));
        }
        // Shrinking again reuses the buffer and stays exact.
        ASSERT_TRUE(encodeReply(reused, 1, PlistValue(true)));
        EXPECT_EQ(reused.size(), kFrameHeaderSize + 3);
    }
}

TEST(XPCWire, EveryTruncationOfAValidMessageIsRejected) {
    auto frame = encodeRequest(1, "answerQuestion:answer:reply:", {everyType()});
    ASSERT_TRUE(frame);
    auto full = body(*frame);
    for (std::size_t n = 0; n < full.size(); ++n) EXPECT_FALSE(decodeBoth(full.first(n))) << "prefix " << n;
    // And a byte too many.
    std::string longer(full.begin(), full.end());
    longer.push_back('\0');
    EXPECT_FALSE(decodeBoth(bytes(longer)));
}

TEST(XPCWire, MalformedBodiesAreRejectedWithAReason) {
    // Bodies written by hand: kind, call id (varint), then the message.
    struct Case {
        const char* name;
        std::string body;
    };
    const std::string reply1 = "\x02\x01";  // reply, call id 1
    const std::vector<Case> cases = {
        {"empty", ""},
        {"unknown kind", std::string("\x09\x01\x07", 3)},
        {"unknown value tag", reply1 + "\x63"},
        {"string longer than the frame", reply1 + "\x03\xFF\xFF\xFF\xFF\x0F" + "abc"},
        {"data longer than the frame", reply1 + "\x09\x80\x80\x80\x80\x80\x80\x80\x80\x01"},
        {"array count beyond the frame", reply1 + "\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"},
        {"dictionary count beyond the frame", reply1 + "\x01\x05" + "\x01" + "a" + "\x07"},
        {"varint overflow", reply1 + "\x05\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02"},
        {"truncated real", reply1 + "\x06\x00\x00"},
        {"duplicate key", reply1 + "\x01\x02" + "\x01" + "a" + "\x07" + "\x01" + "a" + "\x08"},
        {"request arguments not an array", std::string("\x01\x01\x01", 3) + "s" + "\x07"},
        {"unknown error code", std::string("\x03\x01\x09", 3)},
    };
    for (const auto& c : cases) {
        auto m = decodeBoth(bytes(c.body));
        EXPECT_FALSE(m) << c.name;
        if (!m) {
            EXPECT_FALSE(m.error().empty()) << c.name;
        }
    }
    // Keys out of order are read (into sorted order) when they are distinct.
    auto m = decodeBoth(bytes(reply1 + "\x01\x02" + "\x01" + "b" + "\x07" + "\x01" + "a" + "\x08"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value, PlistValue(PlistValue::Dictionary{{"a", PlistValue(true)}, {"b", PlistValue(false)}}));
    // Many, written backwards: each decoder sorts them once.
    constexpr int kKeys = 20000;
    std::string backwards = reply1 + "\x01\xA0\x9C\x01";  // 20000 entries
    for (int i = kKeys; i-- > 0;) backwards += "\x06" + fmt::format("k{:05}", i) + "\x07";
    m = decodeBoth(bytes(backwards));
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->value.dictionary()->size(), static_cast<std::size_t>(kKeys));
    EXPECT_EQ(m->value.dictionary()->begin()->first, "k00000");
    EXPECT_EQ(m->value.booleanFor("k19999"), false);
}

// A body fed to BodyDecoder in pieces, its storage moved between them.
std::expected<DecodedMessage, std::string> decodeInPieces(const std::string& body, std::size_t piece) {
    DecodedMessage m;
    BodyDecoder decoder(m, body.size());
    for (std::size_t got = 0; got < body.size();) {
        const std::size_t n = std::min(piece, body.size() - got);
        auto& storage = decoder.storage();
        std::vector<std::uint8_t> moved(storage.begin(), storage.end());
        moved.insert(moved.end(), body.begin() + got, body.begin() + got + n);
        storage.swap(moved);
        got += n;
        if (auto step = decoder.advance(got); !step) return std::unexpected(step.error());
    }
    if (auto whole = decoder.finish(); !whole) return std::unexpected(whole.error());
    return m;
}

TEST(XPCWire, ABodyReadAsItArrivesReadsWhatOneStepReads) {
    const std::string reply1 = "\x02\x01";
    std::vector<std::string> bodies = {
        encodeRequest(7, "fetchSnapshotWithReply:", {everyType(), PlistValue(3)})->substr(kFrameHeaderSize),
        encodeError(9, ErrorCode::replyDropped).substr(kFrameHeaderSize),
        reply1 + "\x01\x02" + "\x01" + "b" + "\x07" + "\x01" + "a" + "\x08",  // keys out of order
        reply1 + "\x01\x02" + "\x01" + "a" + "\x07" + "\x01" + "a" + "\x08",  // a repeated key
        reply1 + "\x03\xFF\xFF\xFF\xFF\x0F" + "abc",                          // longer than the frame
        reply1 + "\x02\x02\x02\x00\x63",                                       // an unknown tag inside
        std::string("\x01\x01\x01", 3) + "s" + "\x07",                          // arguments not an array
    };
    const std::string full = bodies.front();
    for (std::size_t n = 0; n < full.size(); n += 13) bodies.push_back(full.substr(0, n));
    for (const auto& b : bodies) {
        auto once = DecodedMessage::decode(std::vector<std::uint8_t>(b.begin(), b.end()));
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, b.size() + 1}) {
            auto pieces = decodeInPieces(b, piece);
            ASSERT_EQ(pieces.has_value(), once.has_value()) << b.size() << " bytes in pieces of " << piece;
            if (!once) continue;
            EXPECT_EQ(pieces->kind, once->kind);
            EXPECT_EQ(pieces->callId, once->callId);
            EXPECT_EQ(pieces->selector(), once->selector());
            EXPECT_EQ(pieces->hasValue(), once->hasValue());
            if (once->hasValue()) {
                EXPECT_EQ(pieces->value().toValue(), once->value().toValue());
            }
        }
    }

    // A malformed value shows as soon as its bytes are there, long before the frame's end.
    std::string bad = reply1 + "\x02\x02\x63";
    bad.resize(100000, '\x07');
    DecodedMessage m;
    BodyDecoder decoder(m, bad.size());
    decoder.storage().assign(bad.begin(), bad.begin() + 5);
    EXPECT_FALSE(decoder.advance(5));
    EXPECT_FALSE(decoder.finish());
}

TEST(XPCWire, NestingIsCappedOnBothSides) {
    auto nested = [](int depth) {
        PlistValue v = PlistValue::Array{};
        for (int i = 1; i < depth; ++i) v = PlistValue::Array{v};
        return v;
    };
    EXPECT_TRUE(encodeValue(nested(kMaxDepth)));
    EXPECT_FALSE(encodeValue(nested(kMaxDepth + 1)));
    EXPECT_FALSE(encodeReply(1, nested(kMaxDepth + 1)));
    // Arguments sit inside the argument array.
    EXPECT_TRUE(encodeRequest(1, "s", {nested(kMaxDepth - 1)}));
    EXPECT_FALSE(encodeRequest(1, "s", {nested(kMaxDepth)}));

    // A hostile frame of 100,000 nested arrays stops at the cap, without deep recursion.
    std::string deep = "\x02\x01";
    for (int i = 0; i < 100000; ++i) deep += "\x02\x01";
    deep += "\x07";
    auto m = decodeBoth(bytes(deep));
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().find("deep"), std::string::npos);
}

TEST(XPCWire, OversizedMessagesAreRefused) {
    PlistValue big(PlistValue::Data(kMaxFrameSize + 1));
    EXPECT_FALSE(encodeReply(1, big));
    EXPECT_FALSE(encodeRequest(1, "s", {big}));
    std::vector<std::uint8_t> huge(kMaxFrameSize + 1, 0);
    EXPECT_FALSE(decodeBoth(huge));
    EXPECT_FALSE(decodeValue(huge));

    // The writer grows as it goes and reserves by upper bounds: a reply that fills the
    // largest body exactly still goes, one byte more does not.
    const std::size_t overhead = 1 + 1 + 1 + 4;  // kind, call id, data tag, 4-byte length
    PlistValue exact(PlistValue::Data(kMaxFrameSize - overhead));
    auto frame = encodeReply(1, exact);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->size(), kFrameHeaderSize + kMaxFrameSize);
    EXPECT_FALSE(encodeReply(1, PlistValue(PlistValue::Data(kMaxFrameSize - overhead + 1))));
    // The same for a text under a key: kind, call id, dictionary tag and count, key length
    // and key, string tag, 4-byte length.
    const std::size_t entryOverhead = 1 + 1 + 1 + 1 + 1 + 1 + 1 + 4;
    const auto textEntry = [](std::size_t n) { return PlistValue(PlistValue::Dictionary{{"k", std::string(n, 't')}}); };
    frame = encodeReply(1, textEntry(kMaxFrameSize - entryOverhead));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->size(), kFrameHeaderSize + kMaxFrameSize);
    EXPECT_FALSE(encodeReply(1, textEntry(kMaxFrameSize - entryOverhead + 1)));
    // The head of a reply whose value's bytes follow it: the same limit.
    std::string head;
    ASSERT_TRUE(encodeReplyHead(head, 1, kMaxFrameSize - 2));
    EXPECT_EQ(frameBodyLength(reinterpret_cast<const std::uint8_t*>(head.data())), kMaxFrameSize);
    EXPECT_FALSE(encodeReplyHead(head, 1, kMaxFrameSize - 1));
    EXPECT_FALSE(encodeReplyHead(head, 1, 0));
}

TEST(XPCWire, ValuesAreReadInPlace) {
    const PlistValue v = everyType();
    auto frame = encodeReply(3, v);
    ASSERT_TRUE(frame);
    auto m = DecodedMessage::decode(std::vector<std::uint8_t>(frame->begin() + kFrameHeaderSize, frame->end()));
    ASSERT_TRUE(m) << m.error();
    const ValueView root = m->value();
    ASSERT_TRUE(root.isDictionary());
    EXPECT_EQ(root.size(), v.dictionary()->size());
    EXPECT_EQ(root.find("string")->string(), std::string_view("with\0nul", 8));
    EXPECT_EQ(root.find("int64.min")->int64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(root.find("uint64.max")->uint64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(root.find("uint64.max")->int64());
    EXPECT_EQ(root.find("int64.negative")->number(), -42.0);
    EXPECT_EQ(root.find("true")->boolean(), true);
    EXPECT_EQ(root.find("date")->date(), PlistDate{1760000000.25});
    EXPECT_EQ(root.find("data")->data()->size(), 4u);
    EXPECT_FALSE(root.find("absent"));
    EXPECT_FALSE(root.find("string")->find("x"));  // not a dictionary
    EXPECT_FALSE(root.find("real")->string());       // wrong type reads as nothing
    // Children in order, each with its key; a child's bytes are its own encoding.
    std::vector<std::string> keys;
    for (auto child : root) {
        keys.emplace_back(child.key());
        auto alone = encodeValue(child.toValue());
        ASSERT_TRUE(alone);
        EXPECT_EQ(std::string(child.encoded().begin(), child.encoded().end()), *alone) << child.key();
    }
    std::vector<std::string> expected;
    for (const auto& [k, _] : *v.dictionary()) expected.push_back(k);
    EXPECT_EQ(keys, expected);
    const ValueView array = *root.find("array");
    std::size_t n = 0;
    for (auto e : array) {
        (void)e;
        ++n;
    }
    EXPECT_EQ(n, 4u);
    // A received value sent on as it came gives the same frame as the value itself.
    std::string again;
    ASSERT_TRUE(encodeReply(again, 3, root));
    EXPECT_EQ(again, *frame);
}

TEST(XPCWire, ValueCountIsCapped) {
    // One byte per value on the wire, dozens once decoded: a frame of a million booleans is
    // refused before it costs that much memory.
    auto frameOf = [](std::size_t count) {
        std::string body = "\x02\x01\x02";  // reply, call id 1, array
        for (std::size_t c = count; ; c >>= 7) {  // varint count
            body.push_back(static_cast<char>((c & 0x7F) | (c >= 0x80 ? 0x80 : 0)));
            if (c < 0x80) break;
        }
        body.append(count, '\x07');
        return body;
    };
    EXPECT_TRUE(decodeBoth(bytes(frameOf(1000))));
    auto refused = decodeBoth(bytes(frameOf(kMaxValues)));  // with the array itself, one too many
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "too many values");

    // The node table grows with what arrives, never to what a header announces, and never
    // past what kMaxValues nodes need, however the values come.
    DecodedMessage m;
    BodyDecoder announced(m, kMaxFrameSize);
    announced.storage().assign({0x02, 0x01, 0x07});
    ASSERT_TRUE(announced.advance(3));
    EXPECT_LT(m.capacityBytes(), std::size_t{4096});
    DecodedMessage dense;
    const std::string most = frameOf(kMaxValues - 1);
    ASSERT_TRUE(DecodedMessage::decodeInto(dense, std::span(reinterpret_cast<const std::uint8_t*>(most.data()), most.size())));
    EXPECT_LE(dense.capacityBytes() - most.size(), kMaxValues * sizeof(DecodedMessage::Node));
}

}  // namespace
}  // namespace quorrin::xpc::wire

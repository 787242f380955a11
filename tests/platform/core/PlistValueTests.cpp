/*
 * Checks PlistValue, a value that holds one of several types, and PlistJSON, which carries such
 * values through JSON text and back. The PlistValue tests build values directly and read them
 * through typed accessors, which give nullopt or a null pointer when the held type does not fit.
 * The PlistJSON tests then rely on the same equality and accessors to judge what came back from
 * the text, so a fault in PlistValue can show up in both groups. No state is shared between the
 * tests.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "platform/core/PlistJSON.hpp"
#include "platform/core/PlistValue.hpp"

namespace quorrin {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();

// The type is part of equality, so 1, 1.0 and true all differ. number() is the one accessor here
// that spans types: it reads an integer or a real as a double, but gives nothing for a boolean.
TEST(PlistValue, IntegerRealAndBooleanStayDistinct) {
    PlistValue one(1), real(1.0), yes(true);
    EXPECT_NE(one, real);
    EXPECT_NE(one, yes);
    EXPECT_NE(real, yes);

    EXPECT_EQ(one.int64(), 1);
    EXPECT_EQ(one.real(), std::nullopt);
    EXPECT_EQ(one.boolean(), std::nullopt);
    EXPECT_EQ(one.number(), 1.0);

    EXPECT_EQ(real.int64(), std::nullopt);
    EXPECT_EQ(real.real(), 1.0);
    EXPECT_EQ(real.number(), 1.0);

    EXPECT_EQ(yes.boolean(), true);
    EXPECT_EQ(yes.int64(), std::nullopt);
    EXPECT_EQ(yes.number(), std::nullopt);
}

TEST(PlistValue, SixtyFourBitEdges) {
    // An empty optional means that the accessor must refuse the value because it lies outside that
    // accessor's range, as -1 does for uint64().
    struct Case {
        PlistValue value;
        std::optional<std::int64_t> asInt64;
        std::optional<std::uint64_t> asUint64;
        PlistValue::Type type;
    };
    using T = PlistValue::Type;
    // The rows sit on both sides of each limit. INT64_MAX reads through both accessors, while one
    // more, 9223372036854775808, reads only as unsigned and changes the type. 4000000000 is too
    // large for 32 signed bits but still counts as a plain integer.
    const Case cases[] = {
        {PlistValue(kMin), kMin, std::nullopt, T::integer},
        {PlistValue(std::int64_t{-1}), -1, std::nullopt, T::integer},
        {PlistValue(0), 0, 0u, T::integer},
        {PlistValue(kMax), kMax, static_cast<std::uint64_t>(kMax), T::integer},
        // An unsigned value that fits is held signed; only above INT64_MAX is it unsigned.
        {PlistValue(static_cast<std::uint64_t>(kMax)), kMax, static_cast<std::uint64_t>(kMax), T::integer},
        {PlistValue(static_cast<std::uint64_t>(kMax) + 1), std::nullopt, static_cast<std::uint64_t>(kMax) + 1,
         T::unsignedInteger},
        {PlistValue(kUMax), std::nullopt, kUMax, T::unsignedInteger},
        {PlistValue(4000000000u), 4000000000, 4000000000u, T::integer},
    };
    for (const auto& c : cases) {
        // The trace shows 0 where an accessor should give nothing, so a 0 in a failure message is
        // not always an expected value.
        SCOPED_TRACE(testing::Message() << "int64 " << c.asInt64.value_or(0) << " uint64 " << c.asUint64.value_or(0));
        EXPECT_TRUE(c.value.isInteger());
        EXPECT_EQ(c.value.type(), c.type);
        EXPECT_EQ(c.value.int64(), c.asInt64);
        EXPECT_EQ(c.value.uint64(), c.asUint64);
    }
    // -1 and UINT64_MAX share their bits but are different numbers.
    EXPECT_NE(PlistValue(std::int64_t{-1}), PlistValue(kUMax));
    // Both are held signed, so the C++ type a number was built from does not affect equality.
    EXPECT_EQ(PlistValue(std::int64_t{5}), PlistValue(std::uint64_t{5}));
}

TEST(PlistValue, DictionaryLookups) {
    PlistValue v(PlistValue::Dictionary{
        {"s", "text"},
        {"i", 42},
        {"r", 2.5},
        {"b", false},
        {"a", PlistValue::Array{1, 2}},
        {"d", PlistValue::Dictionary{{"x", 1}}},
        {"bytes", PlistValue::Data{1, 2, 3}},
        {"when", PlistDate{12.5}},
    });
    EXPECT_EQ(v.stringFor("s"), "text");
    EXPECT_EQ(v.stringFor("i"), std::nullopt);  // wrong type gives nothing
    EXPECT_EQ(v.int64For("i"), 42);
    EXPECT_EQ(v.int64For("r"), std::nullopt);
    EXPECT_EQ(v.numberFor("r"), 2.5);
    EXPECT_EQ(v.numberFor("i"), 42.0);
    EXPECT_EQ(v.booleanFor("b"), false);
    EXPECT_EQ(v.booleanFor("i"), std::nullopt);
    // The fatal form stops the test here, before the next line would follow a null pointer.
    ASSERT_NE(v.arrayFor("a"), nullptr);
    EXPECT_EQ(v.arrayFor("a")->size(), 2u);
    ASSERT_NE(v.dictionaryFor("d"), nullptr);
    EXPECT_EQ(v.dataFor("bytes")->size(), 3u);
    EXPECT_EQ(v.dateFor("when")->secondsSince1970, 12.5);
    EXPECT_EQ(v.find("missing"), nullptr);
    // Looking up a key in something other than a dictionary gives null, just like a missing key.
    EXPECT_EQ(PlistValue("not a dictionary").find("s"), nullptr);
}

// Every type survives the JSON form with its type; values that JSON lacks use "$" objects.
TEST(PlistJSON, RoundTripKeepsTypes) {
    // The entries are those most easily confused in JSON: 2 beside 2.0, integers at both 64-bit
    // ends, empty data, and non-finite reals. "dollar" is an ordinary dictionary whose own key is
    // "$date", and it must come back as a dictionary, not as a date.
    PlistValue v(PlistValue::Dictionary{
        {"int", 2},
        {"real", 2.0},
        {"bool", true},
        {"neg", kMin},
        {"big", kUMax},
        {"text", "é {} %@"},
        {"data", PlistValue::Data{0, 255, 10, 13}},
        {"emptyData", PlistValue::Data{}},
        {"date", PlistDate{1700000000.25}},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"inf", -std::numeric_limits<double>::infinity()},
        {"dollar", PlistValue::Dictionary{{"$date", "not a date"}}},
        {"nested", PlistValue::Array{PlistValue::Dictionary{}, PlistValue::Array{}, 1.5}},
    });
    auto text = PlistJSON::toJSON(v).dump();
    auto back = PlistJSON::fromJSON(nlohmann::json::parse(text));
    ASSERT_TRUE(back);
    auto* d = back->dictionary();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->at("int").type(), PlistValue::Type::integer);
    EXPECT_EQ(d->at("real").type(), PlistValue::Type::real);
    EXPECT_EQ(d->at("bool").type(), PlistValue::Type::boolean);
    EXPECT_TRUE(std::isnan(*d->at("nan").real()));
    // NaN never equals itself, so compare the rest without it.
    auto expected = *v.dictionary();
    // This is a copy, as is the expected side, so erasing "nan" leaves the values under test
    // whole.
    auto actual = *d;
    expected.erase("nan");
    actual.erase("nan");
    EXPECT_EQ(PlistValue(actual), PlistValue(expected));
    // The text itself must keep the ".0", which tells the real 2.0 from the integer 2.
    EXPECT_NE(text.find("\"real\":2.0"), std::string::npos) << text;
}

TEST(PlistJSON, LenientReading) {
    // Nulls and undecodable data are dropped and the rest is kept. The list closes up, so [1,
    // null, "x"] becomes [1, "x"] and "x" moves from index 2 to 1. A "$" key that is not
    // recognised stays an ordinary key.
    auto v = PlistJSON::fromJSON(nlohmann::json::parse(
        R"({"ok": 1, "null": null, "badData": {"$data": "***"}, "list": [1, null, "x"], "$unknown": {"$x": 1}})"));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, PlistValue(PlistValue::Dictionary{
                      {"ok", 1},
                      {"list", PlistValue::Array{1, "x"}},
                      {"$unknown", PlistValue::Dictionary{{"$x", 1}}},
                  }));
}

TEST(PlistJSON, Base64) {
    // The lengths cover no padding, one "=" and two. In the last pair, ff 00 splits into the
    // six-bit groups 63, 48 and 0, which are "/", "w" and "A", and one "=" fills the group of
    // four.
    const std::pair<PlistValue::Data, std::string> cases[] = {
        {{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"}, {{0xff, 0x00}, "/wA="}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(PlistJSON::base64(bytes), text);
        EXPECT_EQ(PlistJSON::fromBase64(text), bytes) << text;
    }
    // In turn: a length that is not a multiple of four, a single character that carries too few
    // bits for a byte, a character after the padding, a foreign character, and padding at the
    // front.
    for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!===", "=Zm9"}) EXPECT_EQ(PlistJSON::fromBase64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace quorrin

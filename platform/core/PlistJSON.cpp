/*
 * Converts property-list values to JSON and back with two recursive walks that carry the current
 * depth. The encoding walk wraps kinds that JSON lacks in one-member objects, and the decoding
 * walk looks for those wrappers before it takes an object for a dictionary. A third walk visits
 * the same tree without building anything, so that a caller can learn beforehand that encoding
 * would put null in place of some part. Binary data passes through a base64 pair built on
 * OpenSSL's block functions, which leave padding and strictness to the code here.
 */
#include "platform/core/PlistJSON.hpp"

#include <cctype>
#include <cmath>
#include <limits>

#include <openssl/evp.h>

namespace quorrin {

namespace {
// The top value has depth 0, so a value at depth 512 is still converted and one at 513 is not.
constexpr int kMaxDepth = 512;

nlohmann::json encode(const PlistValue& v, int depth) {
    using Type = PlistValue::Type;
    if (depth > kMaxDepth) return nullptr;
    switch (v.type()) {
        case Type::dictionary: {
            auto obj = nlohmann::json::object();
            for (const auto& [k, item] : *v.dictionary()) obj[k] = encode(item, depth + 1);
            // Any key that starts with "$" is wrapped, not just the known tags: {"$x": 1} becomes
            // {"$dict": {"$x": 1}}. Two or more keys need no wrapper, since decode() looks for
            // tags in one-member objects only.
            if (v.dictionary()->size() == 1 && v.dictionary()->begin()->first.starts_with("$"))
                return nlohmann::json{{"$dict", std::move(obj)}};
            return obj;
        }
        case Type::array: {
            auto arr = nlohmann::json::array();
            for (const auto& item : *v.array()) arr.push_back(encode(item, depth + 1));
            return arr;
        }
        case Type::string: return *v.string();
        case Type::integer: return *v.int64();
        case Type::unsignedInteger: return *v.uint64();
        case Type::real: {
            double d = *v.real();
            // nlohmann::json prints a non-finite number as null, which would lose the value on
            // reading, so these become tagged text.
            if (std::isnan(d)) return nlohmann::json{{"$real", "nan"}};
            if (std::isinf(d)) return nlohmann::json{{"$real", d > 0 ? "inf" : "-inf"}};
            return d;
        }
        case Type::boolean: return *v.boolean();
        case Type::data: return nlohmann::json{{"$data", PlistJSON::base64(*v.data())}};
        case Type::date:
            // JSON has no non-finite number: such a date is no value (see representable()).
            if (!std::isfinite(v.date()->secondsSince1970)) return nullptr;
            return nlohmann::json{{"$date", v.date()->secondsSince1970}};
    }
    return nullptr;
}

// Stops at the first part that encode() would turn into null. NaN and infinite reals pass because
// they have a tagged form; only dates are tested for being finite.
bool representable(const PlistValue& v, int depth) {
    if (depth > kMaxDepth) return false;
    switch (v.type()) {
        case PlistValue::Type::dictionary:
            for (const auto& [k, item] : *v.dictionary())
                if (!representable(item, depth + 1)) return false;
            return true;
        case PlistValue::Type::array:
            for (const auto& item : *v.array())
                if (!representable(item, depth + 1)) return false;
            return true;
        case PlistValue::Type::date: return std::isfinite(v.date()->secondsSince1970);
        default: return true;
    }
}

std::optional<PlistValue> decode(const nlohmann::json& j, int depth);

// An object's members as a dictionary, without reading the object itself as a tagged value.
PlistValue::Dictionary decodeMembers(const nlohmann::json& j, int depth) {
    PlistValue::Dictionary d;
    // `depth` is that of the object holding the members, so each member is one level below. A
    // member that decodes to nothing is skipped and the rest are kept.
    for (const auto& [k, item] : j.items())
        if (auto v = decode(item, depth + 1)) d.emplace(k, std::move(*v));
    return d;
}

std::optional<PlistValue> decode(const nlohmann::json& j, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    switch (j.type()) {
        case nlohmann::json::value_t::object: {
            // A tag counts only when it stands alone: {"$date": 5, "x": 1} is an ordinary
            // dictionary with two keys.
            if (j.size() == 1) {
                auto first = j.begin();
                const std::string& key = first.key();
                const nlohmann::json& inner = first.value();
                // The kind of the inner value is part of the match. {"$data": 5} falls through and
                // becomes a dictionary, while {"$data": "abc"} matches but is no valid base64, so
                // it yields nothing.
                if (key == "$data" && inner.is_string()) {
                    if (auto d = PlistJSON::fromBase64(inner.get_ref<const std::string&>())) return PlistValue(*d);
                    return std::nullopt;
                }
                if (key == "$date" && inner.is_number()) return PlistValue(PlistDate{inner.get<double>()});
                if (key == "$real" && inner.is_string()) {
                    const auto& s = inner.get_ref<const std::string&>();
                    if (s == "nan") return PlistValue(std::numeric_limits<double>::quiet_NaN());
                    if (s == "inf") return PlistValue(std::numeric_limits<double>::infinity());
                    if (s == "-inf") return PlistValue(-std::numeric_limits<double>::infinity());
                    return std::nullopt;
                }
                // The escaped dictionary's members are its own: its single "$" key is a key,
                // never a tag.
                if (key == "$dict" && inner.is_object()) return PlistValue(decodeMembers(inner, depth + 1));
            }
            return PlistValue(decodeMembers(j, depth));
        }
        // Dropped elements leave no gap, so later ones move up: [1, null, 2] is read as [1, 2].
        case nlohmann::json::value_t::array: {
            PlistValue::Array a;
            for (const auto& item : j)
                if (auto v = decode(item, depth + 1)) a.push_back(std::move(*v));
            return PlistValue(std::move(a));
        }
        case nlohmann::json::value_t::string: return PlistValue(j.get<std::string>());
        case nlohmann::json::value_t::boolean: return PlistValue(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return PlistValue(j.get<std::int64_t>());
        // The JSON parser reports non-negative integers as unsigned. PlistValue's constructor
        // turns those up to INT64_MAX back into signed ones, so a 5 written from a signed integer
        // is held signed again.
        case nlohmann::json::value_t::number_unsigned: return PlistValue(j.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return PlistValue(j.get<double>());
        default: return std::nullopt;
    }
}
}  // namespace

nlohmann::json PlistJSON::toJSON(const PlistValue& value) { return encode(value, 0); }

std::optional<PlistValue> PlistJSON::fromJSON(const nlohmann::json& json) { return decode(json, 0); }

bool PlistJSON::representable(const PlistValue& value) { return quorrin::representable(value, 0); }

std::string PlistJSON::base64(const PlistValue::Data& data) {
    if (data.empty()) return {};
    // Four characters for each group of three bytes begun, plus one for the NUL that
    // EVP_EncodeBlock appends: 4 bytes need 4 * 2 + 1 = 9. The returned count leaves the NUL out,
    // so the text is then cut to 8.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::optional<PlistValue::Data> PlistJSON::fromBase64(std::string_view text) {
    if (text.empty()) return PlistValue::Data{};
    if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    // EVP_DecodeBlock skips blanks at either end of its input, so the alphabet is checked first to
    // refuse them.
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" decodes to 3 bytes, of which 3 - 2 = 1
    // is real. The padding is counted here and taken off the result at the end.
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) return std::nullopt;
    PlistValue::Data out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Also keeps the unsigned subtraction below from wrapping round.
    if (n < 0 || static_cast<std::size_t>(n) < padding) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace quorrin

/*
 * Reads numbers and string lists out of plist values, answering nothing when a value is missing or
 * does not fit. The 32-bit reader narrows what the 64-bit one accepts, and the keyed number
 * readers look an entry up and hand it to the matching plain reader.
 */
#include "Shared/EndpointSecurity/ESWire.hpp"

#include <cmath>
#include <limits>

namespace quorrin {

namespace eswire {

std::optional<std::int64_t> int64(const PlistValue& value) {
    if (auto i = value.int64()) return i;
    if (auto d = value.real(); d && std::isfinite(*d)) {
        // -2^63 and 2^63 are exact doubles: the truncated value fits when it lies in [-2^63, 2^63).
        constexpr double limit = 9223372036854775808.0;
        // Drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
        double t = std::trunc(*d);
        // The upper test is strict because casting 2^63 itself to a signed 64-bit integer is
        // undefined.
        if (t >= -limit && t < limit) return static_cast<std::int64_t>(t);
    }
    return std::nullopt;
}

std::optional<std::int32_t> int32(const PlistValue& value) {
    // The range is checked before narrowing, so 2147483648 is refused instead of wrapping to a
    // negative number.
    auto i = int64(value);
    if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*i);
}

std::optional<double> real(const PlistValue& value) { return value.number(); }

std::optional<std::int64_t> int64For(const PlistValue& dict, const std::string& key) {
    auto* v = dict.find(key);
    return v ? int64(*v) : std::nullopt;
}

std::optional<std::int32_t> int32For(const PlistValue& dict, const std::string& key) {
    auto* v = dict.find(key);
    return v ? int32(*v) : std::nullopt;
}

std::optional<double> realFor(const PlistValue& dict, const std::string& key) {
    auto* v = dict.find(key);
    return v ? real(*v) : std::nullopt;
}

std::optional<std::vector<std::string>> stringsFor(const PlistValue& dict, const std::string& key) {
    auto* a = dict.arrayFor(key);
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        auto* s = e.string();
        // One element that is not a string rejects the whole list; an empty array still gives an
        // empty list, which differs from nothing.
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

PlistValue::Array array(const std::vector<std::string>& strings) {
    PlistValue::Array out;
    out.reserve(strings.size());
    for (const auto& s : strings) out.emplace_back(s);
    return out;
}

}  // namespace eswire
}  // namespace quorrin

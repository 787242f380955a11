#pragma once
// Reading the stores' JSON records strictly: a key of the wrong type counts as missing, so
// one bad record makes the caller reject the whole file. Raw values are matched exactly,
// canonically equivalent texts counting as equal.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Shared/Core/TextServices.hpp"
#include "app/Base/RawValue.hpp"

namespace quorrin::StoredJSON {

template <typename E>
std::optional<E> fromEquivalentRawValue(const std::string& text) {
    for (const auto& [value, raw] : RawValues<E>::table)
        if (TextServices::canonicallyEqual(raw, text)) return value;
    return std::nullopt;
}

inline std::optional<std::string> string(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<double> number(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A whole number (also written with a zero fraction) within the signed 64-bit range.
inline std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        const double v = it->get<double>();
        if (std::trunc(v) == v && v >= -9223372036854775808.0 && v < 9223372036854775808.0)
            return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

inline std::optional<bool> boolean(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// An optional key: absent or null gives an empty value; present with another type fails.
template <typename T, typename Read>
bool optional(const nlohmann::json& object, const char* key, Read read, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    out = read(object, key);
    return out.has_value();
}

}  // namespace quorrin::StoredJSON

#pragma once
// Raw values of the models' enumerations. Each enumeration specialises RawValues<E> with a
// table of its cases in declaration order; `listed` marks the enumerations that offer the
// list of all their cases. Construction from a raw value compares the whole value exactly
// (case, accents and spaces count) and gives nothing for any other value.
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrin {

template <typename E>
struct RawValues;  // static constexpr std::array<std::pair<E, RawType>, N> table; static constexpr bool listed;

template <typename E>
constexpr auto rawValue(E value) {
    for (const auto& [c, raw] : RawValues<E>::table)
        if (c == value) return raw;
    return RawValues<E>::table.front().second;  // unreachable for a valid case
}

template <typename E, typename Raw>
constexpr std::optional<E> fromRawValue(const Raw& raw) {
    for (const auto& [c, r] : RawValues<E>::table)
        if (r == raw) return c;
    return std::nullopt;
}

template <typename E>
    requires(RawValues<E>::listed)
std::vector<E> allCases() {
    std::vector<E> out;
    for (const auto& entry : RawValues<E>::table) out.push_back(entry.first);
    return out;
}

}  // namespace quorrin

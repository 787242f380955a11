#pragma once
// A 128-bit identifier, written in upper-case hexadecimal groups: random ones (version 4)
// for in-memory identities, and the name-based ones that alert identities compute.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();
    static std::optional<UUID> parse(std::string_view text);
    std::string string() const;

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::UUID> {
    std::size_t operator()(const quorrin::UUID& u) const noexcept {
        std::size_t h = 0;
        for (auto b : u.bytes) h = h * 131 + b;
        return h;
    }
};

/*
 * Picks the user profiles out of a browser's user-data folder listing, given as bare entry names,
 * and orders them.
 */
#include "daemon/Inventory/ChromiumProfiles.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorrin {

namespace {
// A decimal integer with an optional leading sign, nothing else around it.
std::optional<std::int64_t> integerValue(std::string_view text) {
    // from_chars accepts a leading '-' but not '+', so the plus is taken off by hand; a digit must
    // then follow, which refuses "+-3".
    bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && (text.front() < '0' || text.front() > '9'))) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Trailing characters ("2 old") and numbers beyond 64 bits are refused, not cut.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
}  // namespace

std::vector<std::string> ChromiumProfiles::names(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    if (std::find(entries.begin(), entries.end(), "Default") != entries.end()) out.emplace_back("Default");
    std::vector<std::pair<std::int64_t, std::string>> numbered;
    constexpr std::string_view prefix = "Profile ";
    for (const auto& name : entries) {
        if (name.size() <= prefix.size() || std::string_view(name).substr(0, prefix.size()) != prefix) continue;
        if (auto n = integerValue(std::string_view(name).substr(prefix.size()))) numbered.emplace_back(*n, name);
    }
    // Sorted as numbers, so "Profile 2" precedes "Profile 10"; equal numbers such as "Profile 1"
    // and "Profile 01" keep the listing's order.
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [n, name] : numbered) out.push_back(std::move(name));
    return out;
}

}  // namespace quorrin

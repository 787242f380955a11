/*
 * Builds textual event identifiers from a time in whole milliseconds, an app name, a kind and a
 * target. Keys come first; occurrences then numbers a whole list of them, and id joins a key with
 * its number so that events with equal keys stay apart.
 */
#include "app/Services/EventIdentity.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace quorrin {

std::int64_t EventIdentity::milliseconds(double secondsSince1970) {
    const double ms = std::round(secondsSince1970 * 1000.0);  // halves away from zero
    // Converting NaN or an out-of-range double to an integer is undefined behaviour, hence 0 for
    // NaN and the nearest end of the range otherwise.
    if (std::isnan(ms)) return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (ms >= limit) return std::numeric_limits<std::int64_t>::max();
    if (ms < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::string EventIdentity::key(double timestamp, std::string_view appName, std::string_view kind,
                               std::string_view target) {
    std::string out = std::to_string(milliseconds(timestamp));
    out += '|';
    out += appName;
    out += '|';
    out += kind;
    out += '|';
    out += target;
    return out;
}

std::string EventIdentity::id(std::string_view key, std::int64_t occurrence) {
    std::string out(key);
    out += '|';
    out += std::to_string(occurrence);
    return out;
}

std::vector<std::int64_t> EventIdentity::occurrences(const std::vector<std::string>& keys) {
    std::vector<std::int64_t> out;
    out.reserve(keys.size());
    std::unordered_map<std::string, std::int64_t> seen;
    // Keys a, b, a give 0, 0, 1: a new key starts at 0, and the numbers depend on the order of the
    // list.
    for (const auto& k : keys) out.push_back(seen[k]++);
    return out;
}

}  // namespace quorrin

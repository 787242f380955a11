/*
 * Builds the identity of an event in steps: a key from its contents, a number for its rank among
 * equal keys, then both joined as the id.
 */
#include "app/Base/EventIdentity.hpp"

#include "Shared/App/AlertIdentity.hpp"

#include <unordered_map>

namespace quorrin {

std::int64_t EventIdentity::milliseconds(double secondsSince1970) {
    return AlertIdentity::milliseconds(secondsSince1970);
}

std::string EventIdentity::key(double timestamp, std::string_view appName, std::string_view kind,
                               std::string_view target) {
    // For example 1.5, "A", "k" and "t" give "1500|A|k|t", and occurrence 0 then gives the id
    // "1500|A|k|t|0".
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
    // A new key starts at 0, so a, b, a gives 0, 0, 1; reordering equal keys renumbers their
    // events.
    for (const auto& k : keys) out.push_back(seen[k]++);
    return out;
}

}  // namespace quorrin

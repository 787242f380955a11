#pragma once
// Identity of an activity event: the instant in whole milliseconds, the app name, the kind
// text and the target joined by "|", and an occurrence number that tells apart events
// sharing one key. Nothing is escaped.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct EventIdentity {
    // Seconds since 1970 times 1000, to the nearest whole number, halves away from zero.
    // Instants beyond the signed 64-bit range are held at its bounds; not-a-number gives 0.
    static std::int64_t milliseconds(double secondsSince1970);
    static std::string key(double timestamp, std::string_view appName, std::string_view kind,
                           std::string_view target);
    static std::string id(std::string_view key, std::int64_t occurrence);
    // For each key, how many earlier entries hold the same text.
    static std::vector<std::int64_t> occurrences(const std::vector<std::string>& keys);
};

}  // namespace quorrin

#pragma once
// One process instance: its id and its pid version. The version tells apart two processes
// that were given the same id one after the other (the process's start time); it stays
// the same when the process executes a new program.
#include <cstdint>
#include <string>

namespace quorrin {

struct ESProcessKey {
    std::int32_t pid = 0;
    std::uint64_t version = 0;
    bool operator==(const ESProcessKey&) const = default;
    // "pid.version" in decimal.
    std::string text() const { return std::to_string(pid) + "." + std::to_string(version); }
};

}  // namespace quorrin

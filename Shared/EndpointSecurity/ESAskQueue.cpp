/*
 * Supplies the parts of the ask queue that need no handle type: refusal texts, table keys and the
 * first question id.
 */
#include "Shared/EndpointSecurity/ESAskQueue.hpp"

#include <array>
#include <random>

namespace quorrin {

namespace {
// Both conversions read this one table, so a text written by rawValue is read back by refusalFrom.
constexpr std::array<std::pair<ESAskQueueTypes::Refusal, const char*>, 3> kRefusals{{
    {ESAskQueueTypes::Refusal::nobody, "personne pour répondre"},
    {ESAskQueueTypes::Refusal::tooShort, "délai de macOS trop court"},
    {ESAskQueueTypes::Refusal::full, "trop d'accès en attente"},
}};
}  // namespace

const char* ESAskQueueTypes::rawValue(Refusal refusal) {
    for (const auto& [r, raw] : kRefusals)
        if (r == refusal) return raw;
    return "";
}

std::optional<ESAskQueueTypes::Refusal> ESAskQueueTypes::refusalFrom(std::string_view raw) {
    for (const auto& [r, text] : kRefusals)
        if (raw == text) return r;
    return std::nullopt;
}

std::string ESAskQueueTypes::key(std::string_view first, std::string_view second) {
    std::string out;
    out.reserve(first.size() + 1 + second.size());
    out.append(first);
    // The separator keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise share a
    // key.
    out.push_back('\0');
    out.append(second);
    return out;
}

std::int64_t ESAskQueueTypes::randomFirstID() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937_64 engine(seed);
    // The queue counts up from this id, and the upper bound leaves ample room before a 64-bit
    // overflow.
    return std::uniform_int_distribution<std::int64_t>(1, maximumFirstID)(engine);
}

}  // namespace quorrin

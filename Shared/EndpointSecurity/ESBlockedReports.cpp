/*
 * Keeps, for each tool, path and kind of refusal, the time a report was last let through, and
 * holds back repeats that come less than `quiet` seconds later.
 */
#include "Shared/EndpointSecurity/ESBlockedReports.hpp"

#include <iterator>

namespace quorrin {

bool ESBlockedReports::shouldReport(const std::optional<std::string>& tool, std::string_view path, double at,
                                   std::string_view what) {
    // The zero bytes keep the parts apart: without them tool "a" with path "bc" and tool "ab" with
    // path "c" would share a key.
    std::string key = tool ? *tool : std::string("?");
    key.push_back('\0');
    key.append(path);
    key.push_back('\0');
    key.append(what);
    auto it = last_.find(key);
    // A held-back report leaves the stored time alone, so a steady stream still gets one through
    // each time `quiet` has passed.
    if (it != last_.end() && at - it->second < quiet) return false;
    last_.insert_or_assign(std::move(key), at);
    if (last_.size() > 1000) {
        // Entries this old would no longer hold anything back, so dropping them changes no answer.
        std::erase_if(last_, [at](const auto& entry) { return !(at - entry.second < quiet); });
    }
    return true;
}

}  // namespace quorrin

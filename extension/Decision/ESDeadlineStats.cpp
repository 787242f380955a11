/*
 * Folds each answer's remaining time into a minimum, maximum and count per kind, which takeSummary
 * turns into text and then clears.
 */
#include "extension/Decision/ESDeadlineStats.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorrin {

void ESDeadlineStats::record(const std::string& kind, double secondsLeft) {
    auto it = ranges_.find(kind);
    if (it == ranges_.end()) {
        // The first value seeds both ends, since Range's default zeros would hold the minimum at
        // 0: 2.0 then 0.5 gives 0.50 à 2.00.
        ranges_.emplace(kind, Range{secondsLeft, secondsLeft, 1});
        return;
    }
    it->second.min = std::min(it->second.min, secondsLeft);
    it->second.max = std::max(it->second.max, secondsLeft);
    ++it->second.count;
}

std::optional<std::string> ESDeadlineStats::takeSummary() {
    if (ranges_.empty()) return std::nullopt;
    std::string text;
    for (const auto& [kind, r] : ranges_) {
        if (!text.empty()) text += " ; ";
        text += fmt::format("{} : {:.2f} à {:.2f} s ({})", kind, r.min, r.max, r.count);
    }
    ranges_.clear();
    return text;
}

}  // namespace quorrin

#pragma once
// The words of an activity record's facts (ActivityFacts), made where they are shown, in the
// language `translate` gives (the French key itself when it has none). Names of zones may
// have a translation; paths, program names and old file names are data and stay as they are.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/App/DaemonEventText.hpp"
#include "Shared/Core/ActivityFacts.hpp"

namespace quorrin {

struct ActivityFactsText {
    // The sentence of the event's details: `appName` as the screen shows it, `target` the
    // record's target.
    static std::string details(const ActivityFacts& facts, const std::string& appName, const std::string& target,
                               const TextLookup& translate);
    // The key of the event's title where its facts call for one of its own (a refusal, and
    // how it ended), else nothing: the kind's title serves.
    static std::optional<std::string_view> titleKey(const ActivityFacts& facts);
    // The key of the event's type: a removal or a rename seen in a zone, else nothing.
    static std::optional<std::string_view> typeKey(const ActivityFacts& facts);
    // Every key the three above may use, for the check that each has its English text.
    static std::vector<std::string_view> keys();
};

}  // namespace quorrin

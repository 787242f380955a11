#pragma once
// What the rules screen computes from the app-wide rule list: the filter segments, the
// filtered list, the three counters and the rule whose detail is shown.
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Base/RawValue.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/UUID.hpp"

namespace quorrin {

enum class RuleFilter { all, enabled, disabled, blocking };

template <>
struct RawValues<RuleFilter> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<RuleFilter, std::string_view>, 4> table{{
        {RuleFilter::all, "Toutes"},
        {RuleFilter::enabled, "Activées"},
        {RuleFilter::disabled, "Désactivées"},
        {RuleFilter::blocking, "Blocage prévu"},
    }};
};

// Whether `filter` keeps `rule`; "Blocage prévu" keeps both actions that would stop an access.
bool keeps(RuleFilter filter, const Rule& rule);
// The rules `filter` keeps, in the list's own order.
std::vector<Rule> filteredRules(const std::vector<Rule>& rules, RuleFilter filter);

struct RulesCounters {
    long long total = 0;        // "Règles totales"
    long long active = 0;       // "Actives": enabled and operational (the state's count)

    bool operator==(const RulesCounters&) const = default;
};

// Counts over every rule, whatever the filter; `activeRulesCount` is the state's own count.
RulesCounters rulesCounters(const std::vector<Rule>& rules, long long activeRulesCount);

// The first rule of the whole list with the selected identifier; none without a selection
// or when no rule has it any more.
std::optional<Rule> selectedRule(const std::vector<Rule>& rules, const std::optional<UUID>& selectedRuleID);

}  // namespace quorrin

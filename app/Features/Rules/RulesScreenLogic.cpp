/*
 * Narrows the rule list to one filter segment, counts the rules for the counter tiles and finds
 * the selected rule. The functions keep no state and return copies, so the results stay valid when
 * the source list changes.
 */
#include "app/Features/Rules/RulesScreenLogic.hpp"

#include <algorithm>

namespace quorrin {

bool keeps(RuleFilter filter, const Rule& rule) {
    switch (filter) {
        case RuleFilter::all: return true;
        case RuleFilter::enabled: return rule.enabled;
        case RuleFilter::disabled: return !rule.enabled;
        case RuleFilter::blocking:
            return rule.action == RuleAction::requireConfirmation || rule.action == RuleAction::block;
    }
    // Reached only by a value outside the four enumerators; such a filter keeps nothing.
    return false;
}

std::vector<Rule> filteredRules(const std::vector<Rule>& rules, RuleFilter filter) {
    if (filter == RuleFilter::all) return rules;
    std::vector<Rule> kept;
    std::copy_if(rules.begin(), rules.end(), std::back_inserter(kept),
                 [filter](const Rule& rule) { return keeps(filter, rule); });
    return kept;
}

RulesCounters rulesCounters(const std::vector<Rule>& rules, long long activeRulesCount) {
    RulesCounters counters;
    // The rules that can fire: a "Bientôt disponible" placeholder is not counted.
    counters.total = std::count_if(rules.begin(), rules.end(), [](const Rule& rule) { return rule.isOperational(); });
    // Passed through as given: only the total is counted from `rules` here.
    counters.active = activeRulesCount;
    return counters;
}

std::optional<Rule> selectedRule(const std::vector<Rule>& rules, const std::optional<UUID>& selectedRuleID) {
    if (!selectedRuleID) return std::nullopt;
    auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& rule) { return rule.id == *selectedRuleID; });
    if (it == rules.end()) return std::nullopt;
    // Duplicates are not looked for: the search stops at the first match, and the caller gets its
    // own copy.
    return *it;
}

}  // namespace quorrin

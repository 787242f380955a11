/*
 * Turns a Rule into the texts, badge kinds and switch state that RuleCard and RuleDetail display,
 * without touching any widget or keeping any state. Most choices hang on two facts, rule.enabled
 * and rule.isOperational(), and a rule that is not operational is never presented as on, even if
 * its enabled flag is set. Absent badges and descriptions come back as nullopt, which the views
 * take as "create nothing".
 */
#include "app/Features/Rules/RulePresentation.hpp"

#include "app/Features/Rules/LocaleDateText.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {
// The three labels are French texts used as keys for Localized::string, which is why the capitals
// of the detail page are separate keys. descriptiveKind colours the first two lines only; the
// third takes its kind from the action.
std::vector<RuleLogicLine> logicLines(const Rule& rule, const char* when, const char* scope, const char* then,
                                      DSStatusKind descriptiveKind) {
    return {
        {Localized::string(when), rule.trigger.summary(), std::string(rule.trigger.icon()), descriptiveKind},
        {Localized::string(scope), rule.scope.summary(), std::string(rule.scope.icon()), descriptiveKind},
        {Localized::string(then), label(rule.action), std::string(icon(rule.action)), statusKind(rule.action)},
    };
}
}  // namespace

std::vector<RuleLogicLine> RulePresentation::cardTaglines(const Rule& rule) {
    return logicLines(rule, "Quand", "Pour", "Alors", DSStatusKind::neutral);
}

std::vector<RuleLogicLine> RulePresentation::detailRows(const Rule& rule) {
    return logicLines(rule, "QUAND", "POUR", "ALORS", DSStatusKind::info);
}

std::string RulePresentation::shownName(const Rule& rule) { return Localized::known(rule.name); }

// An empty description that is present still counts as one, so the views make a label for it.
std::optional<std::string> RulePresentation::shownDescription(const Rule& rule) {
    if (!rule.ruleDescription) return std::nullopt;
    return Localized::known(*rule.ruleDescription);
}

// Looks at enabled alone, so the card of a disabled rule that is not operational carries both this
// badge and the "Bientôt disponible" one.
std::optional<RuleBadge> RulePresentation::cardDisabledBadge(const Rule& rule) {
    if (rule.enabled) return std::nullopt;
    return RuleBadge{DSStatusKind::neutral, Localized::string("Désactivée"), std::nullopt};
}

std::optional<RuleBadge> RulePresentation::cardSoonBadge(const Rule& rule) {
    if (rule.isOperational()) return std::nullopt;
    return RuleBadge{DSStatusKind::neutral, Localized::string("Bientôt disponible"), std::nullopt};
}

// Not being operational wins over the enabled flag: such a rule reads as off and locked, and
// applyRuleSwitch then hides the switch.
RulePresentation::Switch RulePresentation::switchState(const Rule& rule) {
    if (!rule.isOperational()) return {false, false};
    return {rule.enabled, true};
}

RuleBadge RulePresentation::priorityBadge(const Rule& rule) {
    return {statusKind(rule.priority), badgeLabel(rule.priority), std::nullopt};
}

// An operational rule gives three badges (priority, action, state) and any other gives two
// (action, "Bientôt disponible"), so a badge's index depends on the rule. Unlike the card, the
// state is a single badge, where "Bientôt disponible" hides "Désactivée".
std::vector<RuleBadge> RulePresentation::detailBadges(const Rule& rule) {
    // A rule that cannot act yet is not said to be on.
    RuleBadge state = !rule.isOperational()
                          ? RuleBadge{DSStatusKind::neutral, Localized::string("Bientôt disponible"), std::nullopt}
                      : rule.enabled ? RuleBadge{DSStatusKind::success, Localized::string("Activée"), std::nullopt}
                                     : RuleBadge{DSStatusKind::neutral, Localized::string("Désactivée"), std::nullopt};
    std::vector<RuleBadge> badges;
    if (rule.isOperational()) badges.push_back(priorityBadge(rule));  // none for a rule that cannot fire
    badges.push_back({statusKind(rule.action), label(rule.action), std::string(icon(rule.action))});
    badges.push_back(std::move(state));
    return badges;
}

// The two conditions are independent, so a rule can get both notes, the one about the action
// first.
std::vector<std::string> RulePresentation::detailNotes(const Rule& rule) {
    std::vector<std::string> notes;
    if (requiresProtectionMode(rule.action))
        notes.push_back(Localized::string(
            "Cette action n'est pas encore appliquée par les règles : le mode Protection bloque par les zones au "
            "niveau Bloquer."));
    if (!rule.isOperational())
        notes.push_back(Localized::string(
            "Quorrin ne détecte pas encore ce type d'événement : cette règle ne se déclenchera pas."));
    return notes;
}

std::vector<std::pair<std::string, std::string>> RulePresentation::statsRows(const Rule& rule) {
    return {
        {Localized::string("Créée le"), LocaleDateText::longDate(rule.createdAt)},
        {Localized::string("Priorité"), label(rule.priority)},
    };
}

}  // namespace quorrin

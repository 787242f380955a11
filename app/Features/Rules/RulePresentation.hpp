#pragma once
// What a rule card and a rule detail show of one rule: the three logic lines, the badges
// and the notes, as texts (already looked up), symbol names and status kinds.
#include <optional>
#include <string>
#include <vector>

#include "app/Models/Rule.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

// One logic line: its heading, the value, the symbol and the status kind that colours it.
struct RuleLogicLine {
    std::string label;  // looked up; the card shows it in capitals
    std::string value;
    std::string icon;
    DSStatusKind kind = DSStatusKind::neutral;

    bool operator==(const RuleLogicLine&) const = default;
};

struct RuleBadge {
    DSStatusKind kind = DSStatusKind::neutral;
    std::string label;  // looked up
    std::optional<std::string> icon;

    bool operator==(const RuleBadge&) const = default;
};

struct RulePresentation {
    RulePresentation() = delete;

    // "Quand" / "Pour" / "Alors": trigger and scope neutral, the action in its own kind.
    static std::vector<RuleLogicLine> cardTaglines(const Rule& rule);
    // "QUAND" / "POUR" / "ALORS": trigger and scope info, the action in its own kind.
    static std::vector<RuleLogicLine> detailRows(const Rule& rule);

    // The name and the description as shown (looked up, typed texts unchanged).
    static std::string shownName(const Rule& rule);
    static std::optional<std::string> shownDescription(const Rule& rule);

    // The card's "Désactivée" badge, for a disabled rule only.
    static std::optional<RuleBadge> cardDisabledBadge(const Rule& rule);
    // The card's "Bientôt disponible" badge, for a rule the app cannot act on yet.
    static std::optional<RuleBadge> cardSoonBadge(const Rule& rule);
    // The rule's switch, on the card and in the detail: on only for a rule that acts; a rule
    // the app cannot act on yet shows it off and it cannot be changed (its stored choice is
    // kept for when it can).
    struct Switch {
        bool on = false;
        bool enabled = false;
        bool operator==(const Switch&) const = default;
    };
    static Switch switchState(const Rule& rule);
    // Priority badge (no symbol), shared by card and detail.
    static RuleBadge priorityBadge(const Rule& rule);
    // The detail's badges in order: priority, action (with its symbol), state.
    static std::vector<RuleBadge> detailBadges(const Rule& rule);

    // The detail's notes, in order: the Protection note (blocking actions), then the note of
    // a rule that will not fire.
    static std::vector<std::string> detailNotes(const Rule& rule);

    // The statistics rows: "Créée le" (long date, no time) and "Priorité".
    static std::vector<std::pair<std::string, std::string>> statsRows(const Rule& rule);
};

}  // namespace quorrin

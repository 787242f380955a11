#pragma once
// The form of the new-rule sheet, without its widgets: the five trigger presets, the
// prefill an event screen passes in, the fields and the rule "Créer" makes of them.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/Base/RawValue.hpp"
#include "app/Models/Rule.hpp"

namespace quorrin {

// The triggers offered when the sheet is opened without a prefill. The raw value is also the
// label (a localisation key) and the identity.
enum class RuleTriggerPreset { sensitiveZones, promptInjection, mcpCall, networkConnection, processExecution };

template <>
struct RawValues<RuleTriggerPreset> {
    using P = RuleTriggerPreset;
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<P, std::string_view>, 5> table{{
        {P::sensitiveZones, "Changement dans une zone sensible"},
        {P::promptInjection, "Injection de prompt détectée"},
        {P::mcpCall, "Appel MCP (tout serveur)"},
        {P::networkConnection, "Connexion sortante (tout domaine)"},
        {P::processExecution, "Exécution d'un process IA"},
    }};
};

// The trigger of a preset; the zone preset watches the credentials category only.
RuleTrigger ruleTrigger(RuleTriggerPreset preset);

// A suggested name and the trigger of the rule to create, made from an event.
struct AddRulePrefill {
    std::string name;
    RuleTrigger trigger;

    bool operator==(const AddRulePrefill&) const = default;
};

class AddRuleForm {
public:
    explicit AddRuleForm(std::optional<AddRulePrefill> prefill = std::nullopt) : prefill_(std::move(prefill)) {}

    std::string name;
    std::string description;
    RuleTriggerPreset triggerPreset = RuleTriggerPreset::sensitiveZones;
    RuleAction action = RuleAction::notify;
    Rule::Priority priority = Rule::Priority::normal;

    const std::optional<AddRulePrefill>& prefill() const { return prefill_; }

    // A name that is not only spaces and tabs.
    bool canSave() const;
    // Each time the sheet appears: an empty name (untrimmed) takes the prefill's name.
    void onAppear();
    // The prefill's trigger when there is one, else the chosen preset's.
    RuleTrigger trigger() const;
    // The rule "Créer" adds: trimmed texts (an empty description is none), all AI apps,
    // enabled, created at `now`, never triggered.
    Rule makeRule(double now) const;

private:
    std::optional<AddRulePrefill> prefill_;
};

}  // namespace quorrin

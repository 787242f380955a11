/*
 * Turns the form's fields into a Rule. A prefill, when there is one, supplies the name on
 * appearance and replaces the trigger preset; makeRule() then gathers everything.
 */
#include "app/Features/Rules/AddRuleForm.hpp"

#include "Shared/Core/TextServices.hpp"

namespace quorrin {

RuleTrigger ruleTrigger(RuleTriggerPreset preset) {
    switch (preset) {
        case RuleTriggerPreset::sensitiveZones: return RuleTrigger::sensitiveCategory(SensitiveZone::Category::credentials);
        case RuleTriggerPreset::promptInjection: return RuleTrigger::promptInjection();
        case RuleTriggerPreset::mcpCall: return RuleTrigger::mcpCall();
        case RuleTriggerPreset::networkConnection: return RuleTrigger::networkConnection();
        case RuleTriggerPreset::processExecution: return RuleTrigger::processExecution();
    }
    // Reached only by a value that matches none of the cases.
    return RuleTrigger::promptInjection();
}

// A name of spaces alone counts as empty.
bool AddRuleForm::canSave() const { return !TextServices::trimmingWhitespace(name).empty(); }

// Fills only an empty name, so text already typed survives another appearance.
void AddRuleForm::onAppear() {
    if (!prefill_ || !name.empty()) return;
    name = prefill_->name;
}

RuleTrigger AddRuleForm::trigger() const { return prefill_ ? prefill_->trigger : ruleTrigger(triggerPreset); }

// Doesn't check canSave(), so callers must. A blank description leaves ruleDescription at its
// default.
Rule AddRuleForm::makeRule(double now) const {
    Rule rule;
    rule.id = UUID::random();
    rule.name = TextServices::trimmingWhitespace(name);
    std::string trimmedDescription = TextServices::trimmingWhitespace(description);
    if (!trimmedDescription.empty()) rule.ruleDescription = std::move(trimmedDescription);
    rule.trigger = trigger();
    rule.scope = RuleScope::allAIApps();
    rule.action = action;
    rule.enabled = true;
    rule.priority = priority;
    rule.createdAt = now;
    rule.lastTriggeredAt = std::nullopt;
    rule.triggeredCount = 0;
    return rule;
}

}  // namespace quorrin

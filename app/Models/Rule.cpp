/*
 * Turns a rule's trigger, scope, action and priority into localized text, icon names and status
 * levels, tells whether a rule is operational, and hashes the two variant types. Trigger and scope
 * are handled with std::visit over a set of lambdas, one for each alternative and no catch-all, so
 * a new alternative does not compile until each visit covers it. The switches over action and
 * priority end with a return for values outside the enumerators. The French texts are the keys
 * handed to Localized.
 */
#include "app/Models/Rule.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {
// Merges several lambdas into one callable: it inherits from each and brings their call operators
// into a single overload set, from which std::visit picks by the type of the alternative held.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the base list from the lambdas passed in braces, since their types have no name that
// could be written out.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// The composed key has a %@ for the value; the fixed one stands for "any". In French, the domain
// "example.com" gives "Connexion vers example.com" and no domain gives "Connexion sortante". Only
// an absent value picks the fixed text: an empty string still goes into the composed one.
std::string withOptional(const std::optional<std::string>& value, std::string_view composedKey,
                         std::string_view fixedKey) {
    if (value) return Localized::format(composedKey, {*value});
    return Localized::string(fixedKey);
}
}  // namespace

std::string RuleTrigger::summary() const {
    return std::visit(
        Overloaded{
            [](const PathAccess& t) { return Localized::format("Changement dans le chemin %@", {t.pattern}); },
            [](const SensitiveCategory& t) {
                // The category's raw value is a French text of the app's own, so it goes through
                // Localized::known before being inserted. A path, domain, command or server name
                // is the user's data and goes in as it stands.
                return Localized::format("Changement dans une zone « %@ »",
                                         {Localized::known(rawValue(t.category))});
            },
            [](const NetworkConnection& t) {
                return withOptional(t.domain, "Connexion vers %@", "Connexion sortante");
            },
            [](const ProcessExecution& t) {
                return withOptional(t.commandHint, "Exécution : %@", "Toute exécution de process");
            },
            [](const PermissionGranted& t) {
                return Localized::format("Permission « %@ » accordée", {Localized::known(rawValue(t.service))});
            },
            [](const McpCall& t) { return withOptional(t.serverName, "Appel MCP %@", "Tout appel MCP"); },
            [](const PromptInjection&) { return Localized::string("Injection de prompt détectée"); },
        },
        value);
}

std::string_view RuleTrigger::icon() const {
    return std::visit(Overloaded{
                          [](const PathAccess&) -> std::string_view { return "folder.fill"; },
                          [](const SensitiveCategory&) -> std::string_view { return "lock.shield.fill"; },
                          [](const NetworkConnection&) -> std::string_view { return "arrow.up.right.circle.fill"; },
                          [](const ProcessExecution&) -> std::string_view { return "play.rectangle.fill"; },
                          [](const PermissionGranted&) -> std::string_view { return "key.fill"; },
                          [](const McpCall&) -> std::string_view { return "antenna.radiowaves.left.and.right"; },
                          [](const PromptInjection&) -> std::string_view { return "exclamationmark.bubble.fill"; },
                      },
                      value);
}

bool RuleTrigger::isOperational() const {
    return std::holds_alternative<PathAccess>(value) || std::holds_alternative<SensitiveCategory>(value);
}

std::string RuleScope::summary() const {
    return std::visit(Overloaded{
                          [](const AllAIApps&) { return Localized::string("Tous les assistants IA"); },
                          [](const SpecificApps& s) {
                              // One name is shown as it is; otherwise the count is, so three names
                              // give "3 applications" and an empty list gives "0 applications".
                              if (s.appNames.size() == 1) return s.appNames.front();
                              return Localized::format("%lld applications", {std::to_string(s.appNames.size())});
                          },
                          [](const ByKind& s) {
                              return Localized::format("Type : %@", {Localized::known(rawValue(s.kind))});
                          },
                      },
                      value);
}

// Each lambda spells out its return type because std::visit needs the same one from all of them,
// and a bare literal would be deduced as const char*. The call for a kind is qualified with
// quorrin:: because this member, also named icon, would otherwise hide the free function.
std::string_view RuleScope::icon() const {
    return std::visit(Overloaded{
                          [](const AllAIApps&) -> std::string_view { return "person.3.fill"; },
                          [](const SpecificApps&) -> std::string_view { return "person.fill"; },
                          [](const ByKind& s) -> std::string_view { return quorrin::icon(s.kind); },
                      },
                      value);
}

// The raw value doubles as the translation key, so rewording it in RawValues changes the key
// looked up here.
std::string label(RuleAction action) { return Localized::known(rawValue(action)); }

std::string_view icon(RuleAction action) {
    switch (action) {
        case RuleAction::logOnly: return "doc.text";
        case RuleAction::notify: return "bell.fill";
        case RuleAction::requireConfirmation: return "questionmark.circle.fill";
        case RuleAction::block: return "hand.raised.fill";
    }
    return "";
}

// The status rises with how far the action interferes, from logging up to refusing.
DSStatusKind statusKind(RuleAction action) {
    switch (action) {
        case RuleAction::logOnly: return DSStatusKind::neutral;
        case RuleAction::notify: return DSStatusKind::info;
        case RuleAction::requireConfirmation: return DSStatusKind::warning;
        case RuleAction::block: return DSStatusKind::critical;
    }
    return DSStatusKind::neutral;
}

// These two hold up or refuse an access, which observation mode does not do. An action added to
// the enum counts as needing no Protection until it is named here.
bool requiresProtectionMode(RuleAction action) {
    return action == RuleAction::requireConfirmation || action == RuleAction::block;
}

std::string label(RulePriority priority) {
    switch (priority) {
        case RulePriority::low: return Localized::string("Basse");
        case RulePriority::normal: return Localized::string("Normale");
        case RulePriority::high: return Localized::string("Haute");
        case RulePriority::critical: return Localized::string("Critique");
    }
    return {};
}

// Uses whole phrases as keys instead of joining a noun to label()'s word, which leaves each
// language free in its word order and agreement.
std::string badgeLabel(RulePriority priority) {
    switch (priority) {
        case RulePriority::low: return Localized::string("Priorité basse");
        case RulePriority::normal: return Localized::string("Priorité normale");
        case RulePriority::high: return Localized::string("Priorité haute");
        case RulePriority::critical: return Localized::string("Priorité critique");
    }
    return {};
}

DSStatusKind statusKind(RulePriority priority) {
    switch (priority) {
        case RulePriority::low: return DSStatusKind::neutral;
        case RulePriority::normal: return DSStatusKind::info;
        case RulePriority::high: return DSStatusKind::warning;
        case RulePriority::critical: return DSStatusKind::critical;
    }
    return DSStatusKind::neutral;
}

// Both halves are required: a path trigger limited to one app is not operational, and neither is a
// network trigger that covers all apps. The scope is judged by the alternative it holds, so a list
// that happens to name every app does not count.
bool Rule::isOperational() const {
    return trigger.isOperational() && std::holds_alternative<RuleScope::AllAIApps>(scope.value);
}

}  // namespace quorrin

// Defined here because it uses Overloaded, which lives in this source file's unnamed namespace;
// the quorrin:: prefix still reaches it from outside that namespace.
std::size_t std::hash<quorrin::RuleTrigger>::operator()(const quorrin::RuleTrigger& t) const {
    using T = quorrin::RuleTrigger;
    // Starting from the alternative's index tells apart triggers with the same payload, such as a
    // domain and a server name both spelled "x". PromptInjection carries no data, so its payload
    // is a constant 0 and the index alone identifies it.
    std::size_t seed = t.value.index();
    std::size_t payload = std::visit(
        quorrin::Overloaded{
            [](const T::PathAccess& p) { return quorrin::hashOf(p.pattern); },
            [](const T::SensitiveCategory& p) { return quorrin::hashOf(p.category); },
            [](const T::NetworkConnection& p) { return quorrin::hashOf(p.domain); },
            [](const T::ProcessExecution& p) { return quorrin::hashOf(p.commandHint); },
            [](const T::PermissionGranted& p) { return quorrin::hashOf(p.service); },
            [](const T::McpCall& p) { return quorrin::hashOf(p.serverName); },
            [](const T::PromptInjection&) { return std::size_t{0}; },
        },
        t.value);
    quorrin::hashCombine(seed, payload);
    return seed;
}

// Same scheme as for triggers: index first, then payload, with 0 for the alternative that has no
// data.
std::size_t std::hash<quorrin::RuleScope>::operator()(const quorrin::RuleScope& s) const {
    using S = quorrin::RuleScope;
    std::size_t seed = s.value.index();
    std::size_t payload = std::visit(quorrin::Overloaded{
                                         [](const S::AllAIApps&) { return std::size_t{0}; },
                                         [](const S::SpecificApps& p) { return quorrin::hashOf(p.appNames); },
                                         [](const S::ByKind& p) { return quorrin::hashOf(p.kind); },
                                     },
                                     s.value);
    quorrin::hashCombine(seed, payload);
    return seed;
}

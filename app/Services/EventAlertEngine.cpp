/*
 * Decides which activity events become security alerts. makeAlert looks at the event alone and
 * drafts an alert with its text and severity, or nothing; generate then gives the draft an id and
 * lets the user's enabled rules keep it, drop it or raise its severity. Blocked accesses and
 * prompt injections skip the rule matcher and have their own conditions. coverage answers a
 * related question without any event: how far the rules would alert on a given zone. No state is
 * kept between calls.
 */
#include "app/Services/EventAlertEngine.hpp"

#include "Shared/App/ActivityFactsText.hpp"
#include "Shared/App/AlertIdentity.hpp"
#include "Shared/Core/RuleMatcher.hpp"
#include "Shared/Core/ZonePathRules.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// Reduces a rule to what the matcher needs. Triggers other than a path or a category become other,
// which loses their type, so generate checks prompt-injection rules on the rule itself.
RuleMatcher::Spec specOf(const Rule& rule) {
    RuleMatcher::Spec spec;
    if (auto path = rule.trigger.as<RuleTrigger::PathAccess>())
        spec.trigger = RuleMatcher::Trigger::path(path->pattern);
    else if (auto category = rule.trigger.as<RuleTrigger::SensitiveCategory>())
        spec.trigger = RuleMatcher::Trigger::category(std::string(rawValue(category->category)));
    else
        spec.trigger = RuleMatcher::Trigger::other();
    spec.coversAllApps = rule.scope.as<RuleScope::AllAIApps>() != nullptr;
    spec.logOnly = rule.action == RuleAction::logOnly;
    spec.priority = static_cast<int>(rawValue(rule.priority));
    return spec;
}

// The title arrives as a key and is translated here, while the body must already be in the user's
// language. The id is left for generate to set.
SecurityAlert candidate(const ActivityEvent& event, std::string_view title, std::string body, DSStatusKind severity) {
    SecurityAlert alert;
    alert.title = Localized::string(title);
    alert.body = std::move(body);
    alert.severity = severity;
    alert.timestamp = event.timestamp;
    alert.appName = event.appName;
    alert.origin = event.origin;
    alert.appIcon = event.appIcon;
    alert.target = event.target;
    alert.status = SecurityAlert::Status::new_;
    return alert;
}

}  // namespace

// Counts only enabled rules that cover all AI apps and do more than log. The zone as a whole is
// tried first; if that gives no alert, a single path rule inside the zone is enough for part. With
// a zone at /home/u/.ssh, a rule for /home/u/.ssh/config that does not match the zone itself would
// give part.
EventAlertEngine::ZoneCoverage EventAlertEngine::coverage(const SensitiveZone& zone, const std::vector<Rule>& rules) {
    std::vector<RuleMatcher::Spec> alerting;
    for (const auto& rule : rules) {
        if (!rule.enabled) continue;
        auto spec = specOf(rule);
        if (spec.coversAllApps && !spec.logOnly) alerting.push_back(std::move(spec));
    }
    const auto whole = RuleMatcher::outcome(zone.path, std::string(rawValue(zone.category)), alerting);
    if (whole.kind == RuleMatcher::Outcome::Kind::alert) return ZoneCoverage::whole;
    // A rule on some of the zone's files.
    for (const auto& spec : alerting)
        if (spec.trigger.kind == RuleMatcher::Trigger::Kind::path && ZonePathRules::isInZone(spec.trigger.text, zone.path))
            return ZoneCoverage::part;
    return ZoneCoverage::none;
}

UUID EventAlertEngine::alertID(const ActivityEvent& event) {
    // Takes only the event's own fields, so rules, zones and the position in the list have no
    // influence on the id.
    return AlertIdentity::stableID(event.timestamp, rawValue(event.kind), event.target, event.appName);
}

std::optional<SecurityAlert> EventAlertEngine::makeAlert(const ActivityEvent& event) {
    using K = ActivityEvent::Kind;
    switch (event.kind) {
        case K::fileRead:
        case K::processExec:
        case K::networkOut:
        case K::mcpCall: return std::nullopt;
        case K::fileWrite:
            // Writes of any other severity are left to the activity list and raise no alert.
            if (event.severity != DSStatusKind::warning) return std::nullopt;
            return candidate(event, "Modification dans une zone surveillée",
                             Localized::format("Un changement a été observé sur %@. Vérifiez-le si vous n'êtes pas "
                                               "à l'origine de cette action.",
                                               {event.target}),
                             DSStatusKind::warning);
        case K::sensitiveAccess:
            // What the user let through is the user's decision, not an alert.
            if (event.facts && event.facts->outcome == ActivityFacts::Outcome::allowed) return std::nullopt;
            // Refused once done and not put back: the change stands, and the alert says so
            // under the refusal's own title, never as an access blocked.
            if (event.facts && event.facts->outcome == ActivityFacts::Outcome::notUndone)
                return candidate(event, *ActivityFactsText::titleKey(*event.facts),
                                 Localized::format("%@ a changé %@. Le mode Protection a refusé ce changement mais n'a "
                                                   "pas pu le défaire : il reste fait.",
                                                   {event.appName, event.target}),
                                 DSStatusKind::critical);
            if (event.isBlockedAccess())
                return candidate(event, "Accès bloqué dans une zone sensible",
                                 Localized::format("%@ a demandé l'accès à %@. Le mode Protection a refusé cette "
                                                   "demande.",
                                                   {event.appName, event.target}),
                                 DSStatusKind::critical);
            // Must come before the info filter below: this file still gets an alert when the event
            // is only info, and its alert stays at info even when the event is a warning or worse.
            if (ZonePathRules::isKnownHostsFile(event.target))
                return candidate(event, "Changement dans une zone sensible",
                                 Localized::format("Activité observée dans %@ (liste des serveurs SSH connus, modifiée "
                                                   "à chaque première connexion à un hôte).",
                                                   {event.target}),
                                 DSStatusKind::info);
            if (event.severity == DSStatusKind::info) return std::nullopt;
            // Info events have left by now, so a warning stays a warning and whatever remains
            // becomes critical.
            return candidate(event, "Changement dans une zone sensible",
                             Localized::format("Activité observée dans %@. Si vous n'êtes pas à l'origine de cette "
                                               "action, identifiez l'app responsable avant qu'elle ne récupère des "
                                               "données critiques.",
                                               {event.target}),
                             event.severity == DSStatusKind::warning ? DSStatusKind::warning : DSStatusKind::critical);
        case K::promptInjection: {
            std::string body =
                event.details ? Localized::daemonDetails(*event.details)
                              : Localized::string("Du contenu d'origine externe contient des instructions cachées "
                                                  "pouvant détourner une IA.");
            auto alert = candidate(event, "Tentative d'injection de prompt", std::move(body), DSStatusKind::critical);
            // candidate copied the event's target; an injection alert is shown without one.
            alert.target.reset();
            return alert;
        }
    }
    return std::nullopt;
}

std::vector<SecurityAlert> EventAlertEngine::generate(const std::vector<ActivityEvent>& events,
                                                      const std::vector<Rule>& rules,
                                                      const std::vector<SensitiveZone>& zones) {
    std::vector<const Rule*> enabled;
    for (const auto& rule : rules)
        if (rule.enabled) enabled.push_back(&rule);
    // With no enabled rule there are no alerts at all, not even for blocked accesses.
    if (enabled.empty()) return {};

    std::vector<RuleMatcher::Spec> specs;
    specs.reserve(enabled.size());
    // Collected here because the matcher takes no part in prompt injections; one suitable rule is
    // enough for all of them.
    bool promptInjectionAlerts = false;  // an alerting prompt-injection rule for every app
    for (const Rule* rule : enabled) {
        specs.push_back(specOf(*rule));
        if (rule->trigger.as<RuleTrigger::PromptInjection>() && specs.back().coversAllApps && !specs.back().logOnly)
            promptInjectionAlerts = true;
    }
    // Keeps the order of zones, so an index found in zonePaths can be used in zones as well.
    std::vector<std::string> zonePaths;
    zonePaths.reserve(zones.size());
    for (const auto& zone : zones) zonePaths.push_back(zone.path);

    std::vector<SecurityAlert> alerts;
    for (const auto& event : events) {
        auto alert = makeAlert(event);
        if (!alert) continue;
        alert->id = alertID(event);
        // A blocked access is reported whatever the rules say, even if the enabled ones only log.
        if (event.isBlockedAccess()) {
            alerts.push_back(std::move(*alert));
            continue;
        }
        if (event.kind == ActivityEvent::Kind::promptInjection) {
            if (promptInjectionAlerts) alerts.push_back(std::move(*alert));
            continue;
        }
        // Stays empty for a target outside every zone; the matcher then has only the path to go
        // by.
        std::optional<std::string> category;
        if (auto index = ZonePathRules::mostSpecificZone(event.target, zonePaths))
            category = std::string(rawValue(zones[*index].category));
        const auto outcome = RuleMatcher::outcome(event.target, category, specs);
        if (outcome.kind != RuleMatcher::Outcome::Kind::alert) continue;
        // A critical outcome raises warnings only. A write drafted as a warning becomes critical,
        // while the info alert for known hosts stays info.
        if (outcome.critical && alert->severity == DSStatusKind::warning) alert->severity = DSStatusKind::critical;
        alerts.push_back(std::move(*alert));
    }
    return alerts;
}

}  // namespace quorrin

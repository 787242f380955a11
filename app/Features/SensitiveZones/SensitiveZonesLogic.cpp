/*
 * Turns the lists of zones, events, alerts and rules into the groups, counts and texts that the
 * zones screen shows. The functions keep no state, so callers run them again whenever the lists
 * change. Rule coverage is judged in alertsWithoutRule, and its result, passed on as a flag or a
 * count, decides the badge text, the spoken label and the alert tile's note. Some texts come back
 * already looked up, while monitoringText and monitoringBadgeText return keys that the caller has
 * to localize.
 */
#include "app/Features/SensitiveZones/SensitiveZonesLogic.hpp"

#include <algorithm>

#include "Shared/Core/TextServices.hpp"
#include "Shared/Core/ZonePathRules.hpp"
#include "app/DesignSystem/Spoken.hpp"
#include "app/Features/Rules/LocaleDateText.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

using Category = SensitiveZone::Category;
using Monitoring = SensitiveZone::Monitoring;

std::vector<std::pair<Category, std::vector<SensitiveZone>>> zonesByCategory(const std::vector<SensitiveZone>& zones) {
    std::vector<std::pair<Category, std::vector<SensitiveZone>>> result;
    for (Category category : allCases<Category>()) {
        // Each label is paired with its sort key once, so the comparisons do not compose it again
        // and again. Composing first makes an "é" typed as one scalar or as letter plus accent
        // sort alike.
        std::vector<std::pair<std::u32string, SensitiveZone>> keyed;
        for (const auto& zone : zones)
            if (zone.category == category)
                keyed.emplace_back(TextServices::scalars(TextServices::composed(zone.label)), zone);
        if (keyed.empty()) continue;
        // The order is by scalar value, not by language: "Z" (90) comes before "a" (97), and "É"
        // (201) after "z" (122). Zones with equal keys keep the order of the input.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<SensitiveZone> sorted;
        sorted.reserve(keyed.size());
        for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
        result.emplace_back(category, std::move(sorted));
    }
    return result;
}

// One pass over the zones: each adds one to tracked and one to the counter of its level. Two zones
// at block and one at observe give tracked 3, block 2, alert 0, observe 1.
ZonesCounters zonesCounters(const std::vector<SensitiveZone>& zones) {
    ZonesCounters counters;
    for (const auto& zone : zones) {
        ++counters.tracked;
        switch (zone.monitoring) {
            case Monitoring::block: ++counters.block; break;
            case Monitoring::alert: ++counters.alert; break;
            case Monitoring::observe: ++counters.observe; break;
        }
    }
    return counters;
}

// asks chooses between asking and refusing, protectionActive between what happens now and what
// will happen once the mode is active.
std::string blockTileNote(bool protectionActive, bool asks) {
    if (asks)
        return protectionActive ? Localized::string("Les outils IA doivent vous demander")
                                : Localized::string("Demandé quand le mode Protection est actif");
    return protectionActive ? Localized::string("Bloqué pour les outils IA")
                            : Localized::string("Bloqué quand le mode Protection est actif");
}

std::optional<SensitiveZone> selectedZone(const std::vector<SensitiveZone>& zones,
                                          const std::optional<UUID>& selectedZoneID) {
    if (!selectedZoneID) return std::nullopt;
    auto it = std::find_if(zones.begin(), zones.end(),
                           [&](const SensitiveZone& zone) { return zone.id == *selectedZoneID; });
    if (it == zones.end()) return std::nullopt;
    // A copy is returned, so the result stays valid when the list it came from changes.
    return *it;
}

DSStatusKind monitoringKind(Monitoring level) {
    switch (level) {
        case Monitoring::observe: return DSStatusKind::info;
        case Monitoring::alert: return DSStatusKind::warning;
        case Monitoring::block: return DSStatusKind::critical;
    }
    // Reached only by a value outside the three levels; the switch has no default label, so a
    // compiler can warn when a level is added without a case.
    return DSStatusKind::neutral;
}

std::string monitoringIcon(Monitoring level) {
    switch (level) {
        case Monitoring::observe: return "eye.fill";
        case Monitoring::alert: return "bell.fill";
        case Monitoring::block: return "hand.raised.fill";
    }
    return {};
}

std::string monitoringText(Monitoring level) { return std::string(rawValue(level)); }

// Each level reads only the arguments that matter to it: observe reads none, alert reads rules,
// block reads asks and protectionActive. The coverage passed for a zone at another level therefore
// has no effect on the text.
std::string monitoringHelp(Monitoring draft, bool protectionActive, EventAlertEngine::ZoneCoverage rules, bool asks) {
    switch (draft) {
        case Monitoring::observe:
            return Localized::string("Les changements sont enregistrés dans l'activité, sans alerte ni blocage.");
        case Monitoring::alert:
            // The level marks the changes as warnings; an alert needs a rule that covers them.
            if (rules == EventAlertEngine::ZoneCoverage::none)
                return Localized::string(
                    "Les changements sont enregistrés comme avertissements, mais aucune règle active ne couvre cette "
                    "zone : ils ne donnent pas d'alerte. Une règle qui la couvre signalera aussi ceux déjà "
                    "enregistrés. Aucun blocage.");
            if (rules == EventAlertEngine::ZoneCoverage::part)
                return Localized::string(
                    "Les changements sont enregistrés ; seuls ceux des chemins que couvre une règle active sont "
                    "signalés par une alerte dans le tableau de bord. Une notification système n'est envoyée que pour "
                    "les alertes critiques. Aucun blocage.");
            return Localized::string(
                "Les changements sont enregistrés et signalés par une alerte dans le tableau de bord. Une "
                "notification système n'est envoyée que pour les alertes critiques. Aucun blocage.");
        case Monitoring::block:
            if (asks && protectionActive)
                return Localized::string(
                    "Un outil IA en ligne de commande qui veut y entrer vous est demandé (mode Protection actif), "
                    "sauf ssh et ce que vous autorisez ; sans réponse, il est refusé. Les changements sont enregistrés "
                    "comme critiques.");
            // The combination with active protection has returned above, so this is asking while
            // the mode is inactive.
            if (asks)
                return Localized::string(
                    "Quand le mode Protection sera actif, un outil IA en ligne de commande qui veut y entrer vous sera "
                    "demandé. Les changements sont enregistrés comme critiques.");
            if (protectionActive)
                return Localized::string(
                    "Les outils IA en ligne de commande y sont refusés (mode Protection actif), sauf ssh et ce que "
                    "vous autorisez. Les changements sont enregistrés comme critiques.");
            return Localized::string(
                "Les outils IA en ligne de commande y seront refusés quand le mode Protection sera actif. Les "
                "changements sont enregistrés comme critiques.");
    }
    return {};
}

// Scans both lists in full, so neither has to be sorted. Events in the zone at 100 and 300 and an
// alert at 200 give 300; with nothing in the zone the result stays empty, which
// lastObservedChangeText shows as its own message. Alerts without a target are passed over.
std::optional<double> lastObservedChange(const SensitiveZone& zone, const std::vector<ActivityEvent>& recentEvents,
                                         const std::vector<SecurityAlert>& alerts) {
    std::optional<double> latest;
    auto consider = [&](double timestamp) {
        if (!latest || timestamp > *latest) latest = timestamp;
    };
    for (const auto& event : recentEvents)
        if (ZonePathRules::isInZone(event.target, zone.path)) consider(event.timestamp);
    for (const auto& alert : alerts)
        if (alert.target && ZonePathRules::isInZone(*alert.target, zone.path)) consider(alert.timestamp);
    return latest;
}

std::string lastObservedChangeText(const std::optional<double>& when) {
    if (!when) return Localized::string("Aucun récemment");
    return LocaleDateText::abbreviatedDateTime(*when);
}

// The level comes from monitoringBadgeText, as on the visible badge, so what is heard and what is
// seen cannot drift apart. The path is spoken as stored, while the label goes through the lookup
// first.
std::string zoneRowSpokenLabel(const SensitiveZone& zone, bool withoutRule) {
    return Spoken::join({
        Localized::known(zone.label),
        zone.path,
        Localized::format("Niveau : %@", {Spoken::localized(monitoringBadgeText(zone.monitoring, withoutRule))}),
    });
}

// The level is tested first, so coverage is worked out only for zones at alert. Partial coverage
// gives false: some changes in such a zone can still alert.
bool alertsWithoutRule(const SensitiveZone& zone, const std::vector<Rule>& rules) {
    return zone.monitoring == Monitoring::alert &&
           EventAlertEngine::coverage(zone, rules) == EventAlertEngine::ZoneCoverage::none;
}

std::string monitoringBadgeText(Monitoring level, bool withoutRule) {
    // The flag counts only at alert; at the other levels the plain level is returned even when it
    // is set.
    if (level == Monitoring::alert && withoutRule) return "Alerter · sans règle";
    return monitoringText(level);
}

long long alertZonesWithoutRule(const std::vector<SensitiveZone>& zones, const std::vector<Rule>& rules) {
    return std::count_if(zones.begin(), zones.end(),
                         [&](const SensitiveZone& zone) { return alertsWithoutRule(zone, rules); });
}

// Zero gives no note at all rather than a note saying 0; with 3 the text starts with "3".
std::optional<std::string> alertTileNote(long long withoutRule) {
    if (withoutRule <= 0) return std::nullopt;
    return Localized::counted(withoutRule, "%lld sans règle active : aucune alerte",
                              "%lld sans règle active : aucune alerte");
}

}  // namespace quorrin

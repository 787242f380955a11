#pragma once
// What the sensitive zones screen, its rows and its detail compute from the app-wide
// lists: the zones grouped by category, the counters, the presentation of a monitoring
// level, the help text of the level picker and the last change observed in a zone.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Models/ActivityEvent.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "app/Services/EventAlertEngine.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

// Categories in declaration order, each with its zones sorted by stored label (Unicode
// scalars of the composed form, stable); categories without zones are left out.
std::vector<std::pair<SensitiveZone::Category, std::vector<SensitiveZone>>> zonesByCategory(
    const std::vector<SensitiveZone>& zones);

struct ZonesCounters {
    long long tracked = 0;  // "Zones suivies"
    long long block = 0;    // "Niveau Bloquer"
    long long alert = 0;    // "Alertes"
    long long observe = 0;  // "Observation"

    bool operator==(const ZonesCounters&) const = default;
};

ZonesCounters zonesCounters(const std::vector<SensitiveZone>& zones);
// The note of the "Niveau Bloquer" tile (looked up). `asks`: an AI tool's entry is asked of
// the user rather than refused at once.
std::string blockTileNote(bool protectionActive, bool asks = false);

// The first zone with the selected identifier; none without a selection or when it is gone.
std::optional<SensitiveZone> selectedZone(const std::vector<SensitiveZone>& zones,
                                          const std::optional<UUID>& selectedZoneID);

// Presentation of a level: info "eye.fill", warning "bell.fill", critical "hand.raised.fill";
// the text is the raw value.
DSStatusKind monitoringKind(SensitiveZone::Monitoring level);
std::string monitoringIcon(SensitiveZone::Monitoring level);
std::string monitoringText(SensitiveZone::Monitoring level);
inline constexpr SensitiveZone::Monitoring kAllMonitoringLevels[] = {
    SensitiveZone::Monitoring::observe, SensitiveZone::Monitoring::alert, SensitiveZone::Monitoring::block};

// The help text under the level picker (looked up).
// `rules`: how far the active rules make the zone's changes give alerts (the level alone
// gives none).
std::string monitoringHelp(SensitiveZone::Monitoring draft, bool protectionActive,
                           EventAlertEngine::ZoneCoverage rules = EventAlertEngine::ZoneCoverage::whole,
                           bool asks = false);

// The latest timestamp of the recent events and alerts whose target lies in the zone
// (shared zone path rule: no "~" expansion, one trailing "/" of the zone ignored).
std::optional<double> lastObservedChange(const SensitiveZone& zone, const std::vector<ActivityEvent>& recentEvents,
                                         const std::vector<SecurityAlert>& alerts);
// "Dernier changement observé" as shown: abbreviated date and short time, or "Aucun récemment".
std::string lastObservedChangeText(const std::optional<double>& when);

// The row's spoken label: localized label, path, "Niveau : <level>" (the badge's text).
std::string zoneRowSpokenLabel(const SensitiveZone& zone, bool withoutRule = false);

// Whether the zone is at "Alerter" while no enabled rule covers any of it: its changes are
// recorded as warnings and give no alert, so nothing may promise one.
bool alertsWithoutRule(const SensitiveZone& zone, const std::vector<Rule>& rules);
// The level badge's text (a key): the level, or "Alerter · sans règle" for such a zone.
std::string monitoringBadgeText(SensitiveZone::Monitoring level, bool withoutRule);
// How many zones are at "Alerter" without a rule.
long long alertZonesWithoutRule(const std::vector<SensitiveZone>& zones, const std::vector<Rule>& rules);
// The "Niveau Alerter" tile's note (looked up): none while every such zone can alert.
std::optional<std::string> alertTileNote(long long withoutRule);

}  // namespace quorrin

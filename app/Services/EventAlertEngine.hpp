#pragma once
// Turns the activity events of a snapshot into the alerts the app lists, notifies and
// remembers. Each alert comes from one event and carries the event's stable alert
// identifier. Which events give an alert depends on the event's kind, flags and severity,
// on the sensitive zone that holds its path and on the user's enabled rules. Pure: reads
// only its arguments and the localisation tables.
#include <optional>
#include <vector>

#include "app/Models/ActivityEvent.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SensitiveZone.hpp"

namespace quorrin {

struct EventAlertEngine {
    // The alerts of the events, in the order of the events that produced them.
    static std::vector<SecurityAlert> generate(const std::vector<ActivityEvent>& events, const std::vector<Rule>& rules,
                                               const std::vector<SensitiveZone>& zones);
    // The identifier the alert of this event has or would have.
    static UUID alertID(const ActivityEvent& event);

    // How far the enabled rules make the changes of a zone give alerts: a zone's level alone
    // gives none (a rule that alerts must cover the path or the zone's category).
    enum class ZoneCoverage { whole, part, none };
    static ZoneCoverage coverage(const SensitiveZone& zone, const std::vector<Rule>& rules);

private:
    // The event's alert before the rules are consulted; none when it can never give one.
    static std::optional<SecurityAlert> makeAlert(const ActivityEvent& event);
};

}  // namespace quorrin

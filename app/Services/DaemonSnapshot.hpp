#pragma once
// One complete reading of the daemon service: what it detected, what happened, and the
// zones, alerts and rules in force when the reading was assembled.
#include <map>
#include <vector>

#include "Shared/Scan/ScanState.hpp"
#include "app/Models/AIApp.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SensitiveZone.hpp"

namespace quorrin {

struct DaemonSnapshot {
    std::vector<AIApp> aiApps;
    std::vector<ActivityEvent> events;
    std::vector<SensitiveZone> sensitiveZones;
    std::vector<SecurityAlert> alerts;
    std::vector<Rule> rules;
    double snapshotDate = 0;  // seconds since 1970, when the implementation assembled it
    // Completeness of each scanned source; only incomplete sources appear, and the map is
    // empty when the implementation has no scan states.
    std::map<ScanSource, ScanState> scanStates{};

    bool operator==(const DaemonSnapshot&) const = default;
};

}  // namespace quorrin

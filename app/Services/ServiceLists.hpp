#pragma once
// The list edits shared by the daemon service implementations: each works on a service's own
// copy of the rules, zones or alerts and fails with the not-found error of the seam.
#include <vector>

#include "app/Models/Rule.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "app/Services/DaemonServiceError.hpp"

namespace quorrin::ServiceLists {

// Flips `enabled` of the first rule with `id` and returns it as it now stands.
DaemonServiceResult<Rule> toggleRule(std::vector<Rule>& rules, const UUID& id);
// Removes every zone with `id`.
DaemonServiceResult<void> removeZone(std::vector<SensitiveZone>& zones, const UUID& id);
// Sets the status of every alert with `id`, in place.
DaemonServiceResult<void> setAlertStatus(std::vector<SecurityAlert>& alerts, const UUID& id,
                                         SecurityAlert::Status status);
}  // namespace quorrin::ServiceLists

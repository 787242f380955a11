/*
 * Edits a caller's list in place by identifier and returns a not-found error, with the list
 * unchanged, when nothing matched. Nothing is locked here: the caller must hold whatever guards
 * the list.
 */
#include "app/Services/ServiceLists.hpp"

#include <algorithm>

namespace quorrin::ServiceLists {

DaemonServiceResult<Rule> toggleRule(std::vector<Rule>& rules, const UUID& id) {
    auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == id; });
    if (it == rules.end()) return std::unexpected(DaemonServiceError::ruleNotFound(id));
    it->enabled = !it->enabled;
    return *it;
}

DaemonServiceResult<void> removeZone(std::vector<SensitiveZone>& zones, const UUID& id) {
    // erase_if returns how many zones it removed, so zero means the identifier matched nothing.
    if (std::erase_if(zones, [&](const SensitiveZone& z) { return z.id == id; }) == 0)
        return std::unexpected(DaemonServiceError::zoneNotFound(id));
    return {};
}

DaemonServiceResult<void> setAlertStatus(std::vector<SecurityAlert>& alerts, const UUID& id,
                                         SecurityAlert::Status status) {
    bool found = false;
    for (auto& alert : alerts) {
        // No early exit after a match, so alerts sharing an identifier change together.
        if (alert.id != id) continue;
        alert.status = status;
        found = true;
    }
    if (!found) return std::unexpected(DaemonServiceError::alertNotFound(id));
    return {};
}

}  // namespace quorrin::ServiceLists

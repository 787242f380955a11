/*
 * Folds alerts that read the same into groups, and tells whether a deep link to one alert can be
 * followed yet. grouping() makes a key per alert with groupingKey() and puts the newest alert
 * first in each group, which is where latest() and id() look. resolve() then searches such groups
 * for an alert's id.
 */
#include "app/AppState/AlertGroup.hpp"

#include <algorithm>

#include "Shared/App/AlertIdentity.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

std::string_view severityStorageName(DSStatusKind kind) {
    switch (kind) {
        case DSStatusKind::critical: return "critical";
        case DSStatusKind::warning: return "warning";
        case DSStatusKind::success: return "success";
        case DSStatusKind::info: return "info";
        case DSStatusKind::neutral: return "neutral";
    }
    return "neutral";
}

std::vector<UUID> AlertGroup::ids() const {
    std::vector<UUID> out;
    out.reserve(alerts.size());
    for (const auto& alert : alerts) out.push_back(alert.id);
    return out;
}

std::string AlertGroup::groupingKey(const SecurityAlert& alert) {
    std::string key = Localized::canonicalAlertTitle(alert.title);
    key += '|';
    key += Localized::canonicalAlertBody(alert.body);
    key += '|';
    key += alert.appName;
    key += '|';
    key += severityStorageName(alert.severity);
    key += '|';
    key += rawValue(alert.status);
    return key;
}

std::vector<AlertGroup> AlertGroup::grouping(const std::vector<SecurityAlert>& alerts) {
    auto lists = AlertGrouping::group(alerts, [](const SecurityAlert& a) { return groupingKey(a); });
    std::vector<AlertGroup> groups;
    groups.reserve(lists.size());
    for (auto& list : lists) {
        std::stable_sort(list.begin(), list.end(),
                         [](const SecurityAlert& a, const SecurityAlert& b) { return a.timestamp > b.timestamp; });
        groups.push_back(AlertGroup{std::move(list)});
    }
    // The status is part of the key, so the newest alert speaks for its whole group. The partition
    // is stable: first-seen order survives on both sides.
    std::stable_partition(groups.begin(), groups.end(), [](const AlertGroup& g) {
        const auto status = g.latest().status;
        return status == SecurityAlert::Status::new_ || status == SecurityAlert::Status::reviewing;
    });
    return groups;
}

AlertRequestOutcome AlertRequestOutcome::resolve(const UUID& id, const std::vector<AlertGroup>& groups, bool loaded) {
    // The match may be an older member: the answer carries the group's own id, that of its newest
    // alert, not `id`.
    for (const auto& group : groups)
        for (const auto& alert : group.alerts)
            if (alert.id == id) return select(group.id());
    return loaded ? drop() : wait();
}

}  // namespace quorrin

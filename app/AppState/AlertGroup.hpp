#pragma once
// Alerts that share one grouping key (canonical title and body, app, severity, status),
// and the answer to a pending deep link to one alert.
#include <string>
#include <vector>

#include "app/Models/SecurityAlert.hpp"
#include "app/Models/UUID.hpp"

namespace quorrin {

struct AlertGroup {
    // Never empty; newest first when built by AppState::alertGroups().
    std::vector<SecurityAlert> alerts;

    const SecurityAlert& latest() const { return alerts.front(); }
    // The newest alert's identifier: it changes when a newer alert joins the group.
    const UUID& id() const { return latest().id; }
    std::vector<UUID> ids() const;
    int count() const { return static_cast<int>(alerts.size()); }

    bool operator==(const AlertGroup&) const = default;

    // Canonical title | canonical body | app name | severity storage name | status raw value.
    static std::string groupingKey(const SecurityAlert& alert);
    // The alerts grouped by key in first-seen order, each group sorted newest first (stable),
    // then the open groups (latest new or reviewing) before the others, each part in order.
    static std::vector<AlertGroup> grouping(const std::vector<SecurityAlert>& alerts);
};

class AlertRequestOutcome {
public:
    enum class Kind { select, wait, drop };

    static AlertRequestOutcome select(const UUID& groupID) { return AlertRequestOutcome(Kind::select, groupID); }
    static AlertRequestOutcome wait() { return AlertRequestOutcome(Kind::wait, {}); }
    static AlertRequestOutcome drop() { return AlertRequestOutcome(Kind::drop, {}); }

    Kind kind() const { return kind_; }
    // The group to select (select only).
    const UUID& groupID() const { return groupID_; }

    // The first group whose ids hold `id` is selected (by the group's own id); otherwise wait
    // while nothing is loaded, drop once loaded.
    static AlertRequestOutcome resolve(const UUID& id, const std::vector<AlertGroup>& groups, bool loaded);

    bool operator==(const AlertRequestOutcome&) const = default;

private:
    AlertRequestOutcome(Kind kind, UUID groupID) : kind_(kind), groupID_(groupID) {}
    Kind kind_;
    UUID groupID_;
};

// The storage name of a severity: "critical", "warning", "success", "info", "neutral".
std::string_view severityStorageName(DSStatusKind kind);

}  // namespace quorrin

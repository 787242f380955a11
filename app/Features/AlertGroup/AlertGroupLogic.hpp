#pragma once
// What the alert-group detail, row and menu show of a group and which status actions they
// offer, without their widgets. Every action changes the status of all the group's alerts.
#include <optional>
#include <string>
#include <vector>

#include "Shared/Core/ActivityEventRecord.hpp"
#include "app/AppState/AlertGroup.hpp"
#include "app/Models/SecurityAlert.hpp"

namespace quorrin {

class AppState;

struct AlertStatusAction {
    std::string label;  // localisation key
    SecurityAlert::Status target;
    bool operator==(const AlertStatusAction&) const = default;
};

struct AlertGroupLogic {
    AlertGroupLogic() = delete;

    // "Marquer comme résolue", "Ignorer", "Remettre à nouveau", in that order, each only
    // when the status differs from its target.
    static std::vector<AlertStatusAction> statusActions(SecurityAlert::Status status);
    // Sends the action's status for every alert of the group.
    static void run(AppState& state, const AlertGroup& group, const AlertStatusAction& action);

    static bool isClosed(SecurityAlert::Status status) {
        return status == SecurityAlert::Status::resolved || status == SecurityAlert::Status::ignored;
    }
    // The kind of the status badge: warning while new, neutral otherwise.
    static DSStatusKind statusBadgeKind(SecurityAlert::Status status);
    // "Inconnue" for the system's own alerts, else the app's shown name.
    static std::string appText(const SecurityAlert& alert);
    static bool isUnattributed(const SecurityAlert& alert) { return alert.origin == ActivityEventRecord::Origin::unknown; }
    // The "×n" badge text, from two alerts up.
    static std::optional<std::string> countBadge(const AlertGroup& group);

    // The row's two lines: with a target, the target then the title; otherwise the title
    // then the shown body.
    static std::string firstLine(const SecurityAlert& alert);
    static std::string secondLine(const SecurityAlert& alert);
    // The row as read by assistive technologies, its age taken at `now`.
    static std::string spokenLabel(const AlertGroup& group, double now, const std::string& locale);
};

}  // namespace quorrin

/*
 * Derives what the row, the menu and the detail pane show from an alert or a group, so that all of
 * them follow the same rules. The functions hold no state besides one constant table, and most
 * look only at the alert passed in or at the group's latest one. Only run has an effect: it
 * forwards the identifiers of the whole group to AppState.
 */
#include "app/Features/AlertGroup/AlertGroupLogic.hpp"

#include "Shared/App/RelativeAge.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/Spoken.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

std::vector<AlertStatusAction> AlertGroupLogic::statusActions(SecurityAlert::Status status) {
    using S = SecurityAlert::Status;
    static const AlertStatusAction all[] = {
        {"Marquer comme résolue", S::resolved},
        {"Ignorer", S::ignored},
        {"Remettre à nouveau", S::new_},
    };
    std::vector<AlertStatusAction> out;
    // Table order is display order. A new alert yields the first two entries, an ignored one the
    // first and the third.
    for (const auto& action : all)
        if (action.target != status) out.push_back(action);
    return out;
}

void AlertGroupLogic::run(AppState& state, const AlertGroup& group, const AlertStatusAction& action) {
    state.updateAlertStatus(group.ids(), action.target);
}

DSStatusKind AlertGroupLogic::statusBadgeKind(SecurityAlert::Status status) {
    // Tests for new_ alone, so any other status falls to neutral.
    return status == SecurityAlert::Status::new_ ? DSStatusKind::warning : DSStatusKind::neutral;
}

std::string AlertGroupLogic::appText(const SecurityAlert& alert) {
    return isUnattributed(alert) ? Localized::string("Inconnue") : Localized::appName(alert.appName, alert.origin);
}

std::optional<std::string> AlertGroupLogic::countBadge(const AlertGroup& group) {
    if (group.count() < 2) return std::nullopt;
    return "×" + std::to_string(group.count());
}

std::string AlertGroupLogic::firstLine(const SecurityAlert& alert) {
    // Branches on the target exactly as secondLine does, which puts the title on one of the two
    // lines and never on both. Change the two together.
    return alert.target ? *alert.target : Localized::known(alert.title);
}

std::string AlertGroupLogic::secondLine(const SecurityAlert& alert) {
    return alert.target ? Localized::known(alert.title) : Localized::alertBody(alert.body);
}

std::string AlertGroupLogic::spokenLabel(const AlertGroup& group, double now, const std::string& locale) {
    const SecurityAlert& latest = group.latest();
    const auto status = latest.status;
    // Parts that do not apply go in as empty optionals: the occurrences for a single alert, and
    // the status while the alert is still open.
    return Spoken::join({
        accessibilityName(latest.severity).toStdString(),
        latest.target,
        secondLine(latest),
        RelativeAge::text(latest.timestamp, now, locale, [](const std::string& key) { return Localized::string(key); }),
        group.count() != 1 ? std::optional(Spoken::occurrences(group.count())) : std::nullopt,
        isClosed(status) ? std::optional(Spoken::localized(rawValue(status))) : std::nullopt,
    });
}

}  // namespace quorrin

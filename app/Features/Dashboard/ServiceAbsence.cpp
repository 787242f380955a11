/*
 * Decides whether the background service is absent, and turns that answer into wording and a
 * banner. A single flag separates a service that is not enabled from one that does not answer, and
 * each text, the button's action and the banner's tone follow from it. Callers first derive the
 * value from the app state, then pass it to the banner builder, whose button acts on that same
 * state. The incomplete-scan banner stands apart and depends only on the scans it is given.
 */
#include "app/Features/Dashboard/ServiceAbsence.hpp"

#include <QPushButton>

#include "app/AppState/AppState.hpp"
#include "app/Base/Localized.hpp"
#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/Features/Dashboard/DashboardLogic.hpp"
#include "app/Features/Rules/FormControls.hpp"

namespace quorrin {

// "Not enabled" is tested first because it counts even before the first load. The daemon status
// counts only after that load: a stopped status gives no absence before it and
// ServiceAbsence{false} after it. A status other than stopped or error gives none either.
std::optional<ServiceAbsence> ServiceAbsence::of(const AppState& state) {
    if (state.daemonNotEnabled()) return ServiceAbsence{true};
    const DaemonStatus status = state.daemonStatus();
    if (!state.hasLoadedOnce() || (status != DaemonStatus::stopped && status != DaemonStatus::error)) return std::nullopt;
    return ServiceAbsence{false};
}

const char* ServiceAbsence::title() const { return notEnabled ? "Service non activé." : "Service arrêté."; }

const char* ServiceAbsence::message() const {
    return notEnabled ? "Quorrin n'observe rien tant que le service en arrière-plan n'est pas activé : ni les "
                        "changements de vos zones, ni les outils IA."
                      : "Le service en arrière-plan de Quorrin ne répond pas : ni l'inventaire, ni les changements "
                        "de vos zones ne sont lus tant qu'il ne tourne pas.";
}

const char* ServiceAbsence::nothingRead() const {
    return notEnabled ? "Rien n'a été lu : le service en arrière-plan n'est pas activé."
                      : "Rien n'a été lu : le service en arrière-plan ne répond pas.";
}

const char* ServiceAbsence::serviceLine() const {
    return notEnabled ? "Le service en arrière-plan n'est pas activé." : "Le service en arrière-plan ne répond pas.";
}

// Without a known absence the wording falls back to the enabled but unanswering case.
const char* ServiceAbsence::nothingRead(const std::optional<ServiceAbsence>& absence) {
    return (absence ? *absence : ServiceAbsence{false}).nothingRead();
}

const char* ServiceAbsence::action() const { return notEnabled ? "Activer" : "Démarrer le service"; }

DSBanner* serviceAbsenceBanner(AppState& state, const ServiceAbsence& absence, QWidget* parent, QPushButton** button) {
    auto* start = new QPushButton(localizedText(absence.action()));
    start->setAutoDefault(false);
    DSOutlineButtonStyle::apply(start);
    // Copied out because the click comes after this function has returned, when `absence` may be
    // gone. `state` is captured by reference and must outlive the button.
    const bool notEnabled = absence.notEnabled;
    QObject::connect(start, &QPushButton::clicked, start, [&state, start, notEnabled] {
        // Disabled before the request goes out, so a second click cannot send it again.
        start->setEnabled(false);
        if (notEnabled) state.enableDaemon();
        else state.restartDaemon();
    });
    if (button) *button = start;
    // Not enabled is a choice, not a failure; stopped is.
    return new DSBanner(absence.notEnabled ? DSStatusKind::neutral : DSStatusKind::warning,
                        QStringLiteral("circle.dashed"), QString::fromUtf8(absence.title()),
                        QString::fromUtf8(absence.message()), start, parent);
}

DSBanner* incompleteScanBanner(const std::vector<IncompleteScan>& scans, QWidget* parent) {
    return new DSBanner(DSStatusKind::warning, QStringLiteral("exclamationmark.magnifyingglass"),
                        QStringLiteral("Analyse incomplète."), qText(DashboardLogic::incompleteScansMessage(scans)),
                        nullptr, parent);
}

}  // namespace quorrin

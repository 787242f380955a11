/*
 * Decides what the wizard shows and allows from a step and a snapshot of facts, keeping no state
 * between calls. Movement starts from steps(), whose result position() searches to find neighbours
 * and the counter value; primaryAction() joins that sequence with the facts. The status predicates
 * feed the badges and buttons as well as summary(). stepsLeft() counts the rows of summary() and
 * doneTitle() words that count, so a row added there also changes the closing title.
 */
#include "app/Features/Onboarding/OnboardingLogic.hpp"

#include <algorithm>

#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

using Step = OnboardingStep;
using AuthorizationStatus = notifications::AuthorizationStatus;

// Index of the first match, counted from 0. An absent step gives nothing rather than an end index,
// so callers can tell "not in this sequence" from "last".
std::optional<std::size_t> position(Step step, const std::vector<Step>& steps) {
    const auto found = std::find(steps.begin(), steps.end(), step);
    if (found == steps.end()) return std::nullopt;
    return static_cast<std::size_t>(found - steps.begin());
}

}  // namespace

// The bounds mirror the first and last enumerators and are checked before the cast, so an
// out-of-range integer such as 6 never becomes a step. A step added to the enum needs the upper
// bound raised.
std::optional<OnboardingStep> onboardingStepFromRaw(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<OnboardingStep>(raw);
}

// Filters the full list and keeps its order. With no bundled extension but an access to grant, the
// result is welcome, daemon, fda, notifications, done: five steps, so the counter runs to 5.
std::vector<Step> OnboardingLogic::steps(bool extensionBundled, bool fdaOffered) {
    std::vector<Step> out;
    for (Step step : kAllOnboardingSteps) {
        if (step == Step::programs && !extensionBundled) continue;
        if (step == Step::fda && !fdaOffered) continue;
        out.push_back(step);
    }
    return out;
}

// The bound is tested before indexing: in a five-step sequence the last step sits at 4, and 4 + 1
// >= 5 yields nothing.
std::optional<Step> OnboardingLogic::stepAfter(Step step, const std::vector<Step>& steps) {
    const auto at = position(step, steps);
    if (!at || *at + 1 >= steps.size()) return std::nullopt;
    return steps[*at + 1];
}

// The index is unsigned, so 0 has to be ruled out before subtracting; otherwise it would wrap to a
// huge value.
std::optional<Step> OnboardingLogic::stepBefore(Step step, const std::vector<Step>& steps) {
    const auto at = position(step, steps);
    if (!at || *at == 0) return std::nullopt;
    return steps[*at - 1];
}

int OnboardingLogic::stepIndex(Step step, const std::vector<Step>& steps) {
    const auto at = position(step, steps);
    return at ? static_cast<int>(*at) + 1 : 1;
}

// The numbers are passed as strings to fill the two placeholders in order, index first: 2 and 5
// give "Étape 2 sur 5" in French.
std::string OnboardingLogic::counterText(int index, int count) {
    return Localized::format("Étape %lld sur %lld", {std::to_string(index), std::to_string(count)});
}

Step OnboardingLogic::back(Step step, const std::vector<Step>& steps) { return stepBefore(step, steps).value_or(step); }

Step OnboardingLogic::skip(Step step, const std::vector<Step>& steps) { return stepAfter(step, steps).value_or(step); }

// The forward button follows the sequence where the next step varies. From daemon it leads to fda
// when that access is offered, else to programs when the extension is bundled, else to
// notifications. The programs step can name its successor outright, since notifications is never
// filtered out and comes right after it.
OnboardingLogic::PrimaryAction OnboardingLogic::primaryAction(Step step, const OnboardingFacts& facts) {
    switch (step) {
        case Step::welcome: return {"Commencer", true, Step::daemon};
        case Step::daemon:
            return {"Suivant", daemonEnabled(facts.daemonStatus),
                    stepAfter(Step::daemon, steps(facts)).value_or(Step::notifications)};
        case Step::fda:
            return {"Suivant", true, stepAfter(Step::fda, steps(facts)).value_or(Step::notifications)};
        case Step::programs: return {"Suivant", true, Step::notifications};
        case Step::notifications:
            // A refusal is an answer too: denied enables the button, and only a question not yet
            // asked holds the user here. Skipping stays possible in that case.
            return {"Suivant", facts.notificationStatus != AuthorizationStatus::notDetermined, Step::done};
        case Step::done: return {"Terminer", true, std::nullopt};
    }
    // Reached only if the value matches no enumerator; it answers like the welcome step so that
    // the function returns something usable.
    return {"Commencer", true, Step::daemon};
}

bool OnboardingLogic::notificationsGranted(AuthorizationStatus status) {
    return status == AuthorizationStatus::authorized || status == AuthorizationStatus::provisional;
}

// An extension that is enabled but unlinked is left out here; extensionStarted() adds it back for
// callers that only ask whether the program was launched.
bool OnboardingLogic::extensionRunning(EndpointSecurityState state) {
    return state == EndpointSecurityState::enabledLinked || state == EndpointSecurityState::enabledUnconfirmed;
}

// Both texts are taken by value and just one is moved into the badge; the other is dropped.
OnboardingLogic::Badge OnboardingLogic::stepStatusBadge(bool complete, std::string ifIncomplete,
                                                        std::string ifComplete) {
    if (complete) return {DSStatusKind::success, std::move(ifComplete), false};
    return {DSStatusKind::warning, std::move(ifIncomplete), true};
}

OnboardingLogic::Badge OnboardingLogic::daemonBadge(AppServiceStatus status) {
    return stepStatusBadge(daemonEnabled(status), "Action requise", "Service actif");
}

// An undetermined status leaves the switch for the neutral, steady badge: not knowing is shown
// neither as a success nor as something to act on.
OnboardingLogic::Badge OnboardingLogic::fdaBadge(FullDiskAccessStatus status) {
    switch (status) {
        case FullDiskAccessStatus::granted: return {DSStatusKind::success, "Accès accordé", false};
        case FullDiskAccessStatus::notGranted: return {DSStatusKind::warning, "Accès non accordé", true};
        case FullDiskAccessStatus::undetermined: break;
    }
    return {DSStatusKind::neutral, "Accès indéterminé", false};
}

// Two statuses share the warning look but not the wording: denied reads "Refusées", and what is
// neither granted nor denied reads "Non demandées".
OnboardingLogic::Badge OnboardingLogic::notificationsBadge(AuthorizationStatus status) {
    return stepStatusBadge(notificationsGranted(status),
                           status == AuthorizationStatus::denied ? "Refusées" : "Non demandées", "Accordées");
}

OnboardingLogic::Button OnboardingLogic::registerButton(AppServiceStatus status) {
    const bool enabled = daemonEnabled(status);
    return {enabled ? "Enregistré" : "Enregistrer", !enabled};
}

// The button stays enabled after a refusal; the notifications page avoids offering it then by
// checking offersNotificationSettings() first.
OnboardingLogic::Button OnboardingLogic::activateNotificationsButton(AuthorizationStatus status) {
    return {"Activer", !notificationsGranted(status)};
}

std::string OnboardingLogic::fdaSummaryValue(FullDiskAccessStatus status) {
    switch (status) {
        case FullDiskAccessStatus::granted: return "Accordé";
        case FullDiskAccessStatus::notGranted: return "Non accordé";
        case FullDiskAccessStatus::undetermined: break;
    }
    return "Indéterminé";
}

// Must stay in step with fdaSummaryValue(): the two results form the value and the colour of one
// summary row.
DSStatusKind OnboardingLogic::fdaSummaryKind(FullDiskAccessStatus status) {
    switch (status) {
        case FullDiskAccessStatus::granted: return DSStatusKind::success;
        case FullDiskAccessStatus::notGranted: return DSStatusKind::warning;
        case FullDiskAccessStatus::undetermined: break;
    }
    return DSStatusKind::neutral;
}

// Builds the rows in display order. The kind of a row is more than a colour: stepsLeft() treats
// anything but success as unfinished.
std::vector<OnboardingLogic::SummaryRow> OnboardingLogic::summary(const OnboardingFacts& facts) {
    std::vector<SummaryRow> rows;
    const bool daemon = daemonEnabled(facts.daemonStatus);
    rows.push_back({"gearshape.2.fill", "Service en arrière-plan", daemon ? "Activé" : "Non activé",
                    daemon ? DSStatusKind::success : DSStatusKind::warning});
    if (facts.fdaOffered)
        rows.push_back({"externaldrive.fill", "Accès complet au disque", fdaSummaryValue(facts.fdaStatus),
                        fdaSummaryKind(facts.fdaStatus)});
    if (facts.extensionBundled) {
        // The branches below depend on their order. An unlinked extension with the daemon off
        // matches the first two, and the missing daemon is reported because it has to be solved
        // first.
        const bool running = extensionRunning(facts.extensionState);
        // Without the background service nothing carries the rules to the system service nor
        // its findings to the journal: a running system service identifies nothing yet.
        if (extensionStarted(facts.extensionState) && !daemon)
            rows.push_back({"person.badge.shield.checkmark.fill", "Identification des programmes",
                            "En attente du service en arrière-plan", DSStatusKind::warning});
        else if (facts.extensionState == EndpointSecurityState::enabledUnlinked)
            rows.push_back({"person.badge.shield.checkmark.fill", "Identification des programmes",
                            "Non reliée au service en arrière-plan", DSStatusKind::warning});
        else
            rows.push_back({"person.badge.shield.checkmark.fill", "Identification des programmes",
                            running ? "Active" : "Non activée", running ? DSStatusKind::success : DSStatusKind::neutral});
    }
    // The initial values cover the question not yet asked. A refusal changes the text but keeps
    // the warning kind.
    std::string notifications = "Non demandées";
    DSStatusKind notificationsKind = DSStatusKind::warning;
    if (notificationsGranted(facts.notificationStatus)) {
        notifications = "Accordées";
        notificationsKind = DSStatusKind::success;
    } else if (facts.notificationStatus == AuthorizationStatus::denied) {
        notifications = "Refusées";
    }
    rows.push_back({"bell.badge.fill", "Notifications", notifications, notificationsKind});
    return rows;
}

// Neutral rows count as well. With the daemon enabled, disk access and notifications granted, and
// a bundled but disabled extension, the result is 1.
int OnboardingLogic::stepsLeft(const OnboardingFacts& facts) {
    const auto rows = summary(facts);
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const SummaryRow& row) { return row.kind != DSStatusKind::success; }));
}

std::string OnboardingLogic::doneTitle(const OnboardingFacts& facts) {
    const int left = stepsLeft(facts);
    if (left == 0) return Localized::string("Configuration terminée");
    return Localized::counted(left, "Configuration incomplète : %lld étape à faire plus tard",
                              "Configuration incomplète : %lld étapes à faire plus tard");
}

// Can be false while doneTitle() still says incomplete: if the bundled extension is the sole item
// missing, the title counts 1 step and no notice appears.
bool OnboardingLogic::showsClosingNotice(const OnboardingFacts& facts) {
    return !(daemonEnabled(facts.daemonStatus) && (!facts.fdaOffered || fdaGranted(facts.fdaStatus)) &&
             notificationsGranted(facts.notificationStatus));
}

}  // namespace quorrin

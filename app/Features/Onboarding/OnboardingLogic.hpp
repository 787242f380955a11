#pragma once
// The rules of the first-run wizard, kept apart from its widgets: the sequence of steps
// (the extension's step only when the extension is in the app bundle, the full-disk-access
// step only where the system has such an access to grant), moving back, on and
// past a step, what the step counter and the progress bar show, each step's forward button
// with the condition that enables it, and what each page says of its prerequisite (status
// badges, buttons, instructions, the closing summary). Texts are French localisation keys;
// the views look them up.
#include <optional>
#include <string>
#include <vector>

#include "Shared/Core/FullDiskAccessProbe.hpp"
#include "app/Base/DSStatusKind.hpp"
#include "app/Services/EndpointSecurityExtension.hpp"
#include "platform/notifications/UserNotificationCenter.hpp"
#include "platform/servicemanagement/ServiceManagement.hpp"

namespace quorrin {

enum class OnboardingStep : int { welcome = 0, daemon = 1, fda = 2, programs = 3, notifications = 4, done = 5 };

inline constexpr OnboardingStep kAllOnboardingSteps[] = {OnboardingStep::welcome,  OnboardingStep::daemon,
                                                         OnboardingStep::fda,      OnboardingStep::programs,
                                                         OnboardingStep::notifications, OnboardingStep::done};

// The step of a raw value 0 to 5; nothing otherwise.
std::optional<OnboardingStep> onboardingStepFromRaw(int raw);

// What the wizard knows of the system at one moment.
struct OnboardingFacts {
    bool extensionBundled = false;
    // The system has a full-disk-access permission to grant (a settings pane that grants it).
    // Where it has none there is no such step, no summary row and nothing missing from it.
    bool fdaOffered = true;
    // The desktop has a tray, where the app keeps running with its window closed.
    bool trayAvailable = true;
    AppServiceStatus daemonStatus = AppServiceStatus::notRegistered;
    std::optional<std::string> registrationError;
    FullDiskAccessStatus fdaStatus = FullDiskAccessStatus::undetermined;
    EndpointSecurityState extensionState = EndpointSecurityState::disabled;
    // Whether "Activer" can start the extension on this system.
    bool extensionActivatable = true;
    notifications::AuthorizationStatus notificationStatus = notifications::AuthorizationStatus::notDetermined;
    bool operator==(const OnboardingFacts&) const = default;
};

struct OnboardingLogic {
    using Step = OnboardingStep;
    using AuthorizationStatus = notifications::AuthorizationStatus;

    OnboardingLogic() = delete;

    // --- Sequence ---
    static std::vector<Step> steps(bool extensionBundled, bool fdaOffered = true);
    static std::vector<Step> steps(const OnboardingFacts& facts) {
        return steps(facts.extensionBundled, facts.fdaOffered);
    }
    // The step that follows / precedes `step` in `steps`; nothing at either end or when
    // `step` is not in the sequence.
    static std::optional<Step> stepAfter(Step step, const std::vector<Step>& steps);
    static std::optional<Step> stepBefore(Step step, const std::vector<Step>& steps);
    // The position of `step` counted from 1; 1 when it is not in the sequence.
    static int stepIndex(Step step, const std::vector<Step>& steps);
    // "Étape %lld sur %lld", looked up and filled.
    static std::string counterText(int index, int count);
    // Whether the progress capsule at `position` (from 0) is filled.
    static bool capsuleFilled(int position, int stepIndex) { return position < stepIndex; }

    // --- Footer ---
    static bool backEnabled(Step step) { return step != Step::welcome; }
    static bool skipVisible(Step step) { return step != Step::done; }
    // Where "Retour" and "Passer pour le moment" lead: the neighbouring step, or `step`
    // itself when there is none.
    static Step back(Step step, const std::vector<Step>& steps);
    static Step skip(Step step, const std::vector<Step>& steps);

    struct PrimaryAction {
        std::string label;
        bool enabled = true;
        // Where the button leads; nothing for "Terminer", which ends the wizard.
        std::optional<Step> next;
        bool operator==(const PrimaryAction&) const = default;
        bool completes() const { return !next; }
    };
    static PrimaryAction primaryAction(Step step, const OnboardingFacts& facts);

    // --- Derived facts ---
    static bool notificationsGranted(AuthorizationStatus status);
    static bool fdaGranted(FullDiskAccessStatus status) { return status == FullDiskAccessStatus::granted; }
    static bool daemonEnabled(AppServiceStatus status) { return status == AppServiceStatus::enabled; }
    // The extension runs (`active`, or enabled with its link not yet confirmed).
    static bool extensionRunning(EndpointSecurityState state);
    // The extension's program was started, whether or not the daemon reaches it.
    static bool extensionStarted(EndpointSecurityState state) {
        return extensionRunning(state) || state == EndpointSecurityState::enabledUnlinked;
    }

    // --- Pages ---
    struct Badge {
        DSStatusKind kind = DSStatusKind::warning;
        std::string text;
        bool pulsing = false;
        bool operator==(const Badge&) const = default;
    };
    // The two-state badge: success and steady when complete, warning and pulsing otherwise.
    static Badge stepStatusBadge(bool complete, std::string ifIncomplete, std::string ifComplete);
    static Badge daemonBadge(AppServiceStatus status);
    static Badge fdaBadge(FullDiskAccessStatus status);
    static Badge notificationsBadge(AuthorizationStatus status);

    struct Button {
        std::string label;
        bool enabled = true;
        bool operator==(const Button&) const = default;
    };
    static Button registerButton(AppServiceStatus status);
    static Button activateNotificationsButton(AuthorizationStatus status);
    // After a refusal the notifications page sends the user to System Settings instead of
    // asking again.
    static bool offersNotificationSettings(AuthorizationStatus status) {
        return status == AuthorizationStatus::denied;
    }
    // The extension's page lists how to activate it while its panel offers "Activer".
    static bool showsExtensionInstructions(EndpointSecurityState state, bool activatable) {
        return state == EndpointSecurityState::disabled && activatable;
    }

    struct SummaryRow {
        std::string icon;
        std::string label;
        std::string value;
        DSStatusKind kind = DSStatusKind::neutral;
        bool operator==(const SummaryRow&) const = default;
    };
    static std::string fdaSummaryValue(FullDiskAccessStatus status);
    static DSStatusKind fdaSummaryKind(FullDiskAccessStatus status);
    static std::vector<SummaryRow> summary(const OnboardingFacts& facts);
    // The summary's rows that are not in place: the steps left for later.
    static int stepsLeft(const OnboardingFacts& facts);
    // The last step's title, looked up: "Configuration terminée" with nothing left, else
    // "Configuration incomplète : N étapes à faire plus tard".
    static std::string doneTitle(const OnboardingFacts& facts);
    // The closing notice shows while the daemon, Full Disk Access (where offered) or
    // notifications are missing; the extension does not count.
    static bool showsClosingNotice(const OnboardingFacts& facts);
};

}  // namespace quorrin

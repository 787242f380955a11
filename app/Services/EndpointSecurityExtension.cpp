/*
 * Turns the app's wishes about the system extension into requests to a manager, and the manager's
 * callbacks into a phase, a stored view of the system and a remembered activation. Each request
 * goes through submit, which files its kind under the request's identity; the callbacks use that
 * identity to find the kind again, along with any waiter left by deactivateAndWait. Activations
 * and deactivations move the phase, while properties requests only refresh systemEnabled_ and
 * systemAwaitingApproval_. state combines both sources with the caller's knowledge of the link.
 * The object must be owned by a shared_ptr, because requests reach it through a weak pointer.
 */
#include "app/Services/EndpointSecurityExtension.hpp"

#include <unistd.h>

#include <filesystem>

#include "Shared/Core/TextServices.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/MainQueue.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/Installation.hpp"
#include "platform/sysext/SystemdService.hpp"

namespace quorrin {

// The tests go in order of precedence: a pending approval hides everything else, and an unknown
// enabled counts as disabled. For example, enabled true with no approval pending and linked
// unknown gives enabledUnconfirmed, not enabledUnlinked.
EndpointSecurityState EndpointSecurityStateRules::derive(std::optional<bool> enabled, bool awaitingApproval,
                                                         std::optional<bool> linked) {
    if (awaitingApproval) return EndpointSecurityState::awaitingApproval;
    if (!enabled.value_or(false)) return EndpointSecurityState::disabled;
    if (!linked) return EndpointSecurityState::enabledUnconfirmed;
    return *linked ? EndpointSecurityState::enabledLinked : EndpointSecurityState::enabledUnlinked;
}

EndpointSecurityExtension::EndpointSecurityExtension(SystemExtensionManager& manager, UserDefaults& defaults,
                                                     std::string bundledPath)
    : manager_(manager), defaults_(defaults), bundledPath_(std::move(bundledPath)) {}

ExtensionProgram EndpointSecurityExtension::liveProgram(const Installation& installation) {
    ExtensionProgram program;
    program.identifier = identifier;
    program.executable = installation.extensionProgram();
    if (auto info = BundleInfo::read(installation.extensionInfoPlist())) {
        program.bundleVersion = info->version().value_or("");
        program.bundleShortVersion = info->shortVersion().value_or("");
    }
    program.direct = ::geteuid() == 0;
    program.systemd = SystemdService::isServiceManager();
    return program;
}

EndpointSecurityExtension& EndpointSecurityExtension::shared() {
    // Outside any installation (a program of the tests), a root program that is nowhere.
    static ProcessSystemExtensionManager manager(liveProgram(Installation::ofRunningProgram().value_or(
                                                     Installation::bundleAt("/nonexistent/Quorrin.app"))),
                                                 [](std::function<void()> work) { MainQueue::async(std::move(work)); });
    // Declared after the manager, so it is destroyed before the manager it refers to. It is held
    // by a shared_ptr because submit calls weak_from_this, which would give an empty pointer
    // otherwise.
    static std::shared_ptr<EndpointSecurityExtension> instance =
        std::make_shared<EndpointSecurityExtension>(manager, UserDefaults::standard(), bundledURL());
    return *instance;
}

std::string EndpointSecurityExtension::bundledURL() {
    const auto installation = Installation::ofRunningProgram();
    return installation ? installation->extensionProgram() : std::string();
}

bool EndpointSecurityExtension::isBundled() const {
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be examined counts as not
    // bundled, as does the empty path that bundledURL gives outside an installation.
    return !bundledPath_.empty() && std::filesystem::exists(bundledPath_, ec);
}

void EndpointSecurityExtension::setPhase(Phase phase) {
    // Failed phases compare their text as well, so a second failure with another message is still
    // announced, while an identical phase is not.
    if (phase_ == phase) return;
    phase_ = std::move(phase);
    notify();
}

void EndpointSecurityExtension::submit(std::shared_ptr<SystemExtensionRequest> request) {
    // Recorded before the manager sees the request, so that a callback finds the kind however
    // early it comes.
    kinds_[request->identity()] = request->kind();
    // A properties request is a background question and must not replace the phase of the last
    // real change.
    if (request->kind() != Kind::properties) setPhase(Phase::of(Phase::Case::requesting));
    request->delegate = weak_from_this();
    manager_.submit(std::move(request));
}

void EndpointSecurityExtension::activate() {
    submit(std::make_shared<SystemExtensionRequest>(Kind::activation, identifier));
}

void EndpointSecurityExtension::deactivate() {
    submit(std::make_shared<SystemExtensionRequest>(Kind::deactivation, identifier));
}

void EndpointSecurityExtension::refreshSystemState() {
    if (!isBundled()) return;
    submit(std::make_shared<SystemExtensionRequest>(Kind::properties, identifier));
}

void EndpointSecurityExtension::reactivateAfterLaunch() {
    if (!isBundled()) return;
    refreshSystemState();
    // activate has no bundle test of its own, so the one above guards it too. A flag that was
    // never stored counts as no activation.
    if (defaults_.boolean(activatedKey).value_or(false)) activate();
}

std::optional<std::string> EndpointSecurityExtension::activationUnavailable() const {
    auto why = manager_.activationUnavailable();
    if (!why) return std::nullopt;
    return Localized::known(*why);
}

EndpointSecurityState EndpointSecurityExtension::state(std::optional<bool> linked) const {
    // The phase knows of a needed approval as soon as the manager reports it, while
    // systemAwaitingApproval_ changes only with the next properties answer. Either one is enough.
    const bool awaiting = systemAwaitingApproval_ || phase_.kind == Phase::Case::needsApproval;
    return EndpointSecurityStateRules::derive(systemEnabled_, awaiting, linked);
}

void EndpointSecurityExtension::deactivateAndWait(std::function<void(AppUninstaller::ExtensionRemoval)> completion) {
    auto request = std::make_shared<SystemExtensionRequest>(Kind::deactivation, identifier);
    // The waiter must be in place before submit, which may lead to an answer and which takes the
    // request away. didFinish or didFail hands it the verdict.
    waiters_[request->identity()] = std::move(completion);
    submit(std::move(request));
}

// Removes the waiter from the map before the caller runs it, so it runs at most once and may
// itself start another request that waits.
std::optional<EndpointSecurityExtension::Waiter> EndpointSecurityExtension::takeWaiter(std::uint64_t identity) {
    auto it = waiters_.find(identity);
    if (it == waiters_.end()) return std::nullopt;
    Waiter waiter = std::move(it->second);
    waiters_.erase(it);
    return waiter;
}

std::string EndpointSecurityExtension::explain(const SystemExtensionError& error) {
    // The platform's own failures are French texts of its own, looked up like the app's.
    if (error.domain != kSystemExtensionErrorDomain) return Localized::known(error.description);
    switch (error.code) {
        case SystemExtensionErrorCode::forbiddenBySystemPolicy:
            return Localized::string(
                "Une règle de cet ordinateur (gestion par une organisation) interdit ce changement du service système.");
        case SystemExtensionErrorCode::requestCanceled:
        case SystemExtensionErrorCode::authorizationRequired:
            return Localized::string(
                "Le système n'a pas reçu l'autorisation demandée (fenêtre fermée, annulée, ou mot de passe non saisi). "
                "Recommencez et autorisez quand le système le demande.");
        default: return error.description;
    }
}

SystemExtensionReplacementAction EndpointSecurityExtension::actionForReplacing(
    const SystemExtensionRequest& request, const SystemExtensionProperties& existing,
    const SystemExtensionProperties& replacement) {
    // An older extension never replaces a newer one (an old copy of the app must not
    // downgrade what a newer copy installed); the same version or a newer one replaces.
    if (TextServices::numericCompare(replacement.bundleVersion, existing.bundleVersion) < 0) {
        // didFail looks this identity up to explain the cancellation as a kept newer version
        // instead of a general refusal. Equal versions compare as 0 and are replaced.
        downgrades_.insert(request.identity());
        return SystemExtensionReplacementAction::cancel;
    }
    return SystemExtensionReplacementAction::replace;
}

std::string EndpointSecurityExtension::downgradeText() {
    return Localized::string(
        "Une version plus récente du service système est déjà installée : cette copie de Quorrin ne la remplace "
        "pas.");
}

void EndpointSecurityExtension::requestNeedsUserApproval(const SystemExtensionRequest&) {
    // The request is still open here, so its kind and its waiter stay filed for the final
    // callback.
    setPhase(Phase::of(Phase::Case::needsApproval));
}

void EndpointSecurityExtension::didFinish(const SystemExtensionRequest& request, SystemExtensionResult result) {
    Kind kind = Kind::activation;
    if (auto it = kinds_.find(request.identity()); it != kinds_.end()) {
        kind = it->second;
        kinds_.erase(it);
    }
    auto waiter = takeWaiter(request.identity());
    // Without this return, the refresh at the end would submit a new properties request each time
    // one finished, without end.
    if (kind == Kind::properties) return;

    AppUninstaller::ExtensionRemoval verdict = AppUninstaller::ExtensionRemoval::removed();
    if (result == SystemExtensionResult::completed) {
        const bool activation = kind == Kind::activation;
        setPhase(Phase::of(activation ? Phase::Case::activated : Phase::Case::deactivated));
        // True after an activation and false after a deactivation; reactivateAfterLaunch reads it
        // at the next launch.
        defaults_.set(activatedKey, PlistValue(activation));
    } else if (result == SystemExtensionResult::willCompleteAfterReboot) {
        setPhase(Phase::of(Phase::Case::willCompleteAfterReboot));
        // A removal that waits for the reboot already clears the flag, otherwise the next launch
        // would activate the extension again.
        if (kind == Kind::deactivation) defaults_.set(activatedKey, PlistValue(false));
        verdict = AppUninstaller::ExtensionRemoval::afterRestart();
    } else if (kind == Kind::deactivation) {
        // A result this version does not know: nothing says the extension is gone.
        const std::string text = Localized::string(
            "L'arrêt du service système s'est terminé avec un résultat inconnu : il tourne peut-être encore.");
        setPhase(Phase::failed(text));
        verdict = AppUninstaller::ExtensionRemoval::unknown(text);
    } else {
        setPhase(Phase::of(Phase::Case::activated));
    }
    // Runs after the phase and the flag are settled, so the waiter sees the final state.
    if (waiter) (*waiter)(verdict);
    refreshSystemState();
}

void EndpointSecurityExtension::didFail(const SystemExtensionRequest& request, const SystemExtensionError& error) {
    std::optional<Kind> kind;
    if (auto it = kinds_.find(request.identity()); it != kinds_.end()) {
        kind = it->second;
        kinds_.erase(it);
    }
    // Deactivating an extension that is not there has reached its goal: the flag is cleared and
    // the waiter is told it was removed, with no failed phase.
    if (kind == Kind::deactivation && error.domain == kSystemExtensionErrorDomain &&
        error.code == SystemExtensionErrorCode::extensionNotFound) {
        defaults_.set(activatedKey, PlistValue(false));
        setPhase(Phase::of(Phase::Case::deactivated));
        if (auto waiter = takeWaiter(request.identity())) (*waiter)(AppUninstaller::ExtensionRemoval::removed());
        return;
    }
    // A failed query leaves the phase and the last known system view as they were.
    if (kind == Kind::properties) return;
    // erase both tests and cleans up: it returns 1 if actionForReplacing had cancelled this
    // request, and 0 otherwise.
    std::string text = downgrades_.erase(request.identity()) > 0 ? downgradeText() : explain(error);
    setPhase(Phase::failed(text));
    if (auto waiter = takeWaiter(request.identity())) (*waiter)(AppUninstaller::ExtensionRemoval::refused(text));
}

void EndpointSecurityExtension::foundProperties(const SystemExtensionRequest& request,
                                                const std::vector<SystemExtensionProperties>& properties) {
    kinds_.erase(request.identity());
    const SystemExtensionProperties* chosen = nullptr;
    // Picks the highest version that is not being uninstalled; on a tie the first one stays. With
    // version 12 uninstalling and version 11 enabled, 11 is chosen. An empty list, or one with
    // only uninstalling entries, reads as not enabled and not awaiting.
    for (const auto& p : properties) {
        if (p.isUninstalling) continue;
        if (!chosen || TextServices::numericCompare(p.bundleVersion, chosen->bundleVersion) > 0) chosen = &p;
    }
    const bool enabled = chosen && chosen->isEnabled;
    const bool awaiting = chosen && chosen->isAwaitingUserApproval;
    bool changedAny = false;
    // systemEnabled_ starts out empty, and empty differs from false, so the first answer notifies
    // even when the extension is disabled.
    if (systemEnabled_ != enabled) {
        systemEnabled_ = enabled;
        changedAny = true;
    }
    if (systemAwaitingApproval_ != awaiting) {
        systemAwaitingApproval_ = awaiting;
        changedAny = true;
    }
    if (changedAny) notify();
}

}  // namespace quorrin

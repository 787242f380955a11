/*
 * Registers and unregisters the daemon's agent and the app's login item through the platform's
 * service manager, and tracks which definition revision was last accepted. Registration and
 * removal both clear the old error, make the request, note a failure and then reread the status;
 * screens learn of differences through the changed callback. A successful registration also stores
 * the current revision, which needsRenewal() later compares before it asks the platform about the
 * definition it holds.
 */
#include "app/Services/DaemonRegistration.hpp"

#include "Shared/Core/DaemonLaunchd.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/XPCDaemonClient.hpp"
#include "platform/workspace/Workspace.hpp"

namespace quorrin {

// Both arguments are kept by reference and must outlive this object.
DaemonRegistration::DaemonRegistration(ServiceManager& manager, UserDefaults& defaults)
    : manager_(manager), defaults_(defaults) {}

void DaemonRegistration::setError(std::optional<std::string> error) {
    if (lastError_ == error) return;
    lastError_ = std::move(error);
    if (changed) changed();
}

void DaemonRegistration::registerService() {
    // Clearing first means that a second failure with the same text still reaches changed, once
    // for the clearing and once for the new error.
    setError(std::nullopt);
    if (auto failure = manager_.agent(plistName)->registerService()) {
        setError(*failure);
        logger_.error("[registration] register() FAILED: {}", {pub(*failure)});
    } else {
        // Recorded only on success: after a failure the older revision stays stored, so
        // needsRenewal() can still ask for another attempt.
        ServiceDefinition::markCurrent(defaults_);
        logger_.notice("[registration] register() OK (définition {})", {pub(ServiceDefinition::currentRevision)});
    }
    refreshStatus();
}

void DaemonRegistration::unregister(std::function<void()> done) {
    setError(std::nullopt);
    // The callback uses this object, which must therefore still exist when the platform answers.
    manager_.agent(plistName)->unregister([this, done = std::move(done)](std::optional<std::string> failure) {
        if (failure) {
            setError(*failure);
            logger_.error("[registration] unregister() FAILED: {}", {pub(*failure)});
        } else {
            logger_.notice("[registration] unregister() OK");
        }
        // Refreshed before done runs, so that done reads the new status, and after a failure too.
        refreshStatus();
        if (done) done();
    });
}

void DaemonRegistration::refreshStatus() {
    const AppServiceStatus status = manager_.agent(plistName)->status();
    logger_.notice("[registration] statut courant : {}", {pub(static_cast<int>(status))});
    if (status == lastStatus_) return;
    lastStatus_ = status;
    if (changed) changed();
}

std::string DaemonRegistration::label(AppServiceStatus status) {
    switch (status) {
        case AppServiceStatus::notRegistered: return Localized::string("Non enregistré");
        case AppServiceStatus::enabled: return Localized::string("Activé");
        case AppServiceStatus::requiresApproval: return Localized::string("En attente d'autorisation utilisateur");
        case AppServiceStatus::notFound: return Localized::string("Plist introuvable dans le bundle");
    }
    // Reached only for a value outside the four cases. They are listed without a default so that
    // the compiler can point out a new one.
    return Localized::format("État inconnu (%lld)", {std::to_string(static_cast<int>(status))});
}

void DaemonRegistration::installLiveAgent() {
    AgentControl control;
    control.program = std::string(DaemonLaunchd::executableName);
    control.probe = []() -> std::optional<AgentControl::Answer> {
        // Created at the first probe and reused by later ones.
        static const XPCDaemonClient client;
        auto ping = client.ping(Seconds(2));
        if (!ping) return std::nullopt;
        // The pid is 0 when the reply had none, and the path may be absent.
        return AgentControl::Answer{ping->pid, ping->executablePath};
    };
    ServiceManager::liveFolders().setAgentControl(plistName, std::move(control));
}

void DaemonRegistration::openSystemSettings() { Workspace::open(loginItemsSettingsURL); }

bool ServiceDefinition::isCurrent(const UserDefaults& defaults) {
    // With revision 3, a stored 2 is out of date, while 3 or a higher number left by a newer build
    // is current.
    return defaults.integer(key).value_or(0) >= currentRevision;
}

void ServiceDefinition::markCurrent(UserDefaults& defaults) { defaults.set(key, PlistValue(currentRevision)); }

bool ServiceDefinition::needsRenewal(const UserDefaults& defaults, ServiceManager& manager) {
    // The stored record settles the usual case without asking the platform.
    if (isCurrent(defaults)) return false;
    // Only an answer equal to false asks for renewal.
    return manager.agent(DaemonRegistration::plistName)->heldDefinitionIsCurrent() == false;
}

bool LoginItem::isEnabled(ServiceManager& manager) {
    // An item still waiting for the user's approval reads as disabled.
    return manager.mainApp()->status() == AppServiceStatus::enabled;
}

void LoginItem::set(bool enabled, ServiceManager& manager) {
    // Captures nothing, so the copy given to unregister() stays valid after set() has returned.
    auto logFailure = [](const std::string& failure) {
        Logger("fr.quorrin.app", "login.item").error("[login.item] échec : {}", {pub(failure)});
    };
    auto item = manager.mainApp();
    if (enabled) {
        if (auto failure = item->registerService()) logFailure(*failure);
    } else {
        item->unregister([logFailure](std::optional<std::string> failure) {
            if (failure) logFailure(*failure);
        });
    }
}

}  // namespace quorrin

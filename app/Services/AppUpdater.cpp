/*
 * Decides once, at construction, whether the app can update itself, and then relays between the
 * screens and the updater. The bundle information is turned into a configuration; if that fails,
 * no updater is made and the later calls fall back to false or do nothing. Otherwise the observers
 * copy the updater's state into this object and call changed.
 */
#include "app/Services/AppUpdater.hpp"

#include "platform/core/BundleInfo.hpp"

namespace quorrin {

AppUpdater::Environment AppUpdater::Environment::live() {
    Environment e;
    // Read when called, not when the environment is made, so constructing an environment does not
    // touch the bundle.
    e.infoDictionary = []() -> std::optional<PlistValue> {
        auto info = BundleInfo::ofMainProgram();
        if (!info) return std::nullopt;
        return info->values();
    };
    e.makeUpdater = [](const UpdateConfiguration& configuration) -> std::unique_ptr<SoftwareUpdater> {
        return std::make_unique<UnavailableSoftwareUpdater>(configuration.feedURL.text);
    };
    e.activateApp = [] {};
    e.setRegularActivationPolicy = [] {};
    e.applyActivationPolicy = [] {};
    return e;
}

AppUpdater::AppUpdater() : AppUpdater(Environment::live()) {}

// self_ holds a pointer to this object and the observers keep only weak references to it. Being
// the last member declared, it is destroyed first, so a delivery made while controller_ is being
// destroyed already finds it gone.
AppUpdater::AppUpdater(Environment environment)
    : environment_(std::move(environment)), self_(std::make_shared<AppUpdater*>(this)) {
    const std::optional<PlistValue> info = environment_.infoDictionary ? environment_.infoDictionary() : std::nullopt;
    // Missing information is passed on as a null pointer, so it takes the same path as an invalid
    // configuration.
    auto result = UpdateConfiguration::from(info ? &*info : nullptr);
    if (!result) {
        logger_.notice("Mises à jour désactivées : {}", {pub(rawValue(result.error()))});
        return;
    }
    configuration_ = std::move(*result);
    // makeUpdater must be set whenever the configuration is valid, as it is called without a test.
    // If it returns null, isConfigured() still answers true but there is no updater to ask.
    controller_ = environment_.makeUpdater(*configuration_);
    if (!controller_) return;
    std::weak_ptr<AppUpdater*> weak = self_;
    SoftwareUpdater::Observers observers;
    observers.canCheckForUpdates = [weak](bool value) {
        auto self = weak.lock();
        if (!self || !*self) return;
        AppUpdater& u = **self;
        // Repeated values are dropped: a first delivery of false matches the initial state and
        // wakes no screen.
        if (u.canCheckForUpdates_ == value) return;
        u.canCheckForUpdates_ = value;
        u.notify();
    };
    // The value is not copied here, because automaticallyChecks() asks the updater each time; the
    // screens only need to be told to read it again.
    observers.automaticallyChecks = [weak](bool) {
        auto self = weak.lock();
        if (self && *self) (*self)->notify();
    };
    observers.lastCheckDate = [weak](std::optional<double> value) {
        auto self = weak.lock();
        if (!self || !*self) return;
        AppUpdater& u = **self;
        if (u.lastCheckDate_ == value) return;
        u.lastCheckDate_ = value;
        u.notify();
    };
    controller_->observe(std::move(observers));
}

bool AppUpdater::automaticallyChecks() const { return controller_ ? controller_->automaticallyChecks() : false; }

void AppUpdater::setAutomaticallyChecks(bool on) {
    if (!controller_) return;
    controller_->setAutomaticallyChecks(on);
}

void AppUpdater::checkForUpdates() {
    if (!controller_) return;
    logger_.notice("recherche de mise à jour demandée");
    // The app comes forward before the check starts, so that what the updater shows is not left
    // behind other windows.
    if (environment_.activateApp) environment_.activateApp();
    controller_->checkForUpdates();
}

void AppUpdater::willShowUpdate() {
    // The policy has to change before activation: the app must be a regular one for its windows to
    // come forward.
    if (environment_.setRegularActivationPolicy) environment_.setRegularActivationPolicy();
    if (environment_.activateApp) environment_.activateApp();
}

// Counterpart of willShowUpdate(): gives up the regular policy taken for the update.
void AppUpdater::didFinishUpdate() {
    if (environment_.applyActivationPolicy) environment_.applyActivationPolicy();
}

}  // namespace quorrin

#pragma once
// The app's thin layer over the software updater: it starts an updater only when the
// bundle information holds a valid feed address and public key, mirrors the updater's
// state for the screens, offers a manual check and keeps the app in front while an update
// is shown. Without a valid configuration updates are off for the run. Main thread only.
#include <functional>
#include <memory>
#include <optional>

#include "Shared/App/UpdateConfiguration.hpp"
#include "platform/core/Log.hpp"
#include "platform/softwareupdate/SoftwareUpdater.hpp"

namespace quorrin {

class AppUpdater {
public:
    struct Environment {
        // The running app's bundle information (nothing when it has none).
        std::function<std::optional<PlistValue>()> infoDictionary;
        // Makes and starts the updater for a valid configuration.
        std::function<std::unique_ptr<SoftwareUpdater>(const UpdateConfiguration&)> makeUpdater;
        // Brings the app to the front, ignoring other apps.
        std::function<void()> activateApp;
        // Makes the app a regular app (with a Dock icon and menus) so its windows can come forward.
        std::function<void()> setRegularActivationPolicy;
        // Returns the app to the policy its windows and the menu-bar setting call for.
        std::function<void()> applyActivationPolicy;
        // The main bundle's information, the stand-in updater, and no-op window hooks (the
        // entry point replaces them with its own).
        static Environment live();
    };

    AppUpdater();
    explicit AppUpdater(Environment environment);
    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    const std::optional<UpdateConfiguration>& configuration() const { return configuration_; }
    bool isConfigured() const { return configuration_.has_value(); }
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    std::optional<double> lastCheckDate() const { return lastCheckDate_; }
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool on);
    void checkForUpdates();

    // The updater's interface is about to show an update / has finished with it.
    void willShowUpdate();
    void didFinishUpdate();
    // Scheduled updates may be announced gently.
    static bool supportsGentleScheduledUpdateReminders() { return true; }

    // Called whenever one of the observable values changes.
    std::function<void()> changed;

private:
    Environment environment_;
    Logger logger_{"fr.quorrin.app", "updater"};
    std::optional<UpdateConfiguration> configuration_;
    bool canCheckForUpdates_ = false;
    std::optional<double> lastCheckDate_;
    std::unique_ptr<SoftwareUpdater> controller_;
    // Shared with the observers; cleared when this object goes, so late deliveries do nothing.
    std::shared_ptr<AppUpdater*> self_;

    void notify() {
        if (changed) changed();
    }
};

}  // namespace quorrin

#pragma once
// The daemon's launch agent ("fr.quorrin.daemon.plist" in the app bundle): registration,
// its last known status and failure for the screens, and the Login Items settings pane.
// Also the record of which revision of the agent's definition was last registered
// (ServiceDefinition) and the app's own login item (LoginItem). Main thread only.
#include <functional>
#include <optional>
#include <string>

#include "platform/core/Log.hpp"
#include "platform/core/UserDefaults.hpp"
#include "platform/servicemanagement/ServiceManagement.hpp"

namespace quorrin {

class DaemonRegistration {
public:
    static constexpr const char* plistName = "fr.quorrin.daemon.plist";
    static constexpr const char* loginItemsSettingsURL =
        "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

    // Builds nothing and reads nothing: the status stays notRegistered until refreshStatus().
    explicit DaemonRegistration(ServiceManager& manager = ServiceManager::live(),
                                UserDefaults& defaults = UserDefaults::standard());

    // Hands the agent to the platform whatever its status; on success records the current
    // definition revision. The outcome is in lastError(), lastStatus() and the log.
    void registerService();
    // Takes the agent back; `done` runs once the platform has answered and the status is
    // fresh. Never touches the revision record.
    void unregister(std::function<void()> done = {});
    void refreshStatus();

    AppServiceStatus lastStatus() const { return lastStatus_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    std::string statusLabel() const { return label(lastStatus_); }
    static std::string label(AppServiceStatus status);

    // Called whenever lastStatus or lastError changes.
    std::function<void()> changed;

    static void openSystemSettings();
    // Tells the live service manager how to start the daemon (its program in the bundle)
    // and how to ask the running one who it is (a quick ping). Called once at launch.
    static void installLiveAgent();

private:
    ServiceManager& manager_;
    UserDefaults& defaults_;
    Logger logger_{"fr.quorrin.app", "daemon.registration"};
    AppServiceStatus lastStatus_ = AppServiceStatus::notRegistered;
    std::optional<std::string> lastError_;

    void setError(std::optional<std::string> error);
};

struct ServiceDefinition {
    static constexpr const char* key = "Quorrin.serviceDefinitionRevision";
    // 3: the daemon moved to the installed tree's own folder (an entry naming its former place is renewed).
    static constexpr std::int64_t currentRevision = 3;
    // True when the stored revision is at least the current one; a missing key reads 0.
    static bool isCurrent(const UserDefaults& defaults);
    static void markCurrent(UserDefaults& defaults);
    // Whether the agent must be handed to the platform again: the record is older than the
    // current revision and the platform holds a definition other than this build's. One it
    // does not hold (never registered) has nothing to renew; one equal to this build's is
    // already the current one.
    static bool needsRenewal(const UserDefaults& defaults, ServiceManager& manager = ServiceManager::live());
};

struct LoginItem {
    static bool isEnabled(ServiceManager& manager = ServiceManager::live());
    // Registers or unregisters the app's login item; a failure is only logged.
    static void set(bool enabled, ServiceManager& manager = ServiceManager::live());
};

}  // namespace quorrin

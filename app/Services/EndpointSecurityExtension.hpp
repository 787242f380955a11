#pragma once
// The app's only contact with the system-extension manager (on Linux: the root program,
// a systemd service where systemd runs, else a process, started through polkit and watched
// by its process): activation, deactivation and
// properties requests for the Endpoint Security extension in the app bundle, the phase of
// the last request, the system's view of the extension, the remembered activation, and the
// deactivation the uninstaller waits on. Main thread only; the manager calls back on the
// main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>

#include "app/Services/AppUninstaller.hpp"
#include "platform/core/Installation.hpp"
#include "platform/core/UserDefaults.hpp"
#include "platform/sysext/SystemExtensions.hpp"

namespace quorrin {

enum class EndpointSecurityState { disabled, awaitingApproval, enabledUnlinked, enabledLinked, enabledUnconfirmed };

struct EndpointSecurityStateRules {
    static EndpointSecurityState derive(std::optional<bool> enabled, bool awaitingApproval, std::optional<bool> linked);
};

class EndpointSecurityExtension final : public SystemExtensionRequestDelegate,
                                        public std::enable_shared_from_this<EndpointSecurityExtension> {
public:
    static constexpr const char* identifier = "fr.quorrin.app.endpointsecurity";
    static constexpr const char* activatedKey = "Quorrin.endpointSecurityActivated";

    struct Phase {
        enum class Case { failed, idle, requesting, needsApproval, activated, willCompleteAfterReboot, deactivated };
        Case kind = Case::idle;
        std::string text;  // failed only
        static Phase failed(std::string text) { return {Case::failed, std::move(text)}; }
        static Phase of(Case c) { return {c, {}}; }
        bool operator==(const Phase&) const = default;
    };

    // `bundledPath`: where the extension's program sits in the app's installation.
    EndpointSecurityExtension(SystemExtensionManager& manager, UserDefaults& defaults, std::string bundledPath);

    // Built on first use with the live manager (which answers on the main thread), the
    // standard user defaults and the running app's installation.
    static EndpointSecurityExtension& shared();
    // The root program of the running app's installation (platform/core/Installation);
    // nothing known outside one.
    static std::string bundledURL();
    // The root program of `installation`, started directly when this process runs as root,
    // else through pkexec; as a systemd service where systemd runs.
    static ExtensionProgram liveProgram(const Installation& installation);

    void activate();
    void deactivate();
    // Asks for the system's view when the extension is in the app bundle.
    void refreshSystemState();
    // At launch: the system's view, and the activation again when the user made one.
    void reactivateAfterLaunch();
    bool isBundled() const;
    // Why activating cannot work on this system (the program missing, nothing to start it
    // with as root), in the current language; nothing when "Activer" can work.
    std::optional<std::string> activationUnavailable() const;
    EndpointSecurityState state(std::optional<bool> linked) const;
    // Submits a deactivation; `completion` runs with the manager's verdict, without time limit.
    void deactivateAndWait(std::function<void(AppUninstaller::ExtensionRemoval)> completion);
    static std::string explain(const SystemExtensionError& error);
    // The failure shown when a request was cancelled to keep a newer installed version.
    static std::string downgradeText();

    const Phase& phase() const { return phase_; }
    std::optional<bool> systemEnabled() const { return systemEnabled_; }
    bool systemAwaitingApproval() const { return systemAwaitingApproval_; }

    // Called whenever phase, systemEnabled or systemAwaitingApproval changes.
    std::function<void()> changed;

    // SystemExtensionRequestDelegate
    SystemExtensionReplacementAction actionForReplacing(const SystemExtensionRequest& request,
                                                        const SystemExtensionProperties& existing,
                                                        const SystemExtensionProperties& replacement) override;
    void requestNeedsUserApproval(const SystemExtensionRequest& request) override;
    void didFinish(const SystemExtensionRequest& request, SystemExtensionResult result) override;
    void didFail(const SystemExtensionRequest& request, const SystemExtensionError& error) override;
    void foundProperties(const SystemExtensionRequest& request,
                         const std::vector<SystemExtensionProperties>& properties) override;

private:
    using Kind = SystemExtensionRequestKind;
    using Waiter = std::function<void(AppUninstaller::ExtensionRemoval)>;

    SystemExtensionManager& manager_;
    UserDefaults& defaults_;
    std::string bundledPath_;
    Phase phase_;
    std::optional<bool> systemEnabled_;
    bool systemAwaitingApproval_ = false;
    std::map<std::uint64_t, Kind> kinds_;
    // Requests cancelled because they would have replaced a newer installed version.
    std::set<std::uint64_t> downgrades_;
    std::map<std::uint64_t, Waiter> waiters_;

    void submit(std::shared_ptr<SystemExtensionRequest> request);
    void setPhase(Phase phase);
    void notify() {
        if (changed) changed();
    }
    std::optional<Waiter> takeWaiter(std::uint64_t identity);
};

}  // namespace quorrin

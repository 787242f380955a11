#pragma once
// Stand-in for the system-extension manager: activation, deactivation and properties
// requests for an extension shipped in the app bundle, answered through a delegate.
//
// Backends: InMemorySystemExtensionManager (tests hold the submitted requests and play the
// manager's callbacks), UnsupportedSystemExtensionManager (activation fails with a clear
// text, deactivation finds no extension, properties list none) and
// ProcessSystemExtensionManager (Linux): the extension is a root program in the bundle.
// Where systemd is the service manager, activating it installs and starts it as a system
// service (see SystemdService), through polkit (pkexec) or directly when the app already
// runs as root; deactivating it stops, disables and removes that service. Elsewhere it is
// started as a plain process the same way, and deactivating it stops the process. It is
// enabled while that program runs (or its service is active).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysext/SystemdService.hpp"

namespace quorrin {

inline constexpr const char* kSystemExtensionErrorDomain = "OSSystemExtensionErrorDomain";

// Codes of that domain the app tells apart.
namespace SystemExtensionErrorCode {
inline constexpr int extensionNotFound = 4;
inline constexpr int forbiddenBySystemPolicy = 10;
inline constexpr int requestCanceled = 11;
inline constexpr int authorizationRequired = 13;
}  // namespace SystemExtensionErrorCode

struct SystemExtensionError {
    std::string domain;
    int code = 0;
    std::string description;  // the localized description
};

// Raw results; other values may come from a newer platform.
enum class SystemExtensionResult : int { completed = 0, willCompleteAfterReboot = 1 };
enum class SystemExtensionReplacementAction { cancel, replace };

struct SystemExtensionProperties {
    std::string bundleIdentifier;
    std::string bundleVersion;
    std::string bundleShortVersion;
    bool isEnabled = false;
    bool isAwaitingUserApproval = false;
    bool isUninstalling = false;
};

enum class SystemExtensionRequestKind { activation, deactivation, properties };

class SystemExtensionRequest;

class SystemExtensionRequestDelegate {
public:
    virtual ~SystemExtensionRequestDelegate() = default;
    virtual SystemExtensionReplacementAction actionForReplacing(const SystemExtensionRequest& request,
                                                                const SystemExtensionProperties& existing,
                                                                const SystemExtensionProperties& replacement) = 0;
    virtual void requestNeedsUserApproval(const SystemExtensionRequest& request) = 0;
    virtual void didFinish(const SystemExtensionRequest& request, SystemExtensionResult result) = 0;
    virtual void didFail(const SystemExtensionRequest& request, const SystemExtensionError& error) = 0;
    virtual void foundProperties(const SystemExtensionRequest& request,
                                 const std::vector<SystemExtensionProperties>& properties) = 0;
};

// One request. Its identity is the object itself (`identity()` is unique per object).
class SystemExtensionRequest {
public:
    SystemExtensionRequest(SystemExtensionRequestKind kind, std::string identifier);
    SystemExtensionRequestKind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    std::uint64_t identity() const { return identity_; }
    // Held weakly: a request does not keep its delegate alive.
    std::weak_ptr<SystemExtensionRequestDelegate> delegate;

private:
    SystemExtensionRequestKind kind_;
    std::string identifier_;
    std::uint64_t identity_;
};

class SystemExtensionManager {
public:
    // Delivers a callback on the delegate queue (the app's main thread).
    using DelegateQueue = std::function<void(std::function<void()>)>;
    virtual ~SystemExtensionManager() = default;
    virtual void submit(std::shared_ptr<SystemExtensionRequest> request) = 0;
    // Why an activation cannot succeed here, whatever the user does in the app (the
    // extension is not installed, nothing can start it); nothing when it can be asked for.
    // Blocking only on file checks.
    virtual std::optional<std::string> activationUnavailable() const { return std::nullopt; }
};

class InMemorySystemExtensionManager final : public SystemExtensionManager {
public:
    void submit(std::shared_ptr<SystemExtensionRequest> request) override { submitted.push_back(std::move(request)); }
    std::optional<std::string> activationUnavailable() const override { return unavailable; }
    std::vector<std::shared_ptr<SystemExtensionRequest>> submitted;
    std::optional<std::string> unavailable;
};

class UnsupportedSystemExtensionManager final : public SystemExtensionManager {
public:
    explicit UnsupportedSystemExtensionManager(DelegateQueue queue) : queue_(std::move(queue)) {}
    void submit(std::shared_ptr<SystemExtensionRequest> request) override;
    std::optional<std::string> activationUnavailable() const override;

private:
    DelegateQueue queue_;
};

// The extension as a root program.
struct ExtensionProgram {
    std::string identifier;
    std::string executable;  // absolute path inside the bundle
    std::string bundleVersion;
    std::string bundleShortVersion;
    // The owner its process must have (root); tests may name another.
    std::optional<uid_t> owner = 0;
    // Started directly (the app runs as root) or through this polkit helper.
    bool direct = false;
    std::string pkexec = "/usr/bin/pkexec";
    std::string kill = "/bin/kill";
    // systemd is the service manager (SystemdService::isServiceManager()): the program is
    // its service, whose unit lies in `unitDirectory`, asked after with `systemctl`.
    // Only a program that root alone can change becomes a service (started with nobody there
    // to ask); another stays a process started at each activation. Why it cannot be one:
    // SystemdService::unsealed, or the tests' answer.
    bool systemd = false;
    std::function<std::optional<std::string>(const std::string&)> unsealed = [](const std::string& path) {
        return SystemdService::unsealed(path);
    };
    std::string systemctl = "/usr/bin/systemctl";
    std::string unitDirectory = "/etc/systemd/system";
    // A package's unit for the program (SystemdService::shippedUnit) is the service: it is
    // enabled and disabled, never written.
    std::vector<std::string> shippedUnitDirectories = SystemdService::defaultShippedUnitDirectories();
    // How long an activation waits for the program to run (the user may be typing a
    // password), and a deactivation for it to end.
    std::chrono::milliseconds startLimit{std::chrono::minutes(2)};
    std::chrono::milliseconds stopLimit{std::chrono::seconds(10)};
};

// The domain of this backend's own failures (pkexec missing or refusing, a program that
// does not start or stop).
inline constexpr const char* kProcessExtensionErrorDomain = "fr.quorrin.platform.sysext";

class ProcessSystemExtensionManager final : public SystemExtensionManager {
public:
    ProcessSystemExtensionManager(ExtensionProgram program, DelegateQueue queue);
    // Each request runs on a thread of its own; its answer comes on the delegate queue.
    void submit(std::shared_ptr<SystemExtensionRequest> request) override;
    // The program missing from the bundle, or, for an app not running as root, no polkit
    // helper to start it with; under systemd, a program path no unit can name.
    std::optional<std::string> activationUnavailable() const override;

    // The program's running processes.
    std::vector<pid_t> running() const;

private:
    ExtensionProgram program_;
    DelegateQueue queue_;

    void activate(const std::shared_ptr<SystemExtensionRequest>& request);
    void deactivate(const std::shared_ptr<SystemExtensionRequest>& request);
    void properties(const std::shared_ptr<SystemExtensionRequest>& request);
    // The service: whether systemd says it is active, whether its unit is the one this
    // bundle's program would install (or the package's unit for it), whether a unit is
    // there to take away, and the privileged step (install or remove) run to its end.
    bool asService() const;
    bool serviceActive() const;
    bool serviceIsThisProgram() const;
    bool serviceUnitPresent() const;
    std::optional<std::string> shippedUnit() const;
    std::optional<SystemExtensionError> serviceStep(const char* argument) const;
    void fail(const std::shared_ptr<SystemExtensionRequest>& request, SystemExtensionError error);
    void finish(const std::shared_ptr<SystemExtensionRequest>& request);
};

}  // namespace quorrin

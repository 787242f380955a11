#pragma once
// Stand-in for the system-extension manager: activation, deactivation and properties
// requests for an extension shipped in the app bundle, answered through a delegate.
//
// Backends: InMemorySystemExtensionManager (tests hold the submitted requests and play the
// manager's callbacks) and UnsupportedSystemExtensionManager (this system): the extension
// is run by hand as root (run.sh), so an activation fails with a clear text, a
// deactivation finds no extension and a properties request lists none.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
};

class InMemorySystemExtensionManager final : public SystemExtensionManager {
public:
    void submit(std::shared_ptr<SystemExtensionRequest> request) override { submitted.push_back(std::move(request)); }
    std::vector<std::shared_ptr<SystemExtensionRequest>> submitted;
};

class UnsupportedSystemExtensionManager final : public SystemExtensionManager {
public:
    explicit UnsupportedSystemExtensionManager(DelegateQueue queue) : queue_(std::move(queue)) {}
    void submit(std::shared_ptr<SystemExtensionRequest> request) override;

private:
    DelegateQueue queue_;
};

}  // namespace quorrin

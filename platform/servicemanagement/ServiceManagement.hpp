#pragma once
// Stand-in for the platform's service management: the app's per-user launch agents (a
// property list inside the app bundle, named by its file name) and the app's own login
// item, each with a registration status.
//
// Backends: InMemoryServiceManager (tests decide statuses and failures) and
// UserFolderServiceManager (Linux): an agent is an XDG autostart entry in
// ~/.config/autostart that starts the agent's program in the bundle at login; registering
// also starts it now when it does not answer, unregistering stops the process that
// answers, and it counts as enabled while its entry is in place and it answers. The login
// item is an XDG autostart entry too. Each entry names its program in TryExec as well: left
// behind once the program is removed, it starts nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Installation.hpp"

namespace quorrin {

// Raw values as the platform gives them; other values may come from a newer platform.
class UserFolderServiceManager;

enum class AppServiceStatus : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

class AppService {
public:
    // The failure text of an operation, or nothing on success.
    using Completion = std::function<void(std::optional<std::string> failure)>;

    virtual ~AppService() = default;
    virtual AppServiceStatus status() const = 0;
    // Hands the service to the platform; the failure text, or nothing.
    virtual std::optional<std::string> registerService() = 0;
    // Takes the service back; `completion` runs once, on the main thread.
    virtual void unregister(Completion completion) = 0;
    // Whether the definition the platform holds for the service is the one this build would
    // hand it; nothing when the platform holds none.
    virtual std::optional<bool> heldDefinitionIsCurrent() const { return std::nullopt; }
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // The launch agent described by `plistName` in the app bundle.
    virtual std::shared_ptr<AppService> agent(const std::string& plistName) = 0;
    // The app's own login item.
    virtual std::shared_ptr<AppService> mainApp() = 0;

    // The user-folder backend for the running app's bundle.
    static ServiceManager& live();
    static UserFolderServiceManager& liveFolders();
};

// Tests: statuses, failures and calls are all visible and settable.
class InMemoryServiceManager final : public ServiceManager {
public:
    struct Service {
        AppServiceStatus status = AppServiceStatus::notRegistered;
        std::optional<std::string> registerFailure;
        std::optional<std::string> unregisterFailure;
        // What heldDefinitionIsCurrent() answers.
        std::optional<bool> heldDefinitionCurrent;
        // Status after a successful register (enabled unless set otherwise).
        AppServiceStatus statusAfterRegister = AppServiceStatus::enabled;
        int registerCalls = 0;
        int unregisterCalls = 0;
        int statusReads = 0;
        // When true, unregister completions wait in `pendingUnregisters`.
        bool holdUnregister = false;
        std::vector<AppService::Completion> pendingUnregisters;
    };

    std::shared_ptr<AppService> agent(const std::string& plistName) override;
    std::shared_ptr<AppService> mainApp() override;

    Service& agentState(const std::string& plistName) { return services_[plistName]; }
    Service& mainAppState() { return services_[kMainApp]; }

private:
    static constexpr const char* kMainApp = "<main app>";
    std::map<std::string, Service> services_;
    std::shared_ptr<AppService> handle(const std::string& key);
};

// How the user-folder backend knows one agent: its program in the app's installation,
// and the probe that asks the running agent who it is.
struct AgentControl {
    struct Answer {
        std::int64_t pid = 0;
        std::optional<std::string> executablePath;  // as the agent reports it
    };
    std::string program;
    // The answering agent, or nothing when none answers. Blocking; keep it short.
    std::function<std::optional<Answer>()> probe;
    // How long registering waits for a started agent to answer.
    std::chrono::milliseconds startLimit{3000};
};

class UserFolderServiceManager final : public ServiceManager {
public:
    // `installation`: the app's (its programs are the agents'; none outside one); `home`: the
    // user's home folder; `appExecutable`: what the login item starts.
    UserFolderServiceManager(std::optional<Installation> installation, std::string home, std::string appExecutable);

    std::shared_ptr<AppService> agent(const std::string& plistName) override;
    std::shared_ptr<AppService> mainApp() override;

    // Describes the agent `plistName`; an agent never described has no program (notFound).
    void setAgentControl(const std::string& plistName, AgentControl control);

    // The desktop-entry "Exec" value that starts `program` with no arguments.
    static std::string execValue(const std::string& program);
    // `text` as a desktop-entry string value (TryExec, Name): its escapes, nothing else.
    static std::string stringValue(const std::string& text);

private:
    std::optional<Installation> installation_;
    std::string home_;
    std::string appExecutable_;
    std::mutex lock_;
    std::map<std::string, AgentControl> controls_;
};

}  // namespace quorrin

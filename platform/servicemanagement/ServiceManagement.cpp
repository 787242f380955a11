/*
 * Registers services for the current user, either in memory, with answers set through plain
 * fields, or as XDG autostart entries in the user's configuration folder. The folder variant
 * stores no "registered" flag: an agent's status comes from comparing the entry on disk with the
 * text that would be written now and from probing the running program, while the login item only
 * looks for its file. A manager builds a new handle per request, and failures travel as text,
 * where nothing means success.
 */
#include "platform/servicemanagement/ServiceManagement.hpp"

#include "platform/core/SafeFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/Paths.hpp"
#include "platform/launch/ProcessControl.hpp"
#include "platform/launch/ProcessLauncher.hpp"

namespace quorrin {

// ---- In memory ----

namespace {

// A handle onto the manager's record for one key: handles of the same key share status, counters
// and held completions. The reference it keeps ties it to the manager, which must outlive it.
// Const methods can still count their calls, because const does not reach through a reference.
class InMemoryService final : public AppService {
public:
    explicit InMemoryService(InMemoryServiceManager::Service& state) : state_(state) {}
    AppServiceStatus status() const override {
        ++state_.statusReads;
        return state_.status;
    }
    std::optional<std::string> registerService() override {
        ++state_.registerCalls;
        // A set failure leaves the status as it was.
        if (state_.registerFailure) return state_.registerFailure;
        state_.status = state_.statusAfterRegister;
        return std::nullopt;
    }
    void unregister(Completion completion) override {
        ++state_.unregisterCalls;
        // The completion is parked and the status left alone, so whoever takes it from the list
        // decides when and how the call ends.
        if (state_.holdUnregister) {
            state_.pendingUnregisters.push_back(std::move(completion));
            return;
        }
        if (!state_.unregisterFailure) state_.status = AppServiceStatus::notRegistered;
        completion(state_.unregisterFailure);
    }
    std::optional<bool> heldDefinitionIsCurrent() const override { return state_.heldDefinitionCurrent; }

private:
    InMemoryServiceManager::Service& state_;
};

}  // namespace

std::shared_ptr<AppService> InMemoryServiceManager::handle(const std::string& key) {
    // The first request for a key creates its record with default values, so asking for an unknown
    // service is no error.
    return std::make_shared<InMemoryService>(services_[key]);
}
std::shared_ptr<AppService> InMemoryServiceManager::agent(const std::string& plistName) { return handle(plistName); }
std::shared_ptr<AppService> InMemoryServiceManager::mainApp() { return handle(kMainApp); }

// ---- User folders ----

namespace {

std::optional<std::string> readWhole(const std::string& path) {
    // The recorded copy sits in a folder the user's tools can write.
    auto file = SafeFile::read(path, SafeFileOptions{SafeFile::kDefaultMaxBytes, true});
    if (!file.ok()) return std::nullopt;
    return std::move(file.bytes);
}

std::string lastError(const char* what, const std::string& path) {
    return std::string(what) + " « " + path + " » : " + std::strerror(errno);
}

// A file that is already missing is no error for filesystem::remove, so this then reports success.
std::optional<std::string> removeFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return "Impossible de supprimer « " + path + " » : " + ec.message();
    return std::nullopt;
}

std::string configHome(const std::string& home) {
    // A relative value is ignored: "conf" leads to the .config folder under home, as does an unset
    // or empty variable.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
    return home + "/.config";
}

// TryExec: once the program is gone (the package removed), the entry left in the user's
// folder starts nothing, whichever desktop reads it.
std::string desktopEntry(const std::string& name, const std::string& program) {
    // The agent compares entries on disk with this exact text, so any change to the format makes
    // entries written before it read as not registered until they are written again. TryExec holds
    // a bare path and Exec a command line, hence the two kinds of escaping.
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nTryExec=" +
           UserFolderServiceManager::stringValue(program) + "\nExec=" + UserFolderServiceManager::execValue(program) +
           "\nX-GNOME-Autostart-enabled=true\n";
}

// A per-user agent: an XDG autostart entry that starts the agent's program at every login.
// It counts as enabled while the entry starts this bundle's program and the program answers
// its probe; registering also starts the program now when nothing answers, and
// unregistering stops the process that answers.
class AutostartAgent final : public AppService {
public:
    AutostartAgent(std::string program, std::string entry, AgentControl control)
        : program_(std::move(program)), entry_(std::move(entry)), control_(std::move(control)) {}

    AppServiceStatus status() const override {
        std::error_code ec;
        if (program_.empty() || !std::filesystem::exists(program_, ec)) return AppServiceStatus::notFound;
        auto recorded = readWhole(entry_);
        // The whole text is compared, so an entry that was edited, or that names the program at an
        // earlier place, does not count.
        if (!recorded || *recorded != desktopEntry(name(), program_)) return AppServiceStatus::notRegistered;
        return probe() ? AppServiceStatus::enabled : AppServiceStatus::notRegistered;
    }

    std::optional<std::string> registerService() override {
        std::error_code ec;
        if (program_.empty() || !std::filesystem::exists(program_, ec))
            return "Le programme du service « " + program_ + " » est introuvable dans l'app.";
        // Written before anything is started, so the entry is in place for the next login even
        // when the start below fails.
        if (!AtomicFile::write(entry_, desktopEntry(name(), program_), 0644)) return lastError("Impossible d'écrire", entry_);
        // An answer means that the program already runs; starting it again would make a second
        // process.
        if (probe()) return std::nullopt;
        if (auto failure = ProcessLauncher::spawnDetached(program_, {})) return failure;
        // The new process answers within moments; the caller reads the status right after.
        const auto deadline = std::chrono::steady_clock::now() + control_.startLimit;
        // Probes about every 50 ms, so a limit of one second allows some 20 tries. Running out of
        // time is not reported as a failure; status() then says notRegistered until the program
        // answers.
        while (std::chrono::steady_clock::now() < deadline) {
            if (probe()) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    // Removes the entry first and stops the process second: if stopping fails, the next login no
    // longer starts the program. Being unregistered is an error only when there was neither an
    // entry nor an answering process, so a leftover of either kind can still be cleared.
    void unregister(Completion completion) override {
        std::error_code ec;
        const bool recorded = std::filesystem::exists(entry_, ec);
        if (recorded)
            if (auto failure = removeFile(entry_)) {
                completion(failure);
                return;
            }
        auto running = probe();
        if (!recorded && !running) {
            completion("Le service n'est pas enregistré.");
            return;
        }
        if (running) {
            // The process that answers may run from another path than this bundle's program, so
            // the path it reports goes first.
            const std::string program = running->executablePath.value_or(program_);
            if (auto failure = ProcessControl::terminate(static_cast<pid_t>(running->pid), program)) {
                completion(failure);
                return;
            }
        }
        completion(std::nullopt);
    }

    // Judges the entry alone, without a probe: nothing when there is no entry, false when it
    // differs or cannot be read, true when it matches. An agent that is stopped but correctly
    // recorded therefore gives true here and notRegistered in status().
    std::optional<bool> heldDefinitionIsCurrent() const override {
        std::error_code ec;
        if (!std::filesystem::exists(entry_, ec)) return std::nullopt;
        auto recorded = readWhole(entry_);
        return recorded && !program_.empty() && *recorded == desktopEntry(name(), program_);
    }

private:
    std::string program_;
    std::string entry_;
    AgentControl control_;

    // Without a probe function nothing ever answers, so status() cannot reach enabled.
    std::optional<AgentControl::Answer> probe() const { return control_.probe ? control_.probe() : std::nullopt; }
    std::string name() const { return std::filesystem::path(program_).filename().string(); }
};

// The login item: an XDG autostart entry.
class AutostartEntry final : public AppService {
public:
    AutostartEntry(std::string entry, std::string program) : entry_(std::move(entry)), program_(std::move(program)) {}

    AppServiceStatus status() const override {
        // The file's presence is enough here; neither its text nor the program is looked at.
        return std::filesystem::exists(entry_) ? AppServiceStatus::enabled : AppServiceStatus::notRegistered;
    }

    std::optional<std::string> registerService() override {
        if (program_.empty()) return std::string("L'emplacement de l'app est inconnu.");
        if (!AtomicFile::write(entry_, desktopEntry("Quorrin", program_), 0644)) return lastError("Impossible d'écrire", entry_);
        return std::nullopt;
    }

    void unregister(Completion completion) override { completion(removeFile(entry_)); }

private:
    std::string entry_;
    std::string program_;
};

}  // namespace

UserFolderServiceManager::UserFolderServiceManager(std::optional<Installation> installation, std::string home,
                                                   std::string appExecutable)
    : installation_(std::move(installation)), home_(std::move(home)), appExecutable_(std::move(appExecutable)) {}

void UserFolderServiceManager::setAgentControl(const std::string& plistName, AgentControl control) {
    std::lock_guard guard(lock_);
    controls_[plistName] = std::move(control);
}

// The control is copied into the handle, so setAgentControl() has to come first: a later call
// reaches new handles but not those already given out.
std::shared_ptr<AppService> UserFolderServiceManager::agent(const std::string& plistName) {
    AgentControl control;
    {
        std::lock_guard guard(lock_);
        auto it = controls_.find(plistName);
        if (it != controls_.end()) control = it->second;
    }
    // Only agents the app described have a program; any other name finds nothing.
    const std::string program =
        control.program.empty() || !installation_ ? std::string() : installation_->program(control.program);
    // ".plist" has 6 characters: "fr.x.agent.plist" (16) becomes "fr.x.agent" (10), while a bare
    // ".plist" stays whole instead of becoming empty.
    const std::string stem = plistName.size() > 6 && plistName.ends_with(".plist") ? plistName.substr(0, plistName.size() - 6)
                                                                                  : plistName;
    // The stem becomes a file name, and a slash in it could lead out of the autostart folder. Such
    // a name gets an empty program, for which status() gives notFound and registerService()
    // refuses.
    const bool plain = !stem.empty() && stem.find('/') == std::string::npos && stem != "." && stem != "..";
    return std::make_shared<AutostartAgent>(plain ? program : std::string(),
                                            configHome(home_) + "/autostart/" + (plain ? stem : "invalid") + ".desktop",
                                            std::move(control));
}

std::shared_ptr<AppService> UserFolderServiceManager::mainApp() {
    return std::make_shared<AutostartEntry>(configHome(home_) + "/autostart/fr.quorrin.app.desktop", appExecutable_);
}

std::string UserFolderServiceManager::execValue(const std::string& program) {
    // Quoted argument: backslash before '"', '`', '$' and '\\'; then the string-value
    // escaping of the desktop entry format doubles every backslash again.
    std::string quoted = "\"";
    for (char c : program) {
        // For /opt/a$b this step gives "/opt/a\$b" with its quotes, and stringValue() then makes
        // it "/opt/a\\$b". The opening quote also means that no space comes first, so "\s" does
        // not appear.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return stringValue(quoted);
}

std::string UserFolderServiceManager::stringValue(const std::string& text) {
    // Line ends cannot stand in a value and are escaped as such; a leading space would be
    // taken for the space around "=".
    std::string out;
    // A space is escaped only while nothing has been written yet: " a b" becomes "\sa b".
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == ' ' && out.empty()) out += "\\s";
        else out += c;
    }
    return out;
}

UserFolderServiceManager& ServiceManager::liveFolders() {
    // Built at the first call and kept until the program ends, so the home folder and program path
    // are those found then. live() returns the same object, so controls set through liveFolders()
    // apply to agents requested from live().
    static UserFolderServiceManager manager(Installation::ofRunningProgram(), Paths::home(),
                                            BundleInfo::mainExecutablePath().value_or(""));
    return manager;
}

ServiceManager& ServiceManager::live() { return liveFolders(); }

}  // namespace quorrin

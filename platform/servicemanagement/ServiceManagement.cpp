#include "platform/servicemanagement/ServiceManagement.hpp"

#include "platform/core/SafeFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {

// ---- In memory ----

namespace {

class InMemoryService final : public AppService {
public:
    explicit InMemoryService(InMemoryServiceManager::Service& state) : state_(state) {}
    AppServiceStatus status() const override {
        ++state_.statusReads;
        return state_.status;
    }
    std::optional<std::string> registerService() override {
        ++state_.registerCalls;
        if (state_.registerFailure) return state_.registerFailure;
        state_.status = state_.statusAfterRegister;
        return std::nullopt;
    }
    void unregister(Completion completion) override {
        ++state_.unregisterCalls;
        if (state_.holdUnregister) {
            state_.pendingUnregisters.push_back(std::move(completion));
            return;
        }
        if (!state_.unregisterFailure) state_.status = AppServiceStatus::notRegistered;
        completion(state_.unregisterFailure);
    }

private:
    InMemoryServiceManager::Service& state_;
};

}  // namespace

std::shared_ptr<AppService> InMemoryServiceManager::handle(const std::string& key) {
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

std::optional<std::string> removeFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return "Impossible de supprimer « " + path + " » : " + ec.message();
    return std::nullopt;
}

// A launch agent: its property list in the bundle; registered while a copy of it sits in
// the user's LaunchAgents folder.
class FolderAgent final : public AppService {
public:
    FolderAgent(std::string source, std::string record) : source_(std::move(source)), record_(std::move(record)) {}

    AppServiceStatus status() const override {
        auto bundled = readWhole(source_);
        if (!bundled) return AppServiceStatus::notFound;
        auto recorded = readWhole(record_);
        return recorded && *recorded == *bundled ? AppServiceStatus::enabled : AppServiceStatus::notRegistered;
    }

    std::optional<std::string> registerService() override {
        auto bundled = readWhole(source_);
        if (!bundled) return "La description du service « " + source_ + " » est introuvable dans l'app.";
        if (!AtomicFile::write(record_, *bundled, 0644)) return lastError("Impossible d'écrire", record_);
        return std::nullopt;
    }

    void unregister(Completion completion) override {
        if (!std::filesystem::exists(record_)) {
            completion("Le service n'est pas enregistré.");
            return;
        }
        completion(removeFile(record_));
    }

private:
    std::string source_;
    std::string record_;
};

// The login item: an XDG autostart entry.
class AutostartEntry final : public AppService {
public:
    AutostartEntry(std::string entry, std::string program) : entry_(std::move(entry)), program_(std::move(program)) {}

    AppServiceStatus status() const override {
        return std::filesystem::exists(entry_) ? AppServiceStatus::enabled : AppServiceStatus::notRegistered;
    }

    std::optional<std::string> registerService() override {
        if (program_.empty()) return std::string("L'emplacement de l'app est inconnu.");
        std::string text = "[Desktop Entry]\nType=Application\nName=Quorrin\nExec=" +
                           UserFolderServiceManager::execValue(program_) + "\nX-GNOME-Autostart-enabled=true\n";
        if (!AtomicFile::write(entry_, text, 0644)) return lastError("Impossible d'écrire", entry_);
        return std::nullopt;
    }

    void unregister(Completion completion) override { completion(removeFile(entry_)); }

private:
    std::string entry_;
    std::string program_;
};

}  // namespace

UserFolderServiceManager::UserFolderServiceManager(std::string bundlePath, std::string home, std::string appExecutable)
    : bundlePath_(std::move(bundlePath)), home_(std::move(home)), appExecutable_(std::move(appExecutable)) {}

std::shared_ptr<AppService> UserFolderServiceManager::agent(const std::string& plistName) {
    // A name that would leave the folder names no agent.
    const bool plain = !plistName.empty() && plistName.find('/') == std::string::npos && plistName != "." &&
                       plistName != "..";
    std::string source = plain ? BundleInfo::contentsPath(bundlePath_) + "/Library/LaunchAgents/" + plistName : "";
    std::string record = plain ? home_ + "/Library/LaunchAgents/" + plistName : "";
    return std::make_shared<FolderAgent>(std::move(source), std::move(record));
}

std::shared_ptr<AppService> UserFolderServiceManager::mainApp() {
    std::string config = home_ + "/.config";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    return std::make_shared<AutostartEntry>(config + "/autostart/fr.quorrin.app.desktop", appExecutable_);
}

std::string UserFolderServiceManager::execValue(const std::string& program) {
    // Quoted argument: backslash before '"', '`', '$' and '\'; then the string-value
    // escaping of the desktop entry format doubles every backslash again. Line ends cannot
    // stand in a value and are escaped as such.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

ServiceManager& ServiceManager::live() {
    static UserFolderServiceManager manager(BundleInfo::mainBundlePath().value_or(""), Paths::home(),
                                            BundleInfo::mainExecutablePath().value_or(""));
    return manager;
}

}  // namespace quorrin

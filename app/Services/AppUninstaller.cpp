/*
 * Takes the app off the computer as a chain of callbacks, where each step starts only after the
 * one before it has answered. run() moves the actions into shared storage that the pending
 * callbacks hold, so they outlive the call that started them. The first failing step ends the
 * chain with its name and text, and steps already done are not rolled back. live() supplies the
 * actions that touch the real system. The rest restarts the app through a detached shell that
 * watches this process, and opens a settings pane.
 */
#include "app/Services/AppUninstaller.hpp"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include <QCoreApplication>

#include "app/Services/DaemonRegistration.hpp"
#include "app/Services/EndpointSecurityExtension.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/SupportFolder.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/Installation.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Paths.hpp"
#include "platform/launch/ProcessLauncher.hpp"
#include "platform/servicemanagement/ServiceManagement.hpp"
#include "platform/workspace/Workspace.hpp"

namespace quorrin {

// Only refused and unknown carry a text, so only they print one: refused("busy") gives
// refused(busy), while afterRestart gives the bare word.
std::string AppUninstaller::ExtensionRemoval::written() const {
    switch (kind) {
        case Case::refused: return "refused(" + text + ")";
        case Case::removed: return "removed";
        case Case::afterRestart: return "afterRestart";
        case Case::unknown: return "unknown(" + text + ")";
    }
    // Each of the four cases returns inside the switch; this line is reached only if kind holds
    // some other value.
    return "removed";
}

namespace {

// quit() only asks the event loop to end and then returns, so code after this call still runs.
// With no application object there is nothing to end.
void quitApp() {
    if (QCoreApplication::instance()) QCoreApplication::quit();
}

// The remaining steps once the extension's verdict is known.
void afterExtension(bool eraseData, std::shared_ptr<AppUninstaller::Actions> actions,
                    AppUninstaller::ExtensionRemoval verdict, std::function<void(AppUninstaller::Outcome)> completion) {
    using Outcome = AppUninstaller::Outcome;
    using Step = AppUninstaller::Step;
    // The callback captures its values and the shared actions by copy because the service's answer
    // may come after this function has returned. A failure here leaves the data and the app in
    // place, although the extension has already been dealt with.
    actions->removeService([eraseData, actions, verdict, completion](std::optional<std::string> failure) {
        if (failure) {
            completion(Outcome::stopped(Step::removeService, *failure));
            return;
        }
        // Reports nothing back, so a login item that stays registered does not stop the uninstall.
        actions->removeLoginItem();
        if (eraseData) {
            if (auto f = actions->eraseData()) {
                completion(Outcome::stopped(Step::eraseData, *f));
                return;
            }
        }
        // Comes after the data step: if erasing fails, the app is still there to show the error
        // and to be run again.
        if (auto f = actions->moveAppToTrash()) {
            completion(Outcome::stopped(Step::moveAppToTrash, *f));
            return;
        }
        // Shared by both endings below. completion comes after quit(), so a finished outcome means
        // that quit() has returned, not that the process has ended.
        auto finish = [actions, completion] {
            actions->quit();
            completion(Outcome::finished());
        };
        // The app must stay up while the user reads the notice, so quitting is handed over as the
        // callback that runs once the notice is closed.
        if (verdict.kind == AppUninstaller::ExtensionRemoval::Case::afterRestart)
            actions->tellRestartNeeded(finish);
        else
            finish();
    });
}

}  // namespace

void AppUninstaller::run(bool eraseData, Actions actions, std::function<void(Outcome)> completion) {
    auto shared = std::make_shared<Actions>(std::move(actions));
    // Holding the shared pointer in this callback keeps all the actions alive until the verdict
    // arrives, even when that is long after run() has returned.
    shared->deactivateExtension([eraseData, shared, completion = std::move(completion)](ExtensionRemoval verdict) {
        // Both verdicts mean the extension may still be in place, so the chain stops before
        // anything else is touched. removed and afterRestart both go on.
        if (verdict.kind == ExtensionRemoval::Case::refused || verdict.kind == ExtensionRemoval::Case::unknown) {
            completion(Outcome::stopped(Step::deactivateExtension, verdict.text));
            return;
        }
        afterExtension(eraseData, shared, verdict, completion);
    });
}

// Works on one folder at a time. A folder that does not exist counts as success, so a second run
// after a partial failure can pass over what is already gone.
std::optional<std::string> AppUninstaller::eraseData(const std::string& folder, UserDefaults* defaults) {
    std::error_code ec;
    // symlink_status does not follow links: if the folder is itself a symbolic link, even a
    // dangling one, it counts as present, and remove_all deletes the link and not its target.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
        std::filesystem::remove_all(folder, ec);
        if (ec) return ec.message();
    }
    // Reached only once the folder step has passed, so a folder that cannot be removed leaves the
    // settings untouched.
    if (defaults) {
        for (const auto& [key, value] : defaults->dictionaryRepresentation()) defaults->remove(key);
        std::filesystem::remove(defaults->path(), ec);
    }
    return std::nullopt;
}

AppUninstaller::Actions AppUninstaller::live(std::function<void(std::function<void()>)> tellRestartNeeded) {
    auto logger = std::make_shared<Logger>("fr.quorrin.app", "uninstall");
    Actions a;
    a.deactivateExtension = [logger](std::function<void(ExtensionRemoval)> done) {
        auto& extension = EndpointSecurityExtension::shared();
        // An app built without the extension has nothing to deactivate. Answering removed at once
        // lets the chain go on as if it had just been taken out.
        if (!extension.isBundled()) {
            done(ExtensionRemoval::removed());
            return;
        }
        extension.deactivateAndWait([logger, done](ExtensionRemoval verdict) {
            logger->notice("[uninstall] extension : {}", {pub(verdict.written())});
            done(verdict);
        });
    };
    a.removeService = [logger](std::function<void(std::optional<std::string>)> done) {
        auto agent = ServiceManager::live().agent(DaemonRegistration::plistName);
        const auto status = agent->status();
        // A service that is not registered is already in the wanted state, so this is a success.
        // It lets the user retry after a later step failed: the second run finds the service gone
        // and moves on.
        if (status == AppServiceStatus::notRegistered || status == AppServiceStatus::notFound) {
            done(std::nullopt);
            return;
        }
        agent->unregister([logger, done](std::optional<std::string> failure) {
            if (!failure) logger->notice("[uninstall] service désenregistré");
            done(failure);
        });
    };
    // Acts only on an enabled item, and the empty callback drops the result, since this step has
    // no way to report a failure.
    a.removeLoginItem = [] {
        auto item = ServiceManager::live().mainApp();
        if (item->status() == AppServiceStatus::enabled) item->unregister([](std::optional<std::string>) {});
    };
    a.eraseData = [logger]() -> std::optional<std::string> {
        // Without a home folder nothing is erased and the step counts as done.
        if (Paths::home().empty()) return std::nullopt;
        std::optional<std::string> identifier;
        if (auto info = BundleInfo::ofMainProgram()) identifier = info->identifier();
        // other owns the settings object opened for a different domain, while defaults only points
        // at it or at the standard one. other must therefore stay in scope until the erasing below
        // is over. Without an identifier defaults stays null and only folders are removed.
        std::unique_ptr<UserDefaults> other;
        UserDefaults* defaults = nullptr;
        if (identifier) {
            if (*identifier == UserDefaults::standard().domain()) {
                defaults = &UserDefaults::standard();
            } else {
                other = std::make_unique<UserDefaults>(*identifier);
                defaults = other.get();
            }
        }
        // The settings go with the first folder; the other two calls pass null so that they are
        // not cleared again. The first failure skips the folders after it.
        if (auto failure = AppUninstaller::eraseData(SupportFolder::path(), defaults)) return failure;
        if (auto failure = AppUninstaller::eraseData(SupportFolder::dataPath(), nullptr)) return failure;
        if (auto failure = AppUninstaller::eraseData(Paths::cacheFolder(), nullptr)) return failure;
        logger->notice("[uninstall] données effacées");
        return std::nullopt;
    };
    a.moveAppToTrash = [logger]() -> std::optional<std::string> {
        // Both refusals below return a text, which run() reports as a stop at the Trash step, so
        // the app does not quit.
        const auto installation = Installation::ofRunningProgram();
        if (!installation) return Localized::string("L'emplacement de l'app est inconnu.");
        // An installed app is its package's: its files go with the package, never one by one.
        if (installation->form() == Installation::Form::installed)
            return Localized::string("L'app est installée par un paquet : retirez-la avec le gestionnaire de paquets.");
        if (auto failure = Workspace::moveToTrash(installation->root())) return failure;
        logger->notice("[uninstall] app placée dans la corbeille");
        return std::nullopt;
    };
    a.quit = quitApp;
    // An empty function tests as false. The replacement must call closed() itself, because the
    // chain quits and completes only from there.
    if (tellRestartNeeded) {
        a.tellRestartNeeded = std::move(tellRestartNeeded);
    } else {
        a.tellRestartNeeded = [logger](std::function<void()> closed) {
            logger->notice("[uninstall] {} : {}", {pub(Localized::string(AppUninstaller::restartTitle)),
                                                   pub(Localized::string(AppUninstaller::restartMessage))});
            closed();
        };
    }
    return a;
}

std::vector<std::string> AppRelauncher::arguments(long pid, const std::string& program, long limitTenths) {
    return {"-c", script, "relaunch", std::to_string(pid), program, std::to_string(limitTenths)};
}

std::optional<std::string> AppRelauncher::start(long pid, const std::string& program) {
    // Checked before spawning: the shell would otherwise wait for the app to end and then have
    // nothing to start.
    if (program.empty()) return Localized::string("L'emplacement de l'app est inconnu.");
    return ProcessLauncher::spawnDetached("/bin/sh", arguments(pid, program));
}

void AppRelauncher::relaunch() {
    // Read here, in the app, because the helper needs the number of the process it has to wait
    // for.
    const long pid = static_cast<long>(::getpid());
    // The installation's own app; outside one, the running program itself.
    std::string program = BundleInfo::mainExecutablePath().value_or("");
    if (auto installation = Installation::ofRunningProgram()) {
        const std::string own = installation->program("Quorrin");
        std::error_code ec;
        // The installation's program replaces the running one only if the file is there; otherwise
        // the path found above stands.
        if (std::filesystem::exists(own, ec)) program = own;
    }
    // The helper has to be started before quitting, since nothing of this process is left
    // afterwards to start it.
    if (auto failure = start(pid, program)) printLine("[relaunch] échec du helper : " + *failure);
    quitApp();
}

void FullDiskAccessProbe::openSystemSettings() { Workspace::open(settingsURL); }

}  // namespace quorrin

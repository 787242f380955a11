#include "extension/System/ServiceInstall.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>

#include <fmt/format.h>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/SafeFile.hpp"
#include "platform/launch/ProcessLauncher.hpp"

namespace quorrin {

namespace {

const Logger& serviceLog() {
    static const Logger log("fr.quorrin.platform", "sysext");
    return log;
}

// What a program wrote on standard error, on one line, without systemctl's notes about
// the links it makes or removes.
std::string oneLine(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.starts_with("Created symlink ") || line.starts_with("Removed ")) continue;
        if (!out.empty()) out += ' ';
        out += line;
    }
    return out;
}

// Runs systemctl with `arguments` to its end: nothing when it succeeded, else what failed.
std::optional<std::string> systemctl(const ServiceInstall::Setup& setup, const std::vector<std::string>& arguments) {
    std::promise<ProcessLauncher::RunResult> promise;
    auto ended = promise.get_future();
    ProcessLauncher::run(setup.systemctl, arguments,
                         [&promise](ProcessLauncher::RunResult result) { promise.set_value(std::move(result)); });
    const auto result = ended.get();
    if (result.startFailure) return result.startFailure;
    if (result.termination.status == 0) return std::nullopt;
    std::string command = "systemctl";
    for (const auto& a : arguments) command += " " + a;
    std::string said = oneLine(result.termination.errorText);
    return fmt::format("« {} » a échoué (code {}){}{}", command, result.termination.status, said.empty() ? "" : " : ",
                       said);
}

std::string unitPath(const ServiceInstall::Setup& setup) { return setup.unitDirectory + "/" + setup.unitName; }

bool unitInstalled(const ServiceInstall::Setup& setup) {
    struct stat st{};
    return ::lstat(unitPath(setup).c_str(), &st) == 0;
}

// Takes the unit away: disabled and stopped, its file removed, systemd reloaded, each step
// tried whatever the one before gave (nothing of it must stay to start at boot). The first
// failure, or nothing.
std::optional<std::string> takeAway(const ServiceInstall::Setup& setup) {
    auto failure = systemctl(setup, {"disable", "--now", setup.unitName});
    const std::string path = unitPath(setup);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && !failure)
        failure = fmt::format("Le fichier du service « {} » n'a pas pu être retiré : {}", path, std::strerror(errno));
    auto reloaded = systemctl(setup, {"daemon-reload"});
    return failure ? failure : reloaded;
}

std::optional<std::string> shippedUnitOf(const ServiceInstall::Setup& setup) {
    return SystemdService::shippedUnit(setup.unitName, setup.executable, setup.shippedUnitDirectories);
}

// A unit this program wrote in the administrator's folder hides the packaged one: it goes.
// Whether one went (systemd must then read its units again).
bool removeWrittenUnit(const ServiceInstall::Setup& setup) {
    const std::string path = unitPath(setup);
    const auto file = SafeFile::read(path, SafeFileOptions{64 * 1024, false});
    const bool written = file.ok() && file.bytes.starts_with(std::string(SystemdService::writtenMark) + "\n");
    return written && ::unlink(path.c_str()) == 0;
}

}  // namespace

std::expected<ServiceInstall::Setup, std::string> ServiceInstall::Setup::live(const std::string& identifier) {
    Setup setup;
    setup.unitName = SystemdService::unitName(identifier);
    if (::access(setup.systemctl.c_str(), X_OK) != 0) setup.systemctl = "/bin/systemctl";
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    struct stat running{}, named{};
    // The path still names the very file that runs (not one put there since, nor a
    // removed one, which the kernel names with " (deleted)").
    if (ec || ::stat("/proc/self/exe", &running) != 0 || ::stat(self.c_str(), &named) != 0 ||
        running.st_dev != named.st_dev || running.st_ino != named.st_ino)
        return std::unexpected(std::string(
            "Le programme Endpoint Security a été déplacé ou remplacé pendant qu'il tournait : rien n'est installé."));
    setup.executable = self.string();
    return setup;
}

std::optional<std::string> ServiceInstall::install(const Setup& setup) {
    // Started by root with nobody there to ask: only a program no other user can change.
    if (auto why = setup.unsealed ? setup.unsealed(setup.executable) : SystemdService::unsealed(setup.executable))
        return fmt::format("Le service Endpoint Security n'est pas installé : {}.", *why);
    if (shippedUnitOf(setup)) {
        std::optional<std::string> step;
        if (removeWrittenUnit(setup)) step = systemctl(setup, {"daemon-reload"});
        if (!step) step = systemctl(setup, {"enable", "--now", setup.unitName});
        if (!step) return std::nullopt;
        if (auto undone = systemctl(setup, {"disable", "--now", setup.unitName}))
            return fmt::format("{} ; la désactivation du service a aussi échoué : {}", *step, *undone);
        return fmt::format("{} ; le service a été désactivé.", *step);
    }
    auto text = SystemdService::unitText(setup.executable);
    if (!text) return text.error();
    // Its starter is started by root too.
    if (const auto starter = SystemdService::starterFor(setup.executable))
        if (auto why = setup.unsealed ? setup.unsealed(*starter) : SystemdService::unsealed(*starter))
            return fmt::format("Le service Endpoint Security n'est pas installé : {}.", *why);
    const std::string path = unitPath(setup);
    // A unit that ran another program (another copy of Quorrin) keeps running it until
    // restarted.
    const bool replacing = unitInstalled(setup) && SafeFile::read(path).bytes != *text;
    if (!AtomicFile::write(path, *text, 0644))
        return fmt::format("Le fichier du service « {} » n'a pas pu être écrit : {}", path, std::strerror(errno));
    auto step = systemctl(setup, {"daemon-reload"});
    if (!step) step = systemctl(setup, {"enable", "--now", setup.unitName});
    if (!step && replacing) step = systemctl(setup, {"restart", setup.unitName});
    if (!step) return std::nullopt;
    if (auto undone = takeAway(setup)) return fmt::format("{} ; le retrait du service a aussi échoué : {}", *step, *undone);
    return fmt::format("{} ; le service a été retiré.", *step);
}

std::optional<std::string> ServiceInstall::remove(const Setup& setup) {
    if (shippedUnitOf(setup)) {
        auto failure = systemctl(setup, {"disable", "--now", setup.unitName});
        if (removeWrittenUnit(setup)) {
            auto reloaded = systemctl(setup, {"daemon-reload"});
            if (!failure) failure = reloaded;
        }
        return failure;
    }
    if (!unitInstalled(setup)) return std::nullopt;
    return takeAway(setup);
}

int ServiceInstall::command(const std::string& argument, const std::expected<Setup, std::string>& setup) {
    const bool installing = argument == SystemdService::installArgument;
    if (!installing && argument != SystemdService::removeArgument) {
        std::fprintf(stderr, "Argument inconnu : %s (attendus : %s, %s)\n", argument.c_str(), SystemdService::installArgument,
                     SystemdService::removeArgument);
        return 2;
    }
    std::optional<std::string> failure;
    const bool present = setup && (unitInstalled(*setup) || shippedUnitOf(*setup));
    if (!setup) failure = setup.error();
    else failure = installing ? install(*setup) : remove(*setup);
    if (failure) {
        std::string line = *failure;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        serviceLog().error("service systemd : {}", {pub(line)});
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    serviceLog().notice(installing ? "service systemd {} installé et démarré"
                        : present  ? "service systemd {} arrêté et retiré"
                                   : "aucun service systemd {} à retirer",
                        {pub(setup->unitName)});
    return 0;
}

}  // namespace quorrin

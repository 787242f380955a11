#include "platform/sysext/SystemdService.hpp"
#include "platform/sysext/ServiceUnitTemplate.hpp"

#include "platform/sysext/FileDescriptorStore.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>
#include <vector>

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

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): systemd
// ignores a unit line that is not.
bool wellFormedUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t scalar = lead;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            scalar = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            scalar = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            scalar = lead & 0x07;
        } else if (lead >= 0x80) {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            scalar = (scalar << 6) | (next & 0x3F);
        }
        if ((length == 3 && (scalar < 0x800 || (scalar >= 0xD800 && scalar <= 0xDFFF))) ||
            (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

// `text` with its control characters written as escapes, for a one-line message.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\x{:02x}", byte);
        else out += c;
    }
    return out;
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
std::optional<std::string> systemctl(const SystemdService::Setup& setup, const std::vector<std::string>& arguments) {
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

std::string unitPath(const SystemdService::Setup& setup) { return setup.unitDirectory + "/" + setup.unitName; }

bool unitInstalled(const SystemdService::Setup& setup) {
    struct stat st{};
    return ::lstat(unitPath(setup).c_str(), &st) == 0;
}

// Takes the unit away: disabled and stopped, its file removed, systemd reloaded, each step
// tried whatever the one before gave (nothing of it must stay to start at boot). The first
// failure, or nothing.
std::optional<std::string> takeAway(const SystemdService::Setup& setup) {
    auto failure = systemctl(setup, {"disable", "--now", setup.unitName});
    const std::string path = unitPath(setup);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && !failure)
        failure = fmt::format("Le fichier du service « {} » n'a pas pu être retiré : {}", path, std::strerror(errno));
    auto reloaded = systemctl(setup, {"daemon-reload"});
    return failure ? failure : reloaded;
}

constexpr std::string_view kWrittenMark = "# Installé et retiré par Quorrin (Endpoint Security : Activer / Désactiver).";

std::optional<std::string> shippedUnitOf(const SystemdService::Setup& setup) {
    return SystemdService::shippedUnit(setup.unitName, setup.executable, setup.shippedUnitDirectories);
}

// A unit this program wrote in the administrator's folder hides the packaged one: it goes.
// Whether one went (systemd must then read its units again).
bool removeWrittenUnit(const SystemdService::Setup& setup) {
    const std::string path = unitPath(setup);
    return SystemdService::writtenByQuorrin(path) && ::unlink(path.c_str()) == 0;
}

}  // namespace

std::optional<std::string> SystemdService::shippedUnit(const std::string& unitName, const std::string& executable,
                                                       const std::vector<std::string>& directories) {
    const auto word = execStartWord(executable);
    // Or through the starter the package installs beside the bundle.
    std::vector<std::string> accepted{executable};
    if (word) accepted.push_back(*word);
    if (const auto bundle = executable.find("/Quorrin.app/"); bundle != std::string::npos) {
        const std::string starter = executable.substr(0, bundle + 1) + std::string(starterName);
        const auto starterWord = execStartWord(starter);
        for (const auto& program : std::vector<std::string>(accepted)) {
            accepted.push_back(starter + " " + program);
            if (starterWord) accepted.push_back(*starterWord + " " + program);
        }
    }
    for (const auto& directory : directories) {
        const std::string path = directory + "/" + unitName;
        const auto file = SafeFile::read(path, SafeFileOptions{64 * 1024, true});
        if (file.status == SafeFile::Status::absent) continue;
        if (!file.ok()) return std::nullopt;
        std::istringstream in(file.bytes);
        std::optional<std::string> runs;
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("ExecStart=")) continue;
            if (runs) return std::nullopt;  // more than one command: not this program alone
            runs = line.substr(10);
        }
        if (runs && std::find(accepted.begin(), accepted.end(), *runs) != accepted.end()) return path;
        return std::nullopt;
    }
    return std::nullopt;
}

bool SystemdService::writtenByQuorrin(const std::string& path) {
    const auto file = SafeFile::read(path, SafeFileOptions{64 * 1024, false});
    return file.ok() && file.bytes.starts_with(std::string(kWrittenMark) + "\n");
}

bool SystemdService::isServiceManager(const std::string& runDirectory) {
    struct stat st{};
    return ::lstat(runDirectory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> SystemdService::unsealed(const std::string& path, uid_t owner) {
    if (path.empty() || path.front() != '/') return fmt::format("« {} » n'est pas un chemin absolu", path);
    // The root folder, each folder below it, then the file, as they are (a link is not followed).
    std::vector<std::string> chain{"/"};
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        chain.push_back(slash == std::string::npos ? path : path.substr(0, slash));
        if (slash == std::string::npos) break;
    }
    for (const auto& at : chain) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return fmt::format("« {} » : {}", at, std::strerror(errno));
        if (S_ISLNK(st.st_mode)) return fmt::format("« {} » est un lien", at);
        if (st.st_uid != owner) return fmt::format("« {} » n'appartient pas à root", at);
        if (st.st_mode & (S_IWGRP | S_IWOTH)) return fmt::format("« {} » est modifiable par d'autres que root", at);
    }
    return std::nullopt;
}

std::expected<std::string, std::string> SystemdService::execStartWord(const std::string& path) {
    const auto refused = [&path](std::string_view why) {
        return std::unexpected(fmt::format(
            "Le programme Endpoint Security ne peut pas devenir un service systemd depuis ce dossier ({}) : "
            "placez Quorrin dans un dossier dont le chemin n'en contient pas. Chemin : {}",
            why, printable(path)));
    };
    if (path.empty() || path.front() != '/') return refused("chemin non absolu");
    if (!wellFormedUTF8(path)) return refused("caractères hors UTF-8");
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return refused("retour à la ligne ou caractère de contrôle");
        if (c == '"' || c == '\'' || c == '\\') return refused("guillemet ou barre oblique inverse");
        if (c == '$') return refused("signe « $ »");
    }
    // Inside double quotes a space is part of the word; "%" starts a specifier.
    std::string word = "\"";
    for (char c : path) {
        word += c;
        if (c == '%') word += '%';
    }
    return word + "\"";
}

std::optional<std::string> SystemdService::starterFor(const std::string& executable) {
    const auto bundle = executable.find("/Quorrin.app/");
    if (bundle == std::string::npos) return std::nullopt;
    std::string starter = executable.substr(0, bundle + 1) + std::string(starterName);
    struct stat st {};
    if (::lstat(starter.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return starter;
}

std::expected<std::string, std::string> SystemdService::unitText(const std::string& executable) {
    auto word = execStartWord(executable);
    if (!word) return std::unexpected(word.error());
    // The package's own unit (its ordering at boot, its restarts, its store, its confinement),
    // run through the starter beside the bundle as the package's is, where there is one.
    std::string command = *word;
    if (const auto starter = starterFor(executable)) {
        auto starterWord = execStartWord(*starter);
        if (!starterWord) return std::unexpected(starterWord.error());
        command = *starterWord + " " + command;
    }
    std::string text = sysext::kServiceUnitTemplate;
    const std::string_view line = sysext::kServiceUnitExecStart;
    const auto at = text.find(line);
    if (at == std::string::npos || text.find(line, at + 1) != std::string::npos)
        return std::unexpected(std::string("modèle du service sans sa ligne ExecStart"));
    text.replace(at, line.size(), "ExecStart=" + command);
    return std::string(kWrittenMark) + "\n" + text;
}

std::expected<SystemdService::Setup, std::string> SystemdService::Setup::live(const std::string& identifier) {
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

std::optional<std::string> SystemdService::install(const Setup& setup) {
    // Started by root with nobody there to ask: only a program no other user can change.
    if (auto why = setup.unsealed ? setup.unsealed(setup.executable) : unsealed(setup.executable))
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
    auto text = unitText(setup.executable);
    if (!text) return text.error();
    // Its starter is started by root too.
    if (const auto starter = starterFor(setup.executable))
        if (auto why = setup.unsealed ? setup.unsealed(*starter) : unsealed(*starter))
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

std::optional<std::string> SystemdService::remove(const Setup& setup) {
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

int SystemdService::command(const std::string& argument, const std::expected<Setup, std::string>& setup) {
    const bool installing = argument == installArgument;
    if (!installing && argument != removeArgument) {
        std::fprintf(stderr, "Argument inconnu : %s (attendus : %s, %s)\n", argument.c_str(), installArgument,
                     removeArgument);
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

void SystemdService::notify(std::string_view state) {
    if (!FileDescriptorStore::available()) return;
    if (!FileDescriptorStore::notify(state))
        serviceLog().error("systemd n'a pas reçu l'état « {} » : {}",
                           {pub(std::string(state.substr(0, state.find('=')))), pub(std::strerror(errno))});
}

void SystemdService::notifyReady() { notify("READY=1"); }

void SystemdService::notifyStatus(std::string_view text) {
    // One line: a line end would start another assignment.
    std::string line = "STATUS=";
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    notify(line);
}

}  // namespace quorrin

// Protection from the first moment of a start that finds no rules kept for a user (a first
// installation, an upgrade from a version that kept none, a lost state): the user's own
// settings, where the programs keep them by default, give the rules before any daemon
// speaks, as the daemon would build them. Everything is read as the settings guard reads
// it (as the user, from a folder reached without a link, and beneath it without one), and
// a zone is taken only at a path reached without a link: a link the user's programs could
// plant is never followed by this root program. What this cannot know is left to the daemon,
// whose rules replace these when it speaks: settings moved by $XDG_CONFIG_HOME, a zone
// reached through a link, a zones file that does not read (the daemon then uses the last one
// that did).
#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"
#include "platform/core/AsUser.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {
namespace {

// The zone written `written` ("~" for `home`) as a folder path reached without any link, or
// nothing (with `throughLink` set when a link is on the way). A path that does not exist
// (yet) stays as written, as the daemon sends it.
std::optional<std::string> zoneWithoutLinks(const std::string& written, const std::string& home, bool& throughLink) {
    std::string path = written == "~" ? home : written.starts_with("~/") ? home + written.substr(1) : written;
    if (!path.starts_with('/')) return std::nullopt;
    path = std::filesystem::path(path).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const int fd = quorrin::openat2(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC, 0, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) {
        ::close(fd);
        return path;
    }
    if (errno == ENOENT) return path;
    if (errno == ELOOP) throughLink = true;
    return std::nullopt;
}

}  // namespace

void protectFromSettings(Extension& ext) {
    if (!ext.env.accounts || !ext.sharedAuthClient) return;
    const auto& log = extensionLog();
    for (const auto& account : ext.env.accounts()) {
        const std::uint32_t user = account.uid;
        if (!ext.protection.rules(user).paths().empty()) continue;  // its kept rules are in force
        // The default places: the root program cannot know a user's $XDG_CONFIG_HOME.
        const auto layout = Paths::Layout::xdg(account.home, [](const char*) -> const char* { return nullptr; });
        const std::string policyFile = layout.settings + "/" + std::string(SettingsGuard::protectionFile);
        // Most accounts have no settings: nothing said about them.
        if (settingEnabled(ext, user, policyFile) != true) continue;
        std::optional<std::string> journal;
        std::vector<std::string> guarded{layout.settings};
        if (layout.data != layout.settings) {
            journal = layout.data + "/" + std::string(SettingsGuard::journalFile);
            guarded.push_back(layout.data);
        }
        if (!guardSettings(ext, user, policyFile, journal)) continue;
        const ESProtectionSettings settings(ext.settingsGuard.accepted(user, SettingsGuard::protectionFile));
        const auto zonesFile = ext.settingsGuard.accepted(user, SettingsGuard::zonesFile);
        const auto zones = zonesFile ? ESProtectionSettings::blockingZones(*zonesFile) : std::vector<std::string>{};
        std::vector<std::string> throughLinks;
        const auto rules = settings.rules(
            zones, guarded, account.home, policyFile,
            [&](const std::string& written) {
                bool link = false;
                auto folder = zoneWithoutLinks(written, account.home, link);
                if (link) throughLinks.push_back(written);
                return folder;
            },
            ext.wallNow(), journal);
        for (const auto& written : throughLinks)
            log.error("zone atteinte par un lien, laissée au service d'observation : {} (utilisateur {})",
                      {priv(written), pub(user)});
        if (rules.paths().empty()) continue;
        protect(ext, user, withinLimits(rules).value_or(rules));
        log.notice("règles de Protection lues dans les réglages de l'utilisateur : {} dossier(s) protégé(s) (utilisateur {})",
                   {pub(rules.paths().size()), pub(user)});
    }
}

}  // namespace quorrin

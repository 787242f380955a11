// Protection from the first moment of a start, from the users' own settings, read before
// any daemon speaks and built as the daemon would build them.
// - A user with no rules kept (a first installation, an upgrade from a version that kept
//   none, a lost state): the settings where the programs keep them by default give the
//   rules.
// - A user with rules kept: the settings the kept rules were made from (else the default
//   ones) outrank them, since the user may have changed them while this program, or the
//   version that kept the rules, was not running: their rules are in force, with the kept
//   zones they lack (kept rules never protect less than the settings say: a zone the daemon
//   reached through a link is one this program cannot read there); settings that turn
//   Protection off lift the rules; settings that cannot be read leave the kept rules.
// Everything is read as the settings guard reads it (as the user, from a folder reached
// without a link, and beneath it without one), and a zone is taken only at a path reached
// without a link: a link the user's programs could plant is never followed by this root
// program. What this cannot know is left to the daemon, whose rules replace these when it
// speaks: settings moved by $XDG_CONFIG_HOME (unless kept rules say where), a zone reached
// through a link, a zones file that does not read (the daemon then uses the last one that
// did).
#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <algorithm>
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

// Where a user's Protection settings are: the default places when nothing says otherwise (the
// root program cannot know a user's $XDG_CONFIG_HOME), or those of the rules kept from the
// daemon, which knew them.
struct SettingsPlace {
    std::string policyFile;
    std::optional<std::string> journal;
    std::vector<std::string> guarded;
};

SettingsPlace defaultPlace(const std::string& home) {
    const auto layout = Paths::Layout::xdg(home, [](const char*) -> const char* { return nullptr; });
    SettingsPlace place{layout.settings + "/" + std::string(SettingsGuard::protectionFile), std::nullopt, {layout.settings}};
    if (layout.data != layout.settings) {
        place.journal = layout.data + "/" + std::string(SettingsGuard::journalFile);
        place.guarded.push_back(layout.data);
    }
    return place;
}

std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

SettingsPlace keptPlace(const std::string& policyFile, const std::optional<std::string>& journal) {
    SettingsPlace place{policyFile, journal, {folderOf(policyFile)}};
    if (journal && folderOf(*journal) != place.guarded.front()) place.guarded.push_back(folderOf(*journal));
    return place;
}

// What the user's settings at `place` say: nothing when they cannot be read (no file, one
// that does not read, a folder reached through a link or not the user's); `off` when they
// turn Protection off; otherwise the rules they give, built as the daemon builds them, the
// folder guarded.
std::optional<ESProtectionRules> settingsRules(Extension& ext, std::uint32_t user, const std::string& home,
                                               const SettingsPlace& place) {
    const auto enabled = settingEnabled(ext, user, place.policyFile);
    if (!enabled) return std::nullopt;
    if (!*enabled) return ESProtectionRules::off();
    if (!guardSettings(ext, user, place.policyFile, place.journal)) return std::nullopt;
    const auto accepted = ext.settingsGuard.accepted(user, SettingsGuard::protectionFile);
    if (!accepted) return std::nullopt;
    const ESProtectionSettings settings(accepted);
    const auto zonesFile = ext.settingsGuard.accepted(user, SettingsGuard::zonesFile);
    const auto zones = zonesFile ? ESProtectionSettings::blockingZones(*zonesFile) : std::vector<std::string>{};
    std::vector<std::string> throughLinks;
    auto rules = settings.rules(
        zones, place.guarded, home, place.policyFile,
        [&](const std::string& written) {
            bool link = false;
            auto folder = zoneWithoutLinks(written, home, link);
            if (link) throughLinks.push_back(written);
            return folder;
        },
        ext.wallNow(), place.journal);
    for (const auto& written : throughLinks)
        extensionLog().error({{"event", "zone-through-link"}, {"user", std::to_string(user)}},
                             "zone atteinte par un lien, laissée au service d'observation : {} (utilisateur {})",
                             {priv(written), pub(user)});
    return rules;
}

// The settings' rules, with the kept zones they lack (none of theirs holds them): a zone the
// daemon resolved and this program cannot (one reached through a link) stays protected
// until the daemon speaks. Everything else is the settings': their exceptions, trusted
// programs, Ask mode, validity and files.
ESProtectionRules withKeptZones(const ESProtectionRules& settings, const ESProtectionRules& kept, std::size_t& added) {
    std::vector<std::string> zones = settings.paths();
    added = 0;
    for (const auto& zone : kept.paths()) {
        const bool covered = std::any_of(settings.paths().begin(), settings.paths().end(),
                                         [&](const std::string& z) { return ESProtectionRules::isInside(zone, z); });
        if (covered) continue;
        zones.push_back(zone);
        ++added;
    }
    if (added == 0) return settings;
    return ESProtectionRules(std::move(zones), settings.trusted(), settings.exceptions(), settings.until(),
                             settings.ask(), settings.guarded(), settings.ancestors(), settings.policyFile(),
                             settings.journalFile());
}

// A user whose rules were kept: their settings, where they read, outrank what was kept.
void reconcileKept(Extension& ext, std::uint32_t user, const std::vector<ExtensionEnvironment::Account>& accounts) {
    const auto& log = extensionLog();
    const ESProtectionRules kept = ext.protection.rules(user);
    if (kept.paths().empty()) return;  // replaced meanwhile
    std::optional<ESProtectionRules> read;
    if (kept.policyFile()) {
        // The settings the kept rules were made from, with the home of the user's account
        // that holds them (else of the user's first account).
        const ExtensionEnvironment::Account* account = nullptr;
        for (const auto& a : accounts) {
            if (a.uid != user) continue;
            if (ESProtectionRules::isInside(*kept.policyFile(), a.home)) {
                account = &a;
                break;
            }
            if (!account) account = &a;
        }
        if (account) read = settingsRules(ext, user, account->home, keptPlace(*kept.policyFile(), kept.journalFile()));
    } else {
        for (const auto& a : accounts)
            if (a.uid == user && (read = settingsRules(ext, user, a.home, defaultPlace(a.home)))) break;
    }
    if (!read) {
        log.notice({{"event", "kept-rules-checked"},
                    {"settings", "unreadable"},
                    {"user", std::to_string(user)},
                    {"folders", std::to_string(kept.paths().size())}},
                   "réglages illisibles au démarrage : règles gardées en vigueur, {} dossier(s) protégé(s) (utilisateur {})",
                   {pub(kept.paths().size()), pub(user)});
        return;
    }
    if (read->paths().empty() && !read->policyFile()) {
        log.notice({{"event", "kept-rules-checked"},
                    {"settings", "off"},
                    {"user", std::to_string(user)},
                    {"folders", std::to_string(kept.paths().size())}},
                   "réglages relus au démarrage : Protection coupée, {} dossier(s) gardé(s) levé(s) (utilisateur {})",
                   {pub(kept.paths().size()), pub(user)});
        std::lock_guard g(ext.protectLock);
        protectLocked(ext, user, ESProtectionRules::off(), true);
        return;
    }
    std::size_t added = 0;
    const ESProtectionRules rules = withKeptZones(*read, kept, added);
    protect(ext, user, withinLimits(rules).value_or(rules));
    log.notice({{"event", "kept-rules-checked"},
                {"settings", "read"},
                {"user", std::to_string(user)},
                {"folders", std::to_string(rules.paths().size())},
                {"added", std::to_string(added)},
                {"exceptions", std::to_string(rules.exceptions().size())}},
               "réglages relus au démarrage : {} dossier(s) protégé(s) dont {} gardé(s) hors des réglages, {} exception(s) "
               "(utilisateur {})",
               {pub(rules.paths().size()), pub(added), pub(rules.exceptions().size()), pub(user)});
}

}  // namespace

void protectFromSettings(Extension& ext, const std::vector<std::uint32_t>& keptUsers) {
    if (!ext.sharedAuthClient) return;
    const auto accounts = ext.env.accounts ? ext.env.accounts() : std::vector<ExtensionEnvironment::Account>{};
    for (std::uint32_t user : keptUsers) reconcileKept(ext, user, accounts);
    const auto& log = extensionLog();
    for (const auto& account : accounts) {
        const std::uint32_t user = account.uid;
        if (std::find(keptUsers.begin(), keptUsers.end(), user) != keptUsers.end()) continue;
        if (!ext.protection.rules(user).paths().empty()) continue;  // another account of the user gave them
        const auto rules = settingsRules(ext, user, account.home, defaultPlace(account.home));
        // Most accounts have no settings: nothing said about them.
        if (!rules || rules->paths().empty()) continue;
        protect(ext, user, withinLimits(*rules).value_or(*rules));
        log.notice({{"event", "rules-from-settings"},
                    {"user", std::to_string(user)},
                    {"folders", std::to_string(rules->paths().size())}},
                   "règles de Protection lues dans les réglages de l'utilisateur : {} dossier(s) protégé(s) (utilisateur {})",
                   {pub(rules->paths().size()), pub(user)});
    }
}

}  // namespace quorrin

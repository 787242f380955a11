/*
 * Keeps the protection rules of each user and turns them into the set of paths selected on the
 * shared client. New rules come in as a dictionary, are checked against the accepted settings, cut
 * to size, then applied under protectLock: stored, kept for the next start, merged with the rules
 * of the other users and sent to the client as differences. The store has its own inner lock and
 * hands out copies or shared immutable rules, so readers don't need protectLock. A request that
 * switches protection off is weighed against the user's own setting first, and a periodic pass
 * uses that same setting to extend or lift rules. Settings files are normally read before
 * protectLock is taken, so the code checks again under the lock that the file it read is still the
 * one in force.
 */
#include "extension/Service/ProtectionState.hpp"

#include <cerrno>
#include <cstring>

#include <algorithm>

#include <fmt/format.h>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"
#include "Shared/EndpointSecurity/SafeFileRead.hpp"
#include "Shared/EndpointSecurity/ESSettingsDigest.hpp"
#include "platform/core/UserFolder.hpp"

#include <nlohmann/json.hpp>

namespace quorrin {

// Rules without paths are stored as no entry at all, so every entry written here has at least one
// path and a missing user reads back as off.
void ProtectionState::set(std::uint32_t user, const ESProtectionRules& rules) {
    std::lock_guard g(lock_);
    if (rules.paths().empty()) {
        byUser_.erase(user);
    } else {
        // A new immutable object replaces the old one instead of changing it, so callers still
        // holding a pointer from all() or concerned() keep reading a consistent older version.
        byUser_.insert_or_assign(user, std::make_shared<const ESProtectionRules>(rules));
    }
}

ESProtectionRules ProtectionState::rules(std::uint32_t user) const {
    std::lock_guard g(lock_);
    auto it = byUser_.find(user);
    return it == byUser_.end() ? ESProtectionRules::off() : *it->second;
}

// Copies the map but shares the rules it points to; the caller can walk the result without the
// lock while set() goes on replacing entries.
std::map<std::uint32_t, ProtectionState::RulesPtr> ProtectionState::all() const {
    std::lock_guard g(lock_);
    return byUser_;
}

std::vector<std::uint32_t> ProtectionState::users() const {
    std::lock_guard g(lock_);
    std::vector<std::uint32_t> out;
    for (const auto& [user, _] : byUser_) out.push_back(user);
    return out;
}

// The pointers are gathered under the lock and used after it is released, so whatever the caller
// does with the matching rules cannot hold up a concurrent set().
std::vector<std::pair<std::uint32_t, ProtectionState::RulesPtr>> ProtectionState::concerned(
    std::string_view path, std::optional<std::string_view> destination) const {
    std::lock_guard g(lock_);
    std::vector<std::pair<std::uint32_t, RulesPtr>> out;
    for (const auto& [user, rules] : byUser_)
        if (rules->concerns(path, destination)) out.emplace_back(user, rules);
    return out;
}

bool ProtectionState::hidesSettings(std::string_view mountPoint) const {
    std::lock_guard g(lock_);
    return std::any_of(byUser_.begin(), byUser_.end(),
                       [&](const auto& e) { return e.second->hidesSettings(mountPoint); });
}

// Builds the union over all users: a folder wanted by two users appears once and leaves the filter
// only when neither wants it any more. Protected folders go in as prefixes, which cover what lies
// beneath them, while their parents go in as literals, which match that one path only.
AppliedFilter filterOf(const std::map<std::uint32_t, ProtectionState::RulesPtr>& byUser) {
    AppliedFilter f;
    for (const auto& [_, rules] : byUser) {
        for (auto& p : rules->filtered()) f.prefixes.insert(p);
        for (const auto& a : rules->ancestors()) f.literals.insert(a);
    }
    return f;
}

// Three answers are possible, and callers depend on the difference: true, false, or nullopt when
// the setting cannot be known. An accepted value held by the guard wins, and the file is opened
// only without one. Every failure on the way, from a missing path to text that isn't a JSON
// object, gives nullopt and not false, because false lifts protection.
std::optional<bool> settingEnabled(Extension& ext, std::uint32_t user, const std::optional<std::string>& policyFile) {
    if (auto accepted = ext.settingsGuard.enabled(user)) return accepted;
    if (!policyFile) return std::nullopt;
    const auto slash = policyFile->find_last_of('/');
    // Splits the path at its last slash: "/a/b.json" gives folder "/a" and name "b.json". A path
    // with no slash, or whose only slash is the leading one, leaves no folder to open.
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    auto folder = UserFolder::open(policyFile->substr(0, slash), user);
    if (!folder) return std::nullopt;
    auto read = folder->read(std::string_view(*policyFile).substr(slash + 1), SafeFileOptions{kSafeReadMaxBytes, false});
    if (!read.ok()) return std::nullopt;
    // With exceptions turned off, malformed text yields a discarded value, which fails the
    // is_object test below instead of throwing.
    auto json = nlohmann::json::parse(read.bytes, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    return ESProtectionSettings(read.bytes).enabled;
}

namespace {

// True when nothing was withdrawn; added exceptions don't matter. With no old exceptions, as for a
// user's first rules, it is true.
bool sameExceptionsKept(const ESProtectionRules& old, const ESProtectionRules& now) {
    for (const auto& e : old.exceptions())
        if (std::find(now.exceptions().begin(), now.exceptions().end(), e) == now.exceptions().end()) return false;
    return true;
}

// Every folder the user's rules need is selected (protectLock held).
bool userApplied(const Extension& ext, const ESProtectionRules& rules) {
    for (const auto& p : rules.filtered())
        if (!ext.appliedFilter.prefixes.contains(p)) return false;
    for (const auto& a : rules.ancestors())
        if (!ext.appliedFilter.literals.contains(a)) return false;
    return true;
}

}  // namespace

// The caller holds protectLock. fromSetting says the setting itself asked for the change, which
// skips the check against it; enabledByFile carries a reading made before the lock, paired with
// the path it was read from.
void protectLocked(Extension& ext, std::uint32_t user, const ESProtectionRules& rules, bool fromSetting,
                   const std::optional<SettingSeen>& enabledByFile) {
    if (!ext.sharedAuthClient) return;
    const auto& log = extensionLog();
    // A copy taken before set() replaces the entry: the exception check and the log conditions
    // further down compare against it.
    const ESProtectionRules old = ext.protection.rules(user);

    // Only a bare switch-off, with neither paths nor a policy file, is questioned, and only when
    // the rules in force have both. Empty rules that name a policy file go straight through.
    if (!fromSetting && rules.paths().empty() && !rules.policyFile() && !old.paths().empty() && old.policyFile()) {
        // The setting was looked at before the lock was taken; again only if the rules
        // changed since. A setting that cannot be known keeps the rules.
        const auto enabled = enabledByFile && enabledByFile->first == *old.policyFile()
                                 ? enabledByFile->second
                                 : settingEnabled(ext, user, old.policyFile());
        if (enabled.value_or(true)) {
            // insert() reports whether the user was new to the set, so repeated refusals are
            // logged once until some rules are applied and the entry is erased.
            if (ext.refusedOff.insert(user).second)
                log.error({{"event", "switch-off-refused"}, {"user", std::to_string(user)}},
                          "« protection coupée » reçue alors que le réglage dit « activée » : règles gardées (utilisateur {})",
                          {pub(user)});
            return;
        }
    }

    ext.refusedOff.erase(user);
    {
        // Forgetting the user here lets keepRulesFromTheSetting announce a later silence again.
        std::lock_guard g(ext.silentLock);
        ext.silentUsers.erase(user);
    }
    ext.protection.set(user, rules);
    // Kept for the next start of this program, which then protects from its first moment.
    if (rules.paths().empty()) {
        ext.keptRules.forget(user);
    } else if (!ext.keptRules.keep(user, rules.dictionary())) {
        log.error("règles de Protection non gardées pour le prochain démarrage : {} (utilisateur {})",
                  {pub(std::strerror(errno)), pub(user)});
    }

    // Withdrawing an exception resets the user's grants, while merely adding one leaves them
    // alone. When asking is off or no path is left, all of the user's questions are refused
    // instead.
    if (rules.ask() && !rules.paths().empty()) {
        if (!sameExceptionsKept(old, rules)) ext.asker->resetGrants(user);
    } else {
        ext.asker->refuseAll(user, es::AnswerReason::askStopped);
    }

    // Must follow set(), since the filter is rebuilt from the stored rules of all users. Its
    // result covers everybody, so protect() checks this user's paths separately.
    applyFilter(ext);

    sayProtectionStatusLocked(ext);

    // Rules that come again with the same folders and parents are not logged, even if their
    // trusted programs or exceptions changed.
    if (!rules.paths().empty() && (rules.filtered() != old.filtered() || rules.ancestors() != old.ancestors())) {
        log.notice({{"event", "rules-applied"},
                    {"user", std::to_string(user)},
                    {"folders", std::to_string(rules.paths().size())},
                    {"trusted", std::to_string(rules.trusted().size())},
                    {"exceptions", std::to_string(rules.exceptions().size())}},
                   "mode Protection (utilisateur {}) : {} dossier(s) protégé(s), {} programme(s) de confiance, {} exception(s)",
                   {pub(user), pub(rules.paths().size()), pub(rules.trusted().size()), pub(rules.exceptions().size())});
    } else if (rules.paths().empty() && !old.paths().empty()) {
        log.notice({{"event", "rules-removed"}, {"user", std::to_string(user)}}, "mode Protection coupé (utilisateur {})",
                   {pub(user)});
    }
}

std::string protectionStatus(const std::map<std::uint32_t, ProtectionState::RulesPtr>& byUser) {
    // At most this many users are listed; the others are counted.
    constexpr std::size_t listed = 16;
    std::string line = "mode Protection : ";
    std::size_t shown = 0, others = 0;
    for (const auto& [user, rules] : byUser) {
        if (!rules || rules->paths().empty()) continue;
        // The limit applies to users who really have folders, as the others were skipped above.
        // With 18 such users, 16 are listed and the line ends by counting 2 others.
        if (shown == listed) {
            ++others;
            continue;
        }
        if (shown++ > 0) line += " ; ";
        line += fmt::format("utilisateur {} : {} dossier(s) protégé(s)", user, rules->paths().size());
    }
    if (shown == 0) return line + "aucun dossier protégé";
    if (others > 0) line += fmt::format(" ; et {} autre(s) utilisateur(s)", others);
    return line;
}

// statusSaid holds the last line sent, so an unchanged status is not sent again. It is read and
// written without a lock of its own, which is why the caller must hold protectLock.
void sayProtectionStatusLocked(Extension& ext) {
    if (!ext.env.serviceStatus) return;
    std::string line = protectionStatus(ext.protection.all());
    if (line == ext.statusSaid) return;
    ext.statusSaid = line;
    ext.env.serviceStatus(line);
}

// Takes protectLock itself, so code already holding it calls protectLocked instead. The result
// tells whether the paths of the rules now in force are selected, which after a refused switch-off
// means the old rules, not the requested ones.
bool protect(Extension& ext, std::uint32_t user, const ESProtectionRules& rules) {
    // The user's settings file is read before the lock: a slow file never holds up others.
    std::optional<SettingSeen> enabledByFile;
    // Same shape of request as the one protectLocked questions; other requests never need the
    // setting, so no file is read for them. The path is stored with the answer so that
    // protectLocked can tell whether the rules moved to another file in between.
    if (rules.paths().empty() && !rules.policyFile()) {
        const ESProtectionRules old = ext.protection.rules(user);
        if (old.policyFile()) enabledByFile.emplace(*old.policyFile(), settingEnabled(ext, user, old.policyFile()));
    }
    std::lock_guard g(ext.protectLock);
    // Rules applied now supersede any set aside by setProtection for this user.
    ext.pendingRules.erase(user);
    protectLocked(ext, user, rules, false, enabledByFile);
    if (!ext.sharedAuthClient) return false;
    return userApplied(ext, ext.protection.rules(user));
}

// Brings the client's selection in line with the stored rules by sending only the differences.
// appliedFilter and failingSelections are changed without locking here, so protectLock must be
// held, as it is in protectLocked. The result is true only when every path wanted by any user is
// selected.
bool applyFilter(Extension& ext) {
    auto* client = ext.sharedAuthClient.get();
    if (!client) return false;
    const AppliedFilter wanted = filterOf(ext.protection.all());
    AppliedFilter& applied = ext.appliedFilter;
    // A path whose selection failed is not tried again while it stays wanted: it is
    // released at once, logged once, and forgotten when nobody wants it any more.
    std::erase_if(ext.failingSelections,
                  [&](const std::string& p) { return !wanted.prefixes.contains(p) && !wanted.literals.contains(p); });

    bool changed = false;
    // One change per kind of path, so the client marks the file system once.
    auto update = [&](const std::set<std::string>& want, std::set<std::string>& have, es::MutePathType type) {
        // With A and B wanted and B and C selected, A is added and C removed. If A then fails,
        // only B stays recorded as selected and A joins failingSelections, so the next call
        // doesn't try it again.
        std::vector<std::string> add, remove;
        for (const auto& p : want)
            if (!have.contains(p) && !ext.failingSelections.contains(p)) add.push_back(p);
        for (const auto& p : have)
            if (!want.contains(p)) remove.push_back(p);  // a path left selected only costs extra messages
        if (add.empty() && remove.empty()) return;
        changed = true;
        const auto failed = client->changePaths(add, remove, type);
        for (const auto& p : remove) have.erase(p);
        // All additions are recorded first and the failed ones taken out just after, so the record
        // ends up holding only what the client accepted.
        have.insert(add.begin(), add.end());
        for (const auto& p : failed) {
            have.erase(p);
            ext.failingSelections.insert(p);
            extensionLog().error(logEvent("folder-not-selected"),
                                 "dossier protégé non sélectionné : {} (laissé de côté tant qu'il est demandé)", {priv(p)});
        }
    };
    update(wanted.prefixes, applied.prefixes, es::MutePathType::targetPrefix);
    update(wanted.literals, applied.literals, es::MutePathType::targetLiteral);
    // Once after both kinds of path, and only if something was sent, so answers cached under the
    // former selection don't outlive it.
    if (changed) client->clearCache();
    if (!applied.prefixes.empty()) holdExecutions(ext);
    return wanted == applied;
}

// A periodic pass over users whose rules name a policy file: it lifts the rules when the setting
// says off, and otherwise extends those about to expire. Each user is handled under a separate
// hold of protectLock, with the file read outside it.
void keepRulesFromTheSetting(Extension& ext) {
    const auto& log = extensionLog();
    // users() returns a copy of the keys, which matters because the loop can erase or replace
    // entries as it goes.
    for (std::uint32_t user : ext.protection.users()) {
        const ESProtectionRules seen = ext.protection.rules(user);
        if (seen.paths().empty() || !seen.policyFile()) continue;
        // Read before locking. Only a setting that says off lifts the rules: an absent or
        // unreadable one keeps them (and keeps them alive while the daemon is silent).
        const auto enabled = settingEnabled(ext, user, seen.policyFile());
        std::lock_guard g(ext.protectLock);
        // Fetched again because the rules may have changed while the file was being read; the
        // answer counts only if they still name the same policy file.
        const ESProtectionRules rules = ext.protection.rules(user);
        if (rules.paths().empty() || !rules.policyFile()) continue;
        if (rules.policyFile() != seen.policyFile()) continue;  // replaced meanwhile: next round
        const double now = ext.wallNow();
        // Comparing the optional with false is deliberate: an unknown setting is not equal to
        // false, whereas testing !enabled would treat it as off and lift the rules.
        if (enabled == false) {
            log.notice({{"event", "protection-lifted"}, {"user", std::to_string(user)}},
                       "réglage coupé, absent ou illisible : protection levée (utilisateur {})", {pub(user)});
            // fromSetting is true because the setting has just been read; otherwise these empty
            // rules would be taken for a switch-off to question, and the file read again under the
            // lock.
            protectLocked(ext, user, ESProtectionRules::off(), true);
            continue;
        }
        // Rules with less than 5 seconds left are renewed for 30 from now. At now = 1000, rules
        // ending at 1004 are renewed with 1030, while rules ending at 1010 wait for a later pass,
        // so passes must come often enough to fall within that margin.
        if (rules.until() - now < 5) {
            bool first = false;
            {
                std::lock_guard s(ext.silentLock);
                first = ext.silentUsers.insert(user).second;
            }
            if (first)
                log.notice({{"event", "rules-kept-while-silent"}, {"user", std::to_string(user)}},
                           "service d'observation silencieux : règles gardées d'après le réglage (utilisateur {})",
                           {pub(user)});
            // Goes straight to the store, since only the validity changes: the selection and the
            // rules kept for the next start are left as they are, and silentUsers keeps its entry
            // so the notice isn't repeated.
            ext.protection.set(user, rules.valid(now + 30));
        }
    }
}

// Returns nullopt when the rules already fit, otherwise a shortened copy. Lists are cut from the
// end, so the order of entries decides which survive.
std::optional<ESProtectionRules> withinLimits(const ESProtectionRules& rules) {
    const auto& zones = rules.paths();
    const auto& guarded = rules.guarded();
    const bool within = zones.size() + guarded.size() <= maxProtectedFolders &&
                        rules.ancestors().size() <= maxProtectedParents && rules.trusted().size() <= maxListEntries &&
                        rules.exceptions().size() <= maxListEntries;
    if (within) return std::nullopt;
    auto first = [](const auto& list, std::size_t n) {
        return std::vector(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size())));
    };
    // Protected folders come before guarded ones in the shared limit. If it were 10, then 8 zones
    // and 5 guarded folders would keep 8 and 2, and 12 zones would keep 10 and none. Taking the
    // minimum also keeps the subtraction below from going under zero.
    const std::size_t keptZones = std::min(zones.size(), maxProtectedFolders);
    // The folders above the kept ones are added again by the rules themselves; the listed
    // ones are kept only when few enough.
    std::vector<std::string> ancestors;
    if (rules.ancestors().size() <= maxProtectedParents) ancestors = rules.ancestors();
    ESProtectionRules kept(first(zones, keptZones), first(rules.trusted(), maxListEntries),
                           first(rules.exceptions(), maxListEntries), rules.until(), rules.ask(),
                           first(guarded, maxProtectedFolders - keptZones), std::move(ancestors), rules.policyFile(),
                           rules.journalFile());
    if (kept.ancestors().size() > maxProtectedParents) {
        // Very deep folders: keep as many of them as their parents allow.
        std::vector<std::string> fewer;
        std::size_t parents = 0;
        // Adds up the parents of each folder and stops at the first that passes the limit, without
        // trying later, shallower ones. With a limit of 10 and folders having 4, 5 and 3 parents,
        // the sums are 4, 9 and 12, so two are kept. A parent shared by two folders counts twice,
        // so the sum can exceed the number of distinct parents.
        for (const auto& z : kept.paths()) {
            parents += ESProtectionRules::ancestors(z, "/").size();
            if (parents > maxProtectedParents) break;
            fewer.push_back(z);
        }
        // Guarded folders and listed parents are passed empty, so neither takes up room needed by
        // the parents of the folders just chosen.
        kept = ESProtectionRules(std::move(fewer), kept.trusted(), kept.exceptions(), kept.until(), kept.ask(), {}, {},
                                 kept.policyFile(), kept.journalFile());
    }
    return kept;
}

// Entries that could not be used are logged and skipped, so one bad entry doesn't stop the others
// from being restored. Returns the users whose rules were handed to protect().
std::vector<std::uint32_t> restoreKeptRules(Extension& ext) {
    const auto& log = extensionLog();
    std::vector<std::uint32_t> restored;
    std::vector<std::string> problems;
    const auto kept = ext.keptRules.all(&problems);
    for (const auto& problem : problems) log.error("règles gardées écartées : {}", {priv(problem)});
    for (const auto& k : kept) {
        // As long as the daemon may leave rules in force: the settings file keeps them
        // alive afterwards, and the daemon's next rules replace them.
        const auto rules = ESProtectionRules::fromWire(PlistValue(k.rules), 600, ext.wallNow());
        if (rules.paths().empty()) continue;
        if (rules.policyFile()) guardSettings(ext, k.user, *rules.policyFile(), rules.journalFile());
        protect(ext, k.user, withinLimits(rules).value_or(rules));
        restored.push_back(k.user);
        log.notice({{"event", "rules-kept-from-last-start"},
                    {"folders", std::to_string(rules.paths().size())},
                    {"user", std::to_string(k.user)}},
                   "règles de Protection reprises du dernier démarrage : {} dossier(s) protégé(s) (utilisateur {})",
                   {pub(rules.paths().size()), pub(k.user)});
    }
    return restored;
}

// Returns true only when the rules were taken whole and this user's paths are selected. Rules
// resting on settings not yet accepted are set aside, and rules over the limits are applied in
// part; both return false.
bool setProtection(Extension& ext, std::uint32_t user, const PlistValue& dictionary, double validFor) {
    const auto rules = ESProtectionRules::fromWire(dictionary, validFor, ext.wallNow());
    if (rules.policyFile()) guardSettings(ext, user, *rules.policyFile(), rules.journalFile());
    const auto protection = ESSettingsDigest::in(dictionary, ESSettingsDigest::protectionKey);
    const auto zones = ESSettingsDigest::in(dictionary, ESSettingsDigest::zonesKey);
    // The guard compares the two digests found in the dictionary with what it accepted for this
    // user. guardSettings comes first, so the guard has been told of the policy file these rules
    // name.
    if (!ext.settingsGuard.matches(user, protection, zones)) {
        bool first;
        {
            std::lock_guard g(ext.protectLock);
            auto& pending = ext.pendingRules[user];
            // Compared before the entry is overwritten: the same unaccepted digests sent again
            // refresh the pending rules without another log line. Only the latest rules per user
            // are held.
            first = pending.protection != protection || pending.zones != zones;
            pending = Extension::PendingRules{dictionary, validFor, protection, zones};
        }
        if (first)
            extensionLog().error({{"event", "rules-unaccepted"}, {"user", std::to_string(user)}},
                                 "règles fondées sur des réglages non acceptés : règles en place gardées (utilisateur {})",
                                 {pub(user)});
        return false;
    }
    if (auto kept = withinLimits(rules)) {
        const std::size_t asked = rules.paths().size() + rules.guarded().size();
        const std::size_t keptCount = kept->paths().size() + kept->guarded().size();
        extensionLog().error(
            {{"event", "rules-over-limit"},
             {"user", std::to_string(user)},
             {"asked", std::to_string(asked)},
             {"kept", std::to_string(keptCount)}},
            "règles de protection trop nombreuses (utilisateur {}) : {} dossier(s) demandé(s), {} gardé(s) ; le reste est refusé",
            {pub(user), pub(asked), pub(keptCount)});
        protect(ext, user, *kept);
        return false;
    }
    return protect(ext, user, rules);
}

}  // namespace quorrin

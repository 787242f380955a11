#include "extension/Service/ProtectionState.hpp"

#include <algorithm>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"
#include "Shared/EndpointSecurity/SafeFileRead.hpp"

namespace quorrin {

void ProtectionState::set(std::uint32_t user, const ESProtectionRules& rules) {
    std::lock_guard g(lock_);
    if (rules.paths().empty()) {
        byUser_.erase(user);
    } else {
        byUser_.insert_or_assign(user, std::make_shared<const ESProtectionRules>(rules));
    }
}

ESProtectionRules ProtectionState::rules(std::uint32_t user) const {
    std::lock_guard g(lock_);
    auto it = byUser_.find(user);
    return it == byUser_.end() ? ESProtectionRules::off() : *it->second;
}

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

AppliedFilter filterOf(const std::map<std::uint32_t, ProtectionState::RulesPtr>& byUser) {
    AppliedFilter f;
    for (const auto& [_, rules] : byUser) {
        for (auto& p : rules->filtered()) f.prefixes.insert(p);
        for (const auto& a : rules->ancestors()) f.literals.insert(a);
    }
    return f;
}

bool settingEnabled(const std::optional<std::string>& path) {
    if (!path) return false;
    auto data = safeReadFile(*path);
    if (!data) return false;
    return ESProtectionSettings(data).enabled;
}

namespace {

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

void protectLocked(Extension& ext, std::uint32_t user, const ESProtectionRules& rules, bool fromSetting,
                   const std::optional<std::pair<std::string, bool>>& enabledByFile) {
    if (!ext.sharedAuthClient) return;
    const auto& log = extensionLog();
    const ESProtectionRules old = ext.protection.rules(user);

    if (!fromSetting && rules.paths().empty() && !rules.policyFile() && !old.paths().empty() && old.policyFile()) {
        // The file was read before the lock was taken; read again only if the rules changed since.
        const bool enabled = enabledByFile && enabledByFile->first == *old.policyFile()
                                 ? enabledByFile->second
                                 : settingEnabled(old.policyFile());
        if (enabled) {
            if (ext.refusedOff.insert(user).second)
                log.error("« protection coupée » reçue alors que le réglage dit « activée » : règles gardées (utilisateur {})",
                          {pub(user)});
            return;
        }
    }

    ext.refusedOff.erase(user);
    {
        std::lock_guard g(ext.silentLock);
        ext.silentUsers.erase(user);
    }
    ext.protection.set(user, rules);

    if (rules.ask() && !rules.paths().empty()) {
        if (!sameExceptionsKept(old, rules)) ext.asker->resetGrants(user);
    } else {
        ext.asker->refuseAll(user, "mode Demander arrêté");
    }

    applyFilter(ext);

    if (!rules.paths().empty() && (rules.filtered() != old.filtered() || rules.ancestors() != old.ancestors())) {
        log.notice("mode Protection (utilisateur {}) : {} dossier(s) protégé(s), {} programme(s) de confiance, {} exception(s)",
                   {pub(user), pub(rules.paths().size()), pub(rules.trusted().size()), pub(rules.exceptions().size())});
    } else if (rules.paths().empty() && !old.paths().empty()) {
        log.notice("mode Protection coupé (utilisateur {})", {pub(user)});
    }
}

bool protect(Extension& ext, std::uint32_t user, const ESProtectionRules& rules) {
    // The user's settings file is read before the lock: a slow file never holds up others.
    std::optional<std::pair<std::string, bool>> enabledByFile;
    if (rules.paths().empty() && !rules.policyFile()) {
        const ESProtectionRules old = ext.protection.rules(user);
        if (old.policyFile()) enabledByFile.emplace(*old.policyFile(), settingEnabled(old.policyFile()));
    }
    std::lock_guard g(ext.protectLock);
    protectLocked(ext, user, rules, false, enabledByFile);
    if (!ext.sharedAuthClient) return false;
    return userApplied(ext, ext.protection.rules(user));
}

bool applyFilter(Extension& ext) {
    auto* client = ext.sharedAuthClient.get();
    if (!client) return false;
    const AppliedFilter wanted = filterOf(ext.protection.all());
    AppliedFilter& applied = ext.appliedFilter;
    if (wanted == applied) return true;

    bool changed = false;
    auto select = [&](const std::set<std::string>& want, std::set<std::string>& have, es::MutePathType type) {
        for (const auto& p : want) {
            if (have.contains(p)) continue;
            if (client->mutePath(p, type)) {
                have.insert(p);
                changed = true;
                ext.failingSelections.erase(p);
            } else if (ext.failingSelections.insert(p).second) {
                extensionLog().error("dossier protégé non sélectionné : {} (nouvel essai au prochain contrôle)", {priv(p)});
            }
        }
    };
    auto unselect = [&](const std::set<std::string>& want, std::set<std::string>& have, es::MutePathType type) {
        for (auto it = have.begin(); it != have.end();) {
            if (want.contains(*it)) {
                ++it;
                continue;
            }
            client->unmutePath(*it, type);  // a path left selected only costs extra messages
            it = have.erase(it);
            changed = true;
        }
    };
    select(wanted.prefixes, applied.prefixes, es::MutePathType::targetPrefix);
    select(wanted.literals, applied.literals, es::MutePathType::targetLiteral);
    unselect(wanted.prefixes, applied.prefixes, es::MutePathType::targetPrefix);
    unselect(wanted.literals, applied.literals, es::MutePathType::targetLiteral);
    std::erase_if(ext.failingSelections,
                  [&](const std::string& p) { return !wanted.prefixes.contains(p) && !wanted.literals.contains(p); });
    if (changed) client->clearCache();
    return wanted == applied;
}

void keepRulesFromTheSetting(Extension& ext) {
    const auto& log = extensionLog();
    for (std::uint32_t user : ext.protection.users()) {
        const ESProtectionRules seen = ext.protection.rules(user);
        if (seen.paths().empty() || !seen.policyFile()) continue;
        // Read before locking.
        const bool enabled = settingEnabled(seen.policyFile());
        std::lock_guard g(ext.protectLock);
        const ESProtectionRules rules = ext.protection.rules(user);
        if (rules.paths().empty() || !rules.policyFile()) continue;
        if (rules.policyFile() != seen.policyFile()) continue;  // replaced meanwhile: next round
        const double now = ext.wallNow();
        if (!enabled) {
            log.notice("réglage coupé, absent ou illisible : protection levée (utilisateur {})", {pub(user)});
            protectLocked(ext, user, ESProtectionRules::off(), true);
            continue;
        }
        if (rules.until() - now < 5) {
            bool first = false;
            {
                std::lock_guard s(ext.silentLock);
                first = ext.silentUsers.insert(user).second;
            }
            if (first)
                log.notice("service d'observation silencieux : règles gardées d'après le réglage (utilisateur {})",
                           {pub(user)});
            ext.protection.set(user, rules.valid(now + 30));
        }
    }
    // Selections that failed earlier are tried again.
    std::lock_guard g(ext.protectLock);
    applyFilter(ext);
}

bool setProtection(Extension& ext, std::uint32_t user, const PlistValue& dictionary, double validFor) {
    const auto rules = ESProtectionRules::fromWire(dictionary, validFor, ext.wallNow());
    return protect(ext, user, rules);
}

}  // namespace quorrin

#include "app/Features/EventDetail/BlockedAccessAllowance.hpp"

#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/ProtectionAsker.hpp"
#include "platform/ownerauth/OwnerAuthentication.hpp"

namespace quorrin {

BlockedAccessAllowance::BlockedAccessAllowance(const ActivityEvent& event, const std::vector<SensitiveZone>& zones)
    : appName_(event.appDisplayName()), facts_(event.facts), tool_(ProtectionSettingsFile::tool(event.appName)) {
    std::vector<std::string> candidates;
    for (const auto& zone : zones)
        if (zone.monitoring == SensitiveZone::Monitoring::block) candidates.push_back(zone.path);
    zone_ = ProtectionSettingsFile::zone(event.target, candidates);
}

std::string BlockedAccessAllowance::refusalText() const {
    using Outcome = ActivityFacts::Outcome;
    using Operation = ActivityFacts::Operation;
    // A change the system could not stop beforehand happened, then was undone: the tool
    // did reach the file.
    if (facts_ && facts_->outcome == Outcome::undone) {
        if (facts_->has(Operation::remove))
            return Localized::format("La suppression de ce fichier par %@ a été défaite : il est de nouveau en place. "
                                     "Le reste de son travail n'est pas touché.",
                                     {appName_});
        if (facts_->has(Operation::rename))
            return Localized::format("Le renommage de ce fichier par %@ a été défait : il a repris son nom. "
                                     "Le reste de son travail n'est pas touché.",
                                     {appName_});
        return Localized::format("Le changement de ce fichier par %@ a été défait. Le reste de son travail n'est pas "
                                 "touché.",
                                 {appName_});
    }
    if (facts_ && facts_->outcome == Outcome::unanswered)
        return Localized::format("%@ a été empêché d'accéder à ce fichier : personne n'a répondu à temps à la demande "
                                 "d'accès. Le reste de son travail n'est pas touché.",
                                 {appName_});
    return Localized::format("%@ a été empêché d'accéder à ce fichier. Le reste de son travail n'est pas touché.",
                             {appName_});
}

std::string BlockedAccessAllowance::instructionText() const {
    return Localized::format("Si cet accès était voulu, autorisez %@ dans %@ ; il pourra réessayer aussitôt.",
                             {appName_, zone_.value_or("")});
}

std::string BlockedAccessAllowance::nothingToAllowText() {
    return Localized::string("La zone ou l'outil de cet accès n'est plus connu : rien à autoriser.");
}

std::string BlockedAccessAllowance::failureText(const std::string& reason) {
    return Localized::format("L'autorisation n'a pas pu être enregistrée : %@.", {reason});
}

std::optional<std::string> BlockedAccessAllowance::allowForOneHour(const ProtectionSettingsFile& file,
                                                                   double now) const {
    if (!canAllow()) return std::nullopt;
    const double until = now + oneHour;
    if (auto saved = file.allow(*tool_, *zone_, until, now); !saved) return failureText(saved.error());
    return Localized::format("%@ peut accéder à %@ jusqu'à %@.", {appName_, *zone_, DetailDateText::shortTime(until)});
}

void BlockedAccessAllowance::allowForGood(const ProtectionSettingsFile& file, OwnerAuthenticator& authenticator,
                                          std::function<double()> now,
                                          std::function<void(std::optional<std::string>)> done) const {
    if (!canAllow()) {
        done(std::nullopt);
        return;
    }
    const std::string tool = *tool_, zone = *zone_, appName = appName_;
    ProtectionAsker::confirmOwner(
        tool, zone, authenticator,
        [file, tool, zone, appName, now = std::move(now), done = std::move(done)](bool confirmed) {
            if (!confirmed) {
                done(std::nullopt);
                return;
            }
            if (auto saved = file.allow(tool, zone, std::nullopt, now()); !saved) {
                done(failureText(saved.error()));
                return;
            }
            done(Localized::format("%@ peut toujours accéder à %@. Réglages > Général pour le retirer.",
                                   {appName, zone}));
        });
}

}  // namespace quorrin

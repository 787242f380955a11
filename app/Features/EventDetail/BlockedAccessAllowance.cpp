/*
 * Turns a refused access into the texts shown about it and into exceptions written through
 * ProtectionSettingsFile. The constructor looks up the tool and the zone once; canAllow() requires
 * both, and the two allow methods test it before they dereference either optional. The one-hour
 * grant is written at once and its text returned, while the lasting one is written in the callback
 * of the owner confirmation and reported through `done`. Both write the same scope, worked out
 * from the recorded operations.
 */
#include "app/Features/EventDetail/BlockedAccessAllowance.hpp"

#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Features/EventDetail/EventDetailLogic.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/ProtectionAsker.hpp"
#include "platform/ownerauth/OwnerAuthentication.hpp"

namespace quorrin {

// The tool is looked up by the event's appName, while the texts use appDisplayName(). What is
// needed later is kept in members of its own, so neither argument is referred to after
// construction.
BlockedAccessAllowance::BlockedAccessAllowance(const ActivityEvent& event, const std::vector<SensitiveZone>& zones)
    : appName_(event.appDisplayName()), facts_(event.facts), tool_(ProtectionSettingsFile::tool(event.appName)) {
    std::vector<std::string> candidates;
    // Zones at other levels are dropped before the lookup, so a target is matched against
    // block-level paths alone.
    for (const auto& zone : zones)
        if (zone.monitoring == SensitiveZone::Monitoring::block) candidates.push_back(zone.path);
    zone_ = ProtectionSettingsFile::zone(event.target, candidates);
}

std::string_view BlockedAccessAllowance::sectionTitleKey(const ActivityEvent& event) {
    // Facts are optional; an event without them takes the general title, and so does a change that
    // was undone.
    if (event.facts && event.facts->outcome == ActivityFacts::Outcome::notUndone) return "Changement refusé, non défait";
    return "Accès bloqué";
}

// Tests run from the most specific outcome to the plain sentence, and the first match returns. For
// instance, an unanswered record whose reason is "app-closed" gets the words for that reason,
// because questionEnd() is tried before the unanswered outcome.
std::string BlockedAccessAllowance::refusalText() const {
    using Outcome = ActivityFacts::Outcome;
    using Operation = ActivityFacts::Operation;
    // A change the system could not stop beforehand happened, then was undone: the tool
    // did reach the file.
    if (facts_ && facts_->outcome == Outcome::undone) {
        // Removal is tested before renaming, so a record holding both operations is worded as a
        // removal.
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
    // Refused once done, and nothing could put it back.
    if (facts_ && facts_->outcome == Outcome::notUndone) {
        // Only removal has its own words here; a rename that could not be undone takes the general
        // sentence below.
        if (facts_->has(Operation::remove))
            return Localized::format("La suppression de ce fichier par %@ a été refusée mais n'a pas pu être défaite : "
                                     "il n'est pas remis en place. Le reste de son travail n'est pas touché.",
                                     {appName_});
        return Localized::format("Le changement de ce fichier par %@ a été refusé mais n'a pas pu être défait. Le reste de son travail"
                                 " n'est pas touché.",
                                 {appName_});
    }
    // No reason, or one that questionEnd() does not list, falls through to the tests below.
    if (facts_)
        if (auto end = EventDetailLogic::questionEnd(*facts_))
            return Localized::format("%@ a été empêché d'accéder à ce fichier : %@. Le reste de son travail n'est pas "
                                     "touché.",
                                     {appName_, *end});
    if (facts_ && facts_->outcome == Outcome::unanswered)
        return Localized::format("%@ a été empêché d'accéder à ce fichier : personne n'a répondu à temps à la demande "
                                 "d'accès. Le reste de son travail n'est pas touché.",
                                 {appName_});
    return Localized::format("%@ a été empêché d'accéder à ce fichier. Le reste de son travail n'est pas touché.",
                             {appName_});
}

std::string BlockedAccessAllowance::instructionText() const {
    // value_or avoids reading an empty zone_; the sentence then carries an empty name in its
    // place.
    return Localized::format("Si cet accès était voulu, autorisez %@ dans %@ ; il pourra réessayer aussitôt.",
                             {appName_, zone_.value_or("")});
}

std::string BlockedAccessAllowance::nothingToAllowText() {
    return Localized::string("La zone ou l'outil de cet accès n'est plus connu : rien à autoriser.");
}

std::string BlockedAccessAllowance::failureText(const std::string& reason) {
    return Localized::format("L'autorisation n'a pas pu être enregistrée : %@.", {reason});
}

ESGrantScope BlockedAccessAllowance::scope() const {
    // A record from before its operations were kept: the whole zone, as then.
    if (!facts_ || facts_->operations.empty()) return ESGrantScope::all;
    // Operations are gathered as a mask, so their order and repeats do not matter: create followed
    // by modify leaves just the write bit.
    ESOperations refused = 0;
    for (const auto operation : facts_->operations) {
        switch (operation) {
            case ActivityFacts::Operation::read: refused |= bit(ESOperation::read); break;
            case ActivityFacts::Operation::write:
            case ActivityFacts::Operation::create:
            case ActivityFacts::Operation::modify: refused |= bit(ESOperation::write); break;
            case ActivityFacts::Operation::remove: refused |= bit(ESOperation::remove); break;
            case ActivityFacts::Operation::rename: refused |= bit(ESOperation::rename); break;
        }
    }
    // The mask is not granted as it stands; lastingScopeOf() turns it into one of the grant
    // scopes.
    return lastingScopeOf(refused);
}

std::optional<std::string> BlockedAccessAllowance::allowForOneHour(const ProtectionSettingsFile& file,
                                                                   double now) const {
    // An empty result means nothing was attempted. A returned text can be the confirmation or the
    // failure, so its presence does not prove success.
    if (!canAllow()) return std::nullopt;
    // `now` must be in seconds since 1970, as shortTime() reads `until` on that scale: 1000000
    // gives 1003600.
    const double until = now + oneHour;
    if (auto saved = file.allow(*tool_, *zone_, until, now, scope()); !saved) return failureText(saved.error());
    return Localized::format("%@ peut accéder à %@ jusqu'à %@ (%@).", {appName_, *zone_, DetailDateText::shortTime(until),
                                                                      ProtectionSettingsFile::scopeText(scope())});
}

// `done` is called at once when there is nothing to allow, otherwise from the confirmation
// callback.
void BlockedAccessAllowance::allowForGood(const ProtectionSettingsFile& file, OwnerAuthenticator& authenticator,
                                          std::function<double()> now,
                                          std::function<void(std::optional<std::string>)> done) const {
    if (!canAllow()) {
        done(std::nullopt);
        return;
    }
    // The callback captures copies and not `this`, so it does not depend on this object still
    // existing when the owner answers. The scope is likewise fixed before the question.
    const std::string tool = *tool_, zone = *zone_, appName = appName_;
    const ESGrantScope granted = scope();
    ProtectionAsker::confirmOwner(
        tool, zone, authenticator,
        [file, tool, zone, appName, granted, now = std::move(now), done = std::move(done)](bool confirmed) {
            if (!confirmed) {
                done(std::nullopt);
                return;
            }
            // The clock is read here, after the confirmation, so time spent on the owner's prompt
            // is not lost. The empty end time is what makes the exception lasting.
            if (auto saved = file.allow(tool, zone, std::nullopt, now(), granted); !saved) {
                done(failureText(saved.error()));
                return;
            }
            done(Localized::format("%@ peut toujours accéder à %@ (%@). Réglages > Général pour le retirer.",
                                   {appName, zone, ProtectionSettingsFile::scopeText(granted)}));
        });
}

}  // namespace quorrin

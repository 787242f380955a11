/*
 * Turns the facts known about Protection into a single case, then the case into a label and a
 * caption in the user's language. The case is fixed in the constructor, so new facts need a new
 * object. The key functions return the French text that Localized looks up.
 */
#include "app/AppState/ProtectionHealth.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {
// The order of the tests is the rule: the first obstacle met is the one shown, and later facts are
// not looked at. With Protection chosen and saved but the service silent, the answer is
// serviceSilent even if there are also no zones. Protecting is reached only when every test has
// passed.
ProtectionHealth::Case decide(const ProtectionHealth::Facts& f) {
    using C = ProtectionHealth::Case;
    if (f.chosen) {
        if (!f.saved) return C::saveFailed;
        if (!f.serviceRunning) return C::serviceSilent;
        // Only a definite true passes, so an unknown link is shown as inactive rather than as
        // protection.
        if (f.linked != true) return C::extensionInactive;
        if (!f.reportsProtection) return C::serviceOutdated;
        // Tells "no answer yet" from "answered no", and must stay ahead of the next line, which
        // reads the value inside.
        if (!f.applied) return C::awaitingRules;
        if (!*f.applied) return C::notApplied;
        if (f.zones == 0) return C::noBlockedZone;
        return C::protecting;
    }
    // A failed save outranks a pending stop, since the stop was not even recorded.
    if (!f.saved) return C::stopSaveFailed;
    if (f.stopPending) return C::stopping;
    return C::observing;
}
}  // namespace

ProtectionHealth::ProtectionHealth(const Facts& facts) : case_(decide(facts)), asks_(facts.asks) {}

const char* ProtectionHealth::labelKey() const {
    switch (case_) {
        case Case::observing: return "Observation active";
        case Case::protecting: return "Protection active";
        case Case::awaitingRules: return "Protection en cours d'activation";
        case Case::noBlockedZone: return "Protection sans dossier";
        // These four share one label; their captions tell the user which obstacle it is.
        case Case::extensionInactive:
        case Case::notApplied:
        case Case::serviceSilent:
        case Case::serviceOutdated: return "Protection en attente";
        case Case::saveFailed: return "Protection non enregistrée";
        case Case::stopSaveFailed: return "Arrêt de la protection non enregistré";
        case Case::stopping: return "Arrêt de la protection en cours";
    }
    return "";
}

const char* ProtectionHealth::captionKey() const {
    switch (case_) {
        case Case::observing: return "Les événements sont observés. Aucun accès n'est bloqué.";
        case Case::protecting:
            // Asking or blocking outright changes only this caption; the case and its label stay
            // the same.
            return asks_ ? "Les outils IA doivent vous demander l'accès aux zones au niveau Bloquer."
                         : "Les outils IA sont bloqués dans les zones au niveau Bloquer.";
        case Case::awaitingRules: return "En attente de la confirmation des règles par le service système.";
        case Case::noBlockedZone: return "Aucun dossier au niveau Bloquer n'existe sur cet ordinateur : rien n'est bloqué.";
        case Case::extensionInactive:
            return "Le service système de Quorrin ne répond pas au service en arrière-plan : rien n'est bloqué. Ouvrez Réglages, onglet "
                   "Avancé, Identification des programmes.";
        case Case::notApplied:
            return "Le service système n'a pas pu appliquer le blocage : rien n'est bloqué pour l'instant.";
        case Case::serviceSilent: return "Le service ne répond pas : le blocage n'est pas confirmé.";
        case Case::saveFailed:
            return "Le réglage du mode Protection n'a pas pu être enregistré : rien n'est bloqué. Quorrin réessaie "
                   "toutes les 10 secondes.";
        case Case::serviceOutdated:
            return "Le service en arrière-plan doit être mis à jour pour confirmer la protection : relancez Quorrin.";
        case Case::stopSaveFailed:
            return "Le passage en mode Observation n'a pas pu être enregistré : le mode Protection peut encore "
                   "bloquer. Quorrin réessaie toutes les 10 secondes.";
        case Case::stopping:
            return "En attente de la confirmation du service système : le mode Protection peut encore bloquer quelques "
                   "secondes.";
    }
    // Reached only if the case holds a value outside the enumeration. The switch has no default,
    // so compilers can warn when a new case lacks a text.
    return "";
}

std::string ProtectionHealth::label() const { return Localized::string(labelKey()); }
std::string ProtectionHealth::caption() const { return Localized::string(captionKey()); }

}  // namespace quorrin

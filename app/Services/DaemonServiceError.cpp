/*
 * Gives each failure kind its localized sentence for the screens; the identifier of a missing item
 * is left out of the text.
 */
#include "app/Services/DaemonServiceError.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

std::string DaemonServiceError::description() const {
    switch (kind) {
        case Case::ruleNotFound: return Localized::string("Règle introuvable.");
        case Case::zoneNotFound: return Localized::string("Zone sensible introuvable.");
        case Case::alertNotFound: return Localized::string("Alerte introuvable.");
        case Case::notConnected: return Localized::string("Le service en arrière-plan n'est pas connecté.");
        case Case::timeout: return Localized::string("Le service en arrière-plan n'a pas répondu à temps.");
        case Case::busy: return Localized::string("Le service est occupé : la dernière lecture reste affichée.");
        case Case::invalidPayload: return Localized::string("Réponse du service en arrière-plan invalide.");
    }
    // Reached only if kind holds a value outside the enumeration. A new case needs its own
    // sentence above, or its description will be empty.
    return {};
}

}  // namespace quorrin

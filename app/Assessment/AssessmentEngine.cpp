/*
 * Turns assessment failures into text for the user through the current language's table. The free
 * `description` visits the variant, so both alternatives must offer a `description()`; for an
 * `AssessmentError` that leads to `errorDescription`.
 */
#include "app/Assessment/AssessmentEngine.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

std::string AssessmentError::errorDescription() const {
    switch (kind_) {
        // Only this kind and the next put the payload into their text; the others ignore it.
        case Kind::missingConfiguration: return Localized::format("Configuration manquante : %@.", {payload_});
        case Kind::llmUnreachable: return Localized::format("Impossible de joindre le modèle : %@", {payload_});
        case Kind::engineDisabled: return Localized::string("Le moteur est désactivé dans les réglages.");
        case Kind::llmTimeout: return Localized::string("Le modèle n'a pas répondu dans le délai imparti.");
        case Kind::llmInvalidResponse: return Localized::string("Réponse du modèle invalide ou non interprétable.");
        case Kind::excludedByPolicy:
            return Localized::string("Cet événement est exclu du moteur par votre politique de confidentialité.");
    }
    return {};
}

std::string CancellationError::description() const { return Localized::string("L'évaluation a été annulée."); }

std::string description(const AssessmentFailure& failure) {
    return std::visit([](const auto& f) { return f.description(); }, failure);
}

}  // namespace quorrin

/*
 * Turns each kind of exchange failure into its localized text; only a proxy error adds its
 * message, and the empty text is left for a value outside the enum.
 */
#include "app/Services/XPCClientError.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

std::string XPCClientError::description() const {
    switch (kind) {
        case Case::proxyError: return Localized::format("Le service en arrière-plan n'a pas pu être joint : %@", {message});
        case Case::noReply: return Localized::string("Pas de réponse du service en arrière-plan.");
        case Case::timeout: return Localized::string("Le service en arrière-plan ne répond pas (délai dépassé).");
    }
    return {};
}

}  // namespace quorrin

#include "app/Services/XPCClientError.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

std::string XPCClientError::description() const {
    switch (kind) {
        case Case::proxyError: return Localized::format("Erreur de proxy XPC : %@", {message});
        case Case::noReply: return Localized::string("Pas de réponse du daemon.");
        case Case::timeout: return Localized::string("Le daemon ne répond pas (délai dépassé).");
    }
    return {};
}

}  // namespace quorrin

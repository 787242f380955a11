#include "platform/ownerauth/OwnerAuthentication.hpp"

#include "platform/core/Log.hpp"

namespace quorrin {

void UnavailableOwnerAuthenticator::evaluate(const std::string& reason, Reply reply) {
    static const Logger logger("fr.quorrin.app", "ownerauth");
    logger.notice("[ownerauth] authentification indisponible sur ce système ({})", {priv(reason)});
    reply(false);
}

OwnerAuthenticator& OwnerAuthenticator::live() {
    static UnavailableOwnerAuthenticator authenticator;
    return authenticator;
}

}  // namespace quorrin

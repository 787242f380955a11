#include "platform/sysext/SystemExtensions.hpp"

#include <atomic>

namespace quorrin {

namespace {
std::uint64_t nextIdentity() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}
}  // namespace

SystemExtensionRequest::SystemExtensionRequest(SystemExtensionRequestKind kind, std::string identifier)
    : kind_(kind), identifier_(std::move(identifier)), identity_(nextIdentity()) {}

void UnsupportedSystemExtensionManager::submit(std::shared_ptr<SystemExtensionRequest> request) {
    queue_([request] {
        auto delegate = request->delegate.lock();
        if (!delegate) return;
        switch (request->kind()) {
            case SystemExtensionRequestKind::activation:
                delegate->didFail(*request,
                                  {"fr.quorrin.platform.sysext", 1,
                                   "Ce système n'active pas d'extension système : lancez le programme Endpoint "
                                   "Security en root (run.sh)."});
                break;
            case SystemExtensionRequestKind::deactivation:
                delegate->didFail(*request, {kSystemExtensionErrorDomain, SystemExtensionErrorCode::extensionNotFound,
                                             "Aucune extension système installée."});
                break;
            case SystemExtensionRequestKind::properties: delegate->foundProperties(*request, {}); break;
        }
    });
}

}  // namespace quorrin

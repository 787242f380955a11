#include "platform/ownerauth/OwnerAuthentication.hpp"

#include <string.h>

#include <atomic>
#include <memory>

#include "platform/core/Log.hpp"
#include "platform/ownerauth/PamCheck.hpp"

namespace quorrin {

void UnavailableOwnerAuthenticator::evaluate(const std::string& reason, Reply reply) {
    static const Logger logger("fr.quorrin.app", "ownerauth");
    logger.notice("[ownerauth] authentification indisponible sur ce système ({})", {priv(reason)});
    reply(false);
}

namespace {

std::atomic<OwnerAuthenticator*>& installed() {
    static std::atomic<OwnerAuthenticator*> current{nullptr};
    return current;
}

// What live() hands out: the installed backend at the time of each request.
class ForwardingOwnerAuthenticator final : public OwnerAuthenticator {
public:
    void evaluate(const std::string& reason, Reply reply) override {
        if (OwnerAuthenticator* target = installed().load()) {
            target->evaluate(reason, std::move(reply));
            return;
        }
        unavailable_.evaluate(reason, std::move(reply));
    }

private:
    UnavailableOwnerAuthenticator unavailable_;
};

}  // namespace

OwnerAuthenticator& OwnerAuthenticator::live() {
    static ForwardingOwnerAuthenticator authenticator;
    return authenticator;
}

void OwnerAuthenticator::installLive(OwnerAuthenticator* authenticator) { installed().store(authenticator); }

struct PasswordOwnerAuthenticator::Request {
    std::string reason;
    Reply reply;
    int attempts = 0;
    std::optional<std::string> problem;
};

PasswordOwnerAuthenticator::PasswordOwnerAuthenticator(Ask ask, Check check, Post toMain, Post background)
    : ask_(std::move(ask)), check_(std::move(check)), toMain_(std::move(toMain)), background_(std::move(background)) {}

void PasswordOwnerAuthenticator::evaluate(const std::string& reason, Reply reply) {
    auto request = std::make_shared<Request>();
    request->reason = reason;
    request->reply = std::move(reply);
    attempt(std::move(request));
}

void PasswordOwnerAuthenticator::attempt(std::shared_ptr<Request> request) {
    static const Logger logger("fr.quorrin.app", "ownerauth");
    ++request->attempts;
    Prompt prompt{request->reason, request->problem, request->attempts};
    ask_(prompt, [this, request](std::optional<std::string> password) {
        if (!password) {
            logger.notice("[ownerauth] authentification annulée");
            request->reply(false);
            return;
        }
        background_([this, request, password = std::move(*password)]() mutable {
            const CheckResult result = check_(password);
            ::explicit_bzero(password.data(), password.size());
            toMain_([this, request, result] {
                switch (result) {
                    case CheckResult::success:
                        logger.notice("[ownerauth] propriétaire authentifié");
                        request->reply(true);
                        return;
                    case CheckResult::wrongPassword:
                        logger.notice("[ownerauth] mot de passe refusé (essai {})", {pub(request->attempts)});
                        if (request->attempts >= maxAttempts) {
                            request->reply(false);
                            return;
                        }
                        request->problem = wrongPasswordText;
                        attempt(request);
                        return;
                    case CheckResult::lockedOut:
                        logger.error("[ownerauth] compte verrouillé par PAM");
                        request->reply(false);
                        return;
                    case CheckResult::unavailable:
                        logger.error("[ownerauth] vérification PAM indisponible");
                        request->reply(false);
                        return;
                }
            });
        });
    });
}

PasswordOwnerAuthenticator::Check PasswordOwnerAuthenticator::pamCheck() {
    return [](const std::string& password) {
        switch (PamCheck::check(PamCheck::currentUser(), password)) {
            case PamCheck::Result::success: return CheckResult::success;
            case PamCheck::Result::wrongPassword: return CheckResult::wrongPassword;
            case PamCheck::Result::lockedOut: return CheckResult::lockedOut;
            case PamCheck::Result::unavailable: return CheckResult::unavailable;
        }
        return CheckResult::unavailable;
    };
}

}  // namespace quorrin

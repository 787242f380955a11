/*
 * Asks the device owner to authenticate and replies yes or no. live() returns a forwarder that
 * picks the installed backend at each request, or a refusing one when none is set. The password
 * backend goes from dialog to background check to a result on the main thread, with one shared
 * Request carrying the state. Its `ended` flag settles races: the first of answer, check result or
 * withdrawal to finish runs the reply. Request has no lock, so dialog answers and withdrawals must
 * arrive on the main thread.
 */
#include "platform/ownerauth/OwnerAuthentication.hpp"

#include <string.h>

#include <atomic>
#include <memory>

#include "platform/core/Log.hpp"
#include "platform/ownerauth/PamCheck.hpp"

namespace quorrin {

// The reply runs before this returns, so the request has already ended and the withdrawal handed
// back does nothing.
OwnerAuthenticator::Withdraw UnavailableOwnerAuthenticator::evaluate(const std::string& reason, Reply reply) {
    static const Logger logger("fr.quorrin.app", "ownerauth");
    logger.notice("[ownerauth] authentification indisponible sur ce système ({})", {priv(reason)});
    reply(false);
    return [](const std::string&) {};
}

namespace {

// A function-local static is ready at the first call, even one made while other globals are being
// initialised. The atomic lets one thread swap the backend while another loads it.
std::atomic<OwnerAuthenticator*>& installed() {
    static std::atomic<OwnerAuthenticator*> current{nullptr};
    return current;
}

// What live() hands out: the installed backend at the time of each request.
class ForwardingOwnerAuthenticator final : public OwnerAuthenticator {
public:
    Withdraw evaluate(const std::string& reason, Reply reply) override {
        // Loaded once, so the pointer tested is the pointer used. A request under way stays with
        // the backend that took it, even if another is installed meanwhile.
        if (OwnerAuthenticator* target = installed().load()) return target->evaluate(reason, std::move(reply));
        return unavailable_.evaluate(reason, std::move(reply));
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

// State of one evaluate() call across its attempts. The closures for the dialog's answer and the
// check share ownership; the withdrawal holds a weak reference.
struct PasswordOwnerAuthenticator::Request {
    std::string reason;
    Reply reply;
    int attempts = 0;
    std::optional<std::string> problem;
    // Set once the reply has run: later answers and check results are dropped.
    bool ended = false;
    // Closes the dialog of the current attempt (none while the password is being checked).
    std::function<void()> closeDialog;
};

PasswordOwnerAuthenticator::PasswordOwnerAuthenticator(Ask ask, Check check, Post toMain, Post background, Tell tell)
    : ask_(std::move(ask)),
      check_(std::move(check)),
      toMain_(std::move(toMain)),
      background_(std::move(background)),
      tell_(std::move(tell)) {}

void PasswordOwnerAuthenticator::finish(Request& request, bool ok) {
    if (request.ended) return;
    // Set before the reply runs, so a reply that calls the withdrawal finds the request ended. The
    // dialog closer is dropped without being called; whoever needs the dialog shut must do that
    // first.
    request.ended = true;
    request.closeDialog = nullptr;
    auto reply = std::move(request.reply);
    if (reply) reply(ok);
}

OwnerAuthenticator::Withdraw PasswordOwnerAuthenticator::evaluate(const std::string& reason, Reply reply) {
    auto request = std::make_shared<Request>();
    request->reason = reason;
    request->reply = std::move(reply);
    attempt(request);
    // `this` is captured bare, here and in attempt(), so the authenticator must outlive its
    // requests.
    return [this, weak = std::weak_ptr<Request>(request)](const std::string& why) {
        static const Logger logger("fr.quorrin.app", "ownerauth");
        auto request = weak.lock();
        if (!request || request->ended) return;
        logger.notice("[ownerauth] demande retirée avant la réponse du propriétaire");
        // The dialog closes, then the user is told why, then the reply runs. If closing makes the
        // dialog answer with nothing, that answer ends the request and the finish below has no
        // effect.
        if (auto close = std::move(request->closeDialog)) close();
        if (!why.empty() && tell_) tell_(why);
        finish(*request, false);
    };
}

void PasswordOwnerAuthenticator::attempt(std::shared_ptr<Request> request) {
    static const Logger logger("fr.quorrin.app", "ownerauth");
    ++request->attempts;
    Prompt prompt{request->reason, request->problem, request->attempts};
    // `ask_` may call back before it returns. This flag then keeps its closer from being stored
    // for a dialog already answered, or over the closer of a later attempt started inside that
    // call.
    auto answered = std::make_shared<bool>(false);
    auto close = ask_(prompt, [this, request, answered](std::optional<std::string> password) {
        *answered = true;
        if (request->ended) return;
        request->closeDialog = nullptr;
        if (!password) {
            logger.notice("[ownerauth] authentification annulée");
            finish(*request, false);
            return;
        }
        // Off the main thread the request is passed along but not read. The password is wiped as
        // soon as the check returns.
        background_([this, request, password = std::move(*password)]() mutable {
            const CheckResult result = check_(password);
            ::explicit_bzero(password.data(), password.size());
            toMain_([this, request, result] {
                if (request->ended) return;
                switch (result) {
                    case CheckResult::success:
                        logger.notice("[ownerauth] propriétaire authentifié");
                        finish(*request, true);
                        return;
                    case CheckResult::wrongPassword:
                        logger.notice("[ownerauth] mot de passe refusé (essai {})", {pub(request->attempts)});
                        // With maxAttempts at 3, the first two wrong passwords ask again with the
                        // problem text; the third gives 3 >= 3 and replies false.
                        if (request->attempts >= maxAttempts) {
                            finish(*request, false);
                            return;
                        }
                        request->problem = wrongPasswordText;
                        attempt(request);
                        return;
                    case CheckResult::lockedOut:
                        logger.error("[ownerauth] compte verrouillé par PAM");
                        finish(*request, false);
                        return;
                    case CheckResult::unavailable:
                        logger.error("[ownerauth] vérification PAM indisponible");
                        finish(*request, false);
                        return;
                }
            });
        });
    });
    // A dialog answered before `ask_` returned has nothing left to close.
    if (!*answered && !request->ended) request->closeDialog = std::move(close);
}

// The user is looked up at each check, on whichever thread runs it.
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

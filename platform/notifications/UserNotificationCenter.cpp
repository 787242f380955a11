/*
 * Keeps the delegate pointer for notification centres and supplies two backends. The in-memory one
 * answers permission requests from its public settings, stores the requests it accepts and plays a
 * click back to the delegate; the logging one refuses, and is what current() returns. Completions
 * run before the call returns and outside the locks. The delegate and the stored requests have
 * separate mutexes.
 */
#include "platform/notifications/UserNotificationCenter.hpp"

#include <algorithm>

#include "platform/core/Log.hpp"

namespace quorrin::notifications {

// The lock covers the pointer, not the object behind it: delegate() hands out a raw pointer that
// is used after the lock is gone.
void UserNotificationCenter::setDelegate(Delegate* delegate) {
    std::lock_guard guard(lock_);
    delegate_ = delegate;
}

Delegate* UserNotificationCenter::delegate() const {
    std::lock_guard guard(lock_);
    return delegate_;
}

// Built on the first call and shared from then on, so a delegate set through one caller's pointer
// is seen by the others.
std::shared_ptr<UserNotificationCenter> UserNotificationCenter::current() {
    static const std::shared_ptr<UserNotificationCenter> center = std::make_shared<LoggingUserNotificationCenter>();
    return center;
}

void InMemoryUserNotificationCenter::requestAuthorization(AuthorizationOptions options,
                                                          std::function<void(bool, std::optional<std::string>)> done) {
    {
        // The options are recorded even when the answer will be an error. The lock ends with this
        // block, so `done` may call authorizationRequests() without deadlocking on the
        // non-recursive mutex.
        std::lock_guard guard(requestsLock_);
        authorizationRequests_.push_back(options);
    }
    if (authorizationError) {
        done(false, authorizationError);
        return;
    }
    // An actual answer changes the status; the error path above leaves it as it was.
    status = grant ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
    done(grant, std::nullopt);
}

void InMemoryUserNotificationCenter::getAuthorizationStatus(std::function<void(AuthorizationStatus)> done) {
    done(status);
}

void InMemoryUserNotificationCenter::add(const Request& request, ErrorCompletion done) {
    // A refused request is not stored, so delivered() lists accepted ones. Identifiers are not
    // compared: adding the same one twice keeps both.
    if (addError) {
        if (done) done(addError);
        return;
    }
    {
        std::lock_guard guard(requestsLock_);
        delivered_.push_back(request);
    }
    if (done) done(std::nullopt);
}

// add() delivers at once, so there is nothing pending to remove.
void InMemoryUserNotificationCenter::removePending(const std::vector<std::string>&) {}

void InMemoryUserNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers) {
    std::lock_guard guard(requestsLock_);
    std::erase_if(delivered_, [&](const Request& r) {
        return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
    });
}

std::vector<Request> InMemoryUserNotificationCenter::delivered() const {
    std::lock_guard guard(requestsLock_);
    return delivered_;
}

std::vector<AuthorizationOptions> InMemoryUserNotificationCenter::authorizationRequests() const {
    std::lock_guard guard(requestsLock_);
    return authorizationRequests_;
}

bool InMemoryUserNotificationCenter::respond(const std::string& identifier, const std::string& actionIdentifier) {
    std::optional<Request> found;
    {
        std::lock_guard guard(requestsLock_);
        // The loop has no break, so with a repeated identifier the latest request wins. It is
        // copied out so that the delegate runs without the lock and may itself call
        // removeDelivered().
        for (const auto& r : delivered_)
            if (r.identifier == identifier) found = r;
    }
    Delegate* target = delegate();
    if (!found || !target) return false;
    target->didReceive(Response{actionIdentifier, *found}, [] {});
    return true;
}

namespace {
const Logger& backendLog() {
    static const Logger logger("fr.quorrin.app", "notifications.backend");
    return logger;
}
}  // namespace

namespace {
constexpr const char* kNoService = "Aucun service de notifications n'est disponible.";
}

void LoggingUserNotificationCenter::requestAuthorization(AuthorizationOptions,
                                                         std::function<void(bool, std::optional<std::string>)> done) {
    done(false, std::string(kNoService));
}

void LoggingUserNotificationCenter::getAuthorizationStatus(std::function<void(AuthorizationStatus)> done) {
    done(AuthorizationStatus::denied);
}

void LoggingUserNotificationCenter::add(const Request& request, ErrorCompletion done) {
    // Titles and bodies name files and apps: kept out of the log's public text.
    backendLog().info("[notifications] notification {} non affichée : {} — {}",
                      {pub(request.identifier), priv(request.content.title), priv(request.content.body)});
    // `done` may be empty here, unlike in the permission calls, which invoke it unchecked.
    if (done) done(std::string(kNoService));
}

void LoggingUserNotificationCenter::removePending(const std::vector<std::string>&) {}

void LoggingUserNotificationCenter::removeDelivered(const std::vector<std::string>&) {}

}  // namespace quorrin::notifications

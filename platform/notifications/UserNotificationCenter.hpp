#pragma once
// Stand-in for the system's user-notification centre: asking the user for permission,
// reading the permission state, handing notification requests over for delivery, removing
// them, and telling a delegate how to present a notification while the app is in front and
// which notification the user clicked.
//
// Completions may run on any thread (the backends here call them before returning). The
// in-memory backend records requests and lets tests answer permission requests and click
// notifications; the logging backend stands for a system without a notification service:
// it refuses permission and every request (each one is logged). The desktop's own service
// is reached by the app (DBusNotificationCenter, over the session D-Bus).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorrin::notifications {

enum class AuthorizationStatus { notDetermined, denied, authorized, provisional };

// How strongly a notification interrupts: passive ones arrive without lighting the screen.
enum class InterruptionLevel { passive, active };

struct AuthorizationOptions {
    bool alert = false;
    bool sound = false;
    bool badge = false;
    bool operator==(const AuthorizationOptions&) const = default;
};

struct Content {
    std::string title;
    std::string subtitle;
    std::string body;
    bool defaultSound = false;  // the system's default sound, or none
    InterruptionLevel interruptionLevel = InterruptionLevel::active;
    std::map<std::string, std::string> userInfo;
    bool operator==(const Content&) const = default;
};

// Delivered at once: no trigger.
struct Request {
    std::string identifier;
    Content content;
    bool operator==(const Request&) const = default;
};

struct PresentationOptions {
    bool banner = false;
    bool list = false;
    bool sound = false;
    bool operator==(const PresentationOptions&) const = default;
};

// The user clicked the notification itself.
inline constexpr const char* kDefaultActionIdentifier = "com.apple.UNNotificationDefaultActionIdentifier";
// The user dismissed the notification.
inline constexpr const char* kDismissActionIdentifier = "com.apple.UNNotificationDismissActionIdentifier";

struct Response {
    std::string actionIdentifier;
    Request request;
};

class Delegate {
public:
    virtual ~Delegate() = default;
    // How to show a notification that arrives while the app is in front.
    virtual PresentationOptions willPresent(const Request& request) = 0;
    // The user acted on a notification; `done` must be called once handled.
    virtual void didReceive(const Response& response, std::function<void()> done) = 0;
};

// An error is a description; none is success.
using ErrorCompletion = std::function<void(std::optional<std::string> error)>;

class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    // `done(granted, error)`.
    virtual void requestAuthorization(AuthorizationOptions options,
                                      std::function<void(bool granted, std::optional<std::string> error)> done) = 0;
    virtual void getAuthorizationStatus(std::function<void(AuthorizationStatus)> done) = 0;
    virtual void add(const Request& request, ErrorCompletion done) = 0;
    virtual void removePending(const std::vector<std::string>& identifiers) = 0;
    virtual void removeDelivered(const std::vector<std::string>& identifiers) = 0;

    // Not owned; the delegate must outlive the centre's use of it.
    void setDelegate(Delegate* delegate);
    Delegate* delegate() const;

    // A centre without a notification service (the logging backend).
    static std::shared_ptr<UserNotificationCenter> current();

private:
    mutable std::mutex lock_;
    Delegate* delegate_ = nullptr;
};

// For tests: answers as told, keeps every request, and clicks on demand.
class InMemoryUserNotificationCenter : public UserNotificationCenter {
public:
    // What the next permission requests answer: granted, or an error.
    bool grant = true;
    std::optional<std::string> authorizationError;
    AuthorizationStatus status = AuthorizationStatus::notDetermined;
    // Refuses every request added with this error.
    std::optional<std::string> addError;

    void requestAuthorization(AuthorizationOptions options,
                              std::function<void(bool, std::optional<std::string>)> done) override;
    void getAuthorizationStatus(std::function<void(AuthorizationStatus)> done) override;
    void add(const Request& request, ErrorCompletion done) override;
    void removePending(const std::vector<std::string>& identifiers) override;
    void removeDelivered(const std::vector<std::string>& identifiers) override;

    std::vector<Request> delivered() const;
    std::vector<AuthorizationOptions> authorizationRequests() const;
    // Passes a response for the delivered request with this identifier to the delegate;
    // false when there is no such request or no delegate.
    bool respond(const std::string& identifier, const std::string& actionIdentifier = kDefaultActionIdentifier);

private:
    mutable std::mutex requestsLock_;
    std::vector<Request> delivered_;
    std::vector<AuthorizationOptions> authorizationRequests_;
};

// No notification service: permission and requests are refused; requests are logged.
class LoggingUserNotificationCenter : public UserNotificationCenter {
public:
    void requestAuthorization(AuthorizationOptions options,
                              std::function<void(bool, std::optional<std::string>)> done) override;
    void getAuthorizationStatus(std::function<void(AuthorizationStatus)> done) override;
    void add(const Request& request, ErrorCompletion done) override;
    void removePending(const std::vector<std::string>& identifiers) override;
    void removeDelivered(const std::vector<std::string>& identifiers) override;
};

}  // namespace quorrin::notifications

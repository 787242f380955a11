#pragma once
// The user-notification centre of a Linux desktop: the freedesktop Notifications service
// (org.freedesktop.Notifications) on the session D-Bus. Permission is the service's
// presence: it is granted when the service answers and refused, with the reason, when
// there is none; until the app asks, it is not determined. A notification carries a "default" action when the service supports
// actions, so that a click comes back as ActionInvoked and reaches the delegate as a click
// on the notification itself. Bodies are escaped where the service reads markup. Main
// thread only; the service's answers arrive there.
#include <QDBusConnection>
#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/notifications/UserNotificationCenter.hpp"

namespace quorrin {

class DBusNotificationCenter final : public QObject, public notifications::UserNotificationCenter {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";

    explicit DBusNotificationCenter(QDBusConnection connection, QObject* parent = nullptr);
    // On the session bus; made at first use (the Qt application must exist).
    static std::shared_ptr<DBusNotificationCenter> shared();

    void requestAuthorization(notifications::AuthorizationOptions options,
                              std::function<void(bool, std::optional<std::string>)> done) override;
    void getAuthorizationStatus(std::function<void(notifications::AuthorizationStatus)> done) override;
    void add(const notifications::Request& request, notifications::ErrorCompletion done) override;
    void removePending(const std::vector<std::string>& identifiers) override;
    void removeDelivered(const std::vector<std::string>& identifiers) override;

    // Text safe to show where the service reads markup: "&", "<" and ">" escaped.
    static std::string escapedMarkup(const std::string& text);

private slots:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection connection_;
    // The service's capabilities, once read.
    std::optional<std::set<std::string>> capabilities_;
    std::map<uint, notifications::Request> delivered_;
    // Whether the app asked for permission: until then the status is not determined.
    bool asked_ = false;

    void readCapabilities(std::function<void(std::optional<std::string> error)> done);
    void askCapabilities(std::function<void(std::optional<std::string> error)> done);
    void notify(const notifications::Request& request, notifications::ErrorCompletion done);
};

}  // namespace quorrin

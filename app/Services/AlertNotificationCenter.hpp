#pragma once
// Turns the app's critical alerts into user notifications and brings the user to an alert
// when its notification is clicked. After every refresh it decides which alerts deserve a
// notification under the user's settings (master switch, level of the critical severity,
// quiet hours), sends at most five at a time, and keeps a cursor in the user defaults
// ("alerts.lastNotifiedTimestamp") so that no alert is notified twice, across launches.
// Used on the main thread; the system's callbacks move there before touching state.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SettingsModels.hpp"
#include "app/Services/NotificationClickRouter.hpp"
#include "platform/core/Log.hpp"
#include "platform/notifications/UserNotificationCenter.hpp"

namespace quorrin {

class UserDefaults;

class AlertNotificationCenter : public notifications::Delegate {
public:
    static constexpr const char* kCursorKey = "alerts.lastNotifiedTimestamp";
    static constexpr std::size_t kMaxPerDispatch = 5;

    struct Environment {
        std::shared_ptr<notifications::UserNotificationCenter> center;
        UserDefaults* defaults = nullptr;                   // where the cursor is kept
        std::function<double()> now;                        // seconds since 1970
        std::function<std::optional<int>(double)> hourOf;   // hour of the day in the user's calendar
        std::function<void(std::function<void()>)> onMain;  // runs a task on the main thread
        static Environment live();
    };

    explicit AlertNotificationCenter(Environment environment);
    ~AlertNotificationCenter() override;
    AlertNotificationCenter(const AlertNotificationCenter&) = delete;
    AlertNotificationCenter& operator=(const AlertNotificationCenter&) = delete;
    static AlertNotificationCenter& shared();

    // Asks for permission (alert, sound, badge); `done` receives the granted flag.
    void requestPermission(std::function<void(bool)> done = {});
    // The system's permission state, unchanged; does not touch `authorised()`.
    void currentStatus(std::function<void(notifications::AuthorizationStatus)> done);
    // The whole notification decision for the current alerts.
    void dispatch(const std::vector<SecurityAlert>& alerts, const AppSettings& settings, double now);
    // One immediate informational notification "notice-<id>", when authorised.
    void notice(const std::string& id, const std::string& title, const std::string& body);

    // Installs (or removes, with an empty function) what opens a clicked alert.
    void setOpenAlertHandler(NotificationClickRouter::Handler handler);
    void handleClick(const UUID& alertID);
    // The "alertId" entry of a notification's user information, when it is a UUID.
    static std::optional<UUID> alertID(const std::map<std::string, std::string>& userInfo);

    bool authorised() const { return authorised_; }
    double lastNotifiedTimestamp() const { return lastNotifiedTimestamp_; }
    // Told when `authorised()` or `lastNotifiedTimestamp()` changes.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    notifications::PresentationOptions willPresent(const notifications::Request& request) override;
    void didReceive(const notifications::Response& response, std::function<void()> done) override;

private:
    Environment env_;
    Logger logger_{"fr.quorrin.app", "notifications"};
    double lastNotifiedTimestamp_ = 0;
    bool authorised_ = false;
    NotificationClickRouter clicks_;
    std::function<void()> observer_;

    void setAuthorised(bool value);
    void advanceCursor(const std::vector<const SecurityAlert*>& alerts);
    void send(const SecurityAlert& alert, NotificationLevel level);
    void addRequest(const notifications::Request& request);
};

}  // namespace quorrin

#pragma once
// The "Notifications" page: system notifications on or off, and how a critical alert is
// notified. Bound to the settings record of the app state; where the desktop refuses
// notifications the switch shows them off and says why.
#include <QWidget>

#include <functional>

#include "platform/notifications/UserNotificationCenter.hpp"

class QCheckBox;
class QComboBox;

namespace quorrin {

class AppState;

class SettingsRow;

class NotificationsSettingsView : public QWidget {
    Q_OBJECT
public:
    // The desktop's answer on notifications, delivered on the main thread.
    using StatusQuery = std::function<void(std::function<void(notifications::AuthorizationStatus)>)>;

    // Without a query the switch shows the setting alone.
    explicit NotificationsSettingsView(AppState& state, QWidget* parent = nullptr);
    NotificationsSettingsView(AppState& state, StatusQuery status, QWidget* parent = nullptr);
    QCheckBox* enabledSwitch() const { return enabled_; }
    QComboBox* criticalMenu() const { return critical_; }
    SettingsRow* enabledRow() const { return enabledRow_; }

    // The app's notification centre.
    static StatusQuery liveStatus();

private:
    void refresh();
    AppState& state_;
    QCheckBox* enabled_;
    QComboBox* critical_;
    SettingsRow* enabledRow_;
    // The desktop refused notifications: the switch shows off and cannot be turned on.
    bool refused_ = false;
};

}  // namespace quorrin

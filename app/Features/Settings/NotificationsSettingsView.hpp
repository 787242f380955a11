#pragma once
// The "Notifications" page: system notifications on or off, and how a critical alert is
// notified. Bound to the settings record of the app state.
#include <QWidget>

class QCheckBox;
class QComboBox;

namespace quorrin {

class AppState;

class NotificationsSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit NotificationsSettingsView(AppState& state, QWidget* parent = nullptr);
    QCheckBox* enabledSwitch() const { return enabled_; }
    QComboBox* criticalMenu() const { return critical_; }

private:
    void refresh();
    AppState& state_;
    QCheckBox* enabled_;
    QComboBox* critical_;
};

}  // namespace quorrin

#pragma once
// The "Exclusions" page: the daily quiet hours during which no alert is notified.
#include <QWidget>

class QCheckBox;
class QComboBox;

namespace quorrin {

class AppState;

class ExclusionsSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ExclusionsSettingsView(AppState& state, QWidget* parent = nullptr);
    QCheckBox* enabledSwitch() const { return enabled_; }
    QComboBox* startMenu() const { return start_; }
    QComboBox* endMenu() const { return end_; }

private:
    void refresh();
    AppState& state_;
    QCheckBox* enabled_;
    QComboBox* start_;
    QComboBox* end_;
};

}  // namespace quorrin

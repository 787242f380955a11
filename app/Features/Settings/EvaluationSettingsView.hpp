/*
 * Declares a widget that reads and writes the settings held by AppState and keeps no copy of them.
 * The constructor creates every control, so the accessors return usable pointers from then on.
 * refresh() is the one path from the state to the controls, and the section builders run once,
 * before its first call.
 */
#pragma once
// The "Évaluation" page: the always-on heuristic engine, the announcement of the coming
// language-model engines, and their stored settings shown greyed out.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace quorrin {

class AppState;
class DSLabel;
class SettingsRow;

class EvaluationSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit EvaluationSettingsView(AppState& state, QWidget* parent = nullptr);

    // The column of the language-model groups, disabled at all times.
    QWidget* engineColumn() const { return engines_; }
    // The accessors lend the live controls and the caller must not delete them. Changing a switch
    // or a stepper through them writes to the settings, even while the column is disabled; setting
    // a menu's index does not.
    QCheckBox* localSwitch() const { return localEnabled_; }
    QComboBox* localProviderMenu() const { return localProvider_; }
    SettingsRow* localProviderRow() const { return localProviderRow_; }
    QComboBox* modelMenu() const { return model_; }
    QComboBox* latencyMenu() const { return latency_; }
    QCheckBox* remoteSwitch() const { return remoteEnabled_; }
    QComboBox* remoteProviderMenu() const { return remoteProvider_; }
    SettingsRow* remoteProviderRow() const { return remoteProviderRow_; }
    QCheckBox* anonymizePathsSwitch() const { return anonymizePaths_; }
    QCheckBox* anonymizeDomainsSwitch() const { return anonymizeDomains_; }
    QSpinBox* localStepper() const { return localStepper_; }
    QSpinBox* remoteStepper() const { return remoteStepper_; }
    DSLabel* localScoreText() const { return localScore_; }
    DSLabel* remoteScoreText() const { return remoteScore_; }

private:
    // Needs the three section builders to have run, since it uses their controls without null
    // checks.
    void refresh();
    QWidget* localSection();
    QWidget* remoteSection();
    QWidget* escalationSection();

    // Held by reference, so it must outlive the view.
    AppState& state_;
    QWidget* engines_ = nullptr;
    QCheckBox* localEnabled_ = nullptr;
    QComboBox* localProvider_ = nullptr;
    SettingsRow* localProviderRow_ = nullptr;
    QComboBox* model_ = nullptr;
    QComboBox* latency_ = nullptr;
    QPushButton* test_ = nullptr;
    QCheckBox* remoteEnabled_ = nullptr;
    QComboBox* remoteProvider_ = nullptr;
    SettingsRow* remoteProviderRow_ = nullptr;
    QPushButton* apiKey_ = nullptr;
    QCheckBox* anonymizePaths_ = nullptr;
    QCheckBox* anonymizeDomains_ = nullptr;
    QPushButton* preview_ = nullptr;
    QSpinBox* localStepper_ = nullptr;
    QSpinBox* remoteStepper_ = nullptr;
    DSLabel* localScore_ = nullptr;
    DSLabel* remoteScore_ = nullptr;
};

}  // namespace quorrin

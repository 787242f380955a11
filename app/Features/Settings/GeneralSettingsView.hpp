#pragma once
// The "Général" page: login item, menu-bar icon, appearance and language (with the offer to
// relaunch), software updates, and the Protection group (mode, ask or refuse, lasting
// permissions of tools, kept in step with the Protection settings file).
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/Services/ProtectionSettingsFile.hpp"

class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace quorrin {

class AppState;
class AppUpdater;
class DSLabel;
class SegmentedPicker;
class ServiceManager;
class SettingsRow;
class UserDefaults;
class WidgetSlot;

struct GeneralSettingsDependencies {
    ServiceManager* services = nullptr;               // the login item
    AppUpdater* updater = nullptr;                    // none: updates not configured
    const ProtectionSettingsFile* protectionFile = nullptr;
    UserDefaults* defaults = nullptr;                 // "AppleLanguages"
    // The relaunch alert; calls back with true for "Relancer maintenant".
    std::function<void(QWidget* anchor, std::function<void(bool)>)> askRestart;
    std::function<void()> relaunch;
    std::function<double()> now;
    // Whether the desktop has a tray (status notifier area) for the icon; unset: it has.
    std::function<bool()> trayAvailable;
    // The app's updater when the entry point registered one.
    static AppUpdater*& sharedUpdater();
    static GeneralSettingsDependencies live();
};

class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsView(AppState& state, QWidget* parent = nullptr);
    GeneralSettingsView(AppState& state, GeneralSettingsDependencies dependencies, QWidget* parent = nullptr);
    ~GeneralSettingsView() override;

    QCheckBox* launchSwitch() const { return launch_; }
    QCheckBox* menuBarSwitch() const { return menuBar_; }
    SettingsRow* menuBarRow() const { return menuBarRow_; }
    QComboBox* appearanceMenu() const { return appearance_; }
    QComboBox* languageMenu() const { return language_; }
    bool showRestartAlert() const { return showRestartAlert_; }
    // The update group's rows (one without configuration, three with).
    std::vector<SettingsRow*> updateRows() const { return updateRows_; }
    QPushButton* checkUpdatesButton() const { return checkUpdates_; }
    QCheckBox* automaticUpdatesSwitch() const { return automaticUpdates_; }
    WidgetSlot* lastCheck() const { return lastCheck_; }

    // Protection group.
    SegmentedPicker* modePicker() const { return modePicker_; }
    SegmentedPicker* askPicker() const { return askPicker_; }
    SettingsRow* modeRow() const { return modeRow_; }
    SettingsRow* askRow() const { return askRow_; }
    SettingsRow* permissionsRow() const { return permissionsRow_; }
    const std::vector<ProtectionSettingsFile::Exception>& exceptions() const { return exceptions_; }
    bool askMode() const { return askMode_; }
    // The last change of the Protection group that could not be written, shown under it.
    const std::optional<std::string>& protectionSaveError() const { return protectionSaveError_; }
    SettingsRow* protectionErrorRow() const { return protectionErrorRow_; }
    std::vector<SettingsRow*> exceptionRows() const;
    void reloadProtectionSettings();

private:
    QWidget* updateGroup();
    QWidget* protectionGroup();
    void refresh();
    void refreshUpdates();
    void rebuildExceptionRows();
    void languageChanged();

    AppState& state_;
    GeneralSettingsDependencies deps_;
    bool showRestartAlert_ = false;
    std::vector<ProtectionSettingsFile::Exception> exceptions_;
    bool askMode_ = false;
    std::optional<std::string> protectionSaveError_;
    SettingsRow* protectionErrorRow_ = nullptr;

    QCheckBox* launch_ = nullptr;
    SettingsRow* menuBarRow_ = nullptr;
    QCheckBox* menuBar_ = nullptr;
    QComboBox* appearance_ = nullptr;
    QComboBox* language_ = nullptr;
    std::vector<SettingsRow*> updateRows_;
    QCheckBox* automaticUpdates_ = nullptr;
    WidgetSlot* lastCheck_ = nullptr;
    std::optional<double> shownLastCheck_;
    bool lastCheckShown_ = false;
    QPushButton* checkUpdates_ = nullptr;
    SegmentedPicker* modePicker_ = nullptr;
    SegmentedPicker* askPicker_ = nullptr;
    SettingsRow* modeRow_ = nullptr;
    SettingsRow* askRow_ = nullptr;
    SettingsRow* permissionsRow_ = nullptr;
    QWidget* exceptionBox_ = nullptr;
    QVBoxLayout* exceptionLayout_ = nullptr;
    int protectionObserver_ = 0;
    std::function<void()> previousUpdaterObserver_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorrin

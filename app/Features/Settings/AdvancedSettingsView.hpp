#pragma once
// The "Avancé" page: where the data lie and their size, the background service in one
// account (its state, last reading, version, restart, start with the session and a check
// that it answers), the login
// item, the Endpoint Security panel (when the extension is in the bundle), the first-run
// wizard again, the logs and the history, uninstalling, and the version.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Features/Settings/SettingsLogic.hpp"
#include "app/Services/AppUninstaller.hpp"
#include "app/Services/DaemonPinger.hpp"
#include "app/Services/DaemonRegistration.hpp"

class QCheckBox;
class QPushButton;

namespace quorrin {

class AppState;
class DSLabel;
class EndpointSecurityExtension;
class EndpointSecurityPanel;
class ProgressButton;
class SettingsGroup;
class SettingsRow;
class WidgetSlot;

struct AdvancedSettingsDependencies {
    // The launch agent and the login item.
    ServiceManager* services = nullptr;
    DaemonPinger::Dependencies pinger;
    // The extension, when it is part of the app bundle (null: no "Identification des
    // programmes" group).
    std::function<EndpointSecurityExtension*()> bundledExtension;
    // Measures the data folder away from the main thread; the text comes back on it.
    std::function<void(std::function<void(std::string)>)> measureDataSize;
    // The save panel: the chosen file, or nothing when cancelled.
    std::function<std::optional<std::string>(const std::string& proposedName)> chooseExportFile;
    // Writes the logs away from the main thread; the outcome comes back on it.
    std::function<void(const std::string& destination, std::function<void(bool)>)> writeLogs;
    std::function<void()> openConsole;
    // The confirmations: answered on the main thread. Clearing: true to clear. Uninstall:
    // nothing to cancel, else whether the data are erased.
    std::function<void(QWidget* anchor, std::function<void(bool)>)> confirmClearHistory;
    std::function<void(QWidget* anchor, std::function<void(std::optional<bool>)>)> confirmUninstall;
    std::function<void(bool eraseData, std::function<void(AppUninstaller::Outcome)>)> uninstall;
    std::function<std::string()> versionText;
    std::function<double()> now;

    static AdvancedSettingsDependencies live();
};

class AdvancedSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedSettingsView(AppState& state, QWidget* parent = nullptr);
    AdvancedSettingsView(AppState& state, AdvancedSettingsDependencies dependencies, QWidget* parent = nullptr);
    ~AdvancedSettingsView() override;

    static std::string formattedDataDirectorySize() { return AdvancedSettingsLogic::formattedDataDirectorySize(); }

    // Rows and controls, for the window and for tests.
    // By French titles; null when absent.
    SettingsGroup* group(const QString& title) const;
    SettingsRow* row(const QString& groupTitle, const QString& rowTitle) const;
    QPushButton* button(const QString& groupTitle, const QString& rowTitle) const;
    DaemonRegistration& registration() { return registration_; }
    DaemonPinger& pinger() { return *pinger_; }
    const std::string& dataSizeText() const { return dataSizeText_; }
    const std::optional<HistoryNote>& historyNote() const { return historyNote_; }
    const std::optional<std::string>& uninstallProblem() const { return uninstallProblem_; }
    bool exportingLogs() const { return exportingLogs_; }
    bool clearingHistory() const { return clearingHistory_; }
    bool uninstalling() const { return uninstalling_; }

    // The page's "shown" tasks: the data size, the registration status and a ping.
    void appeared();
    // The application became active.
    void becameActive();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    // The page's groups, top to bottom, each with the rows refresh() fills.
    SettingsGroup* dataGroup();
    SettingsGroup* daemonGroup();
    void addDaemonStateRows(SettingsGroup* daemon);
    void addDaemonVersionRows(SettingsGroup* daemon);
    void addRegistrationRows(SettingsGroup* daemon);
    void addDaemonCheckRows(SettingsGroup* daemon);
    SettingsGroup* programsGroup();
    SettingsGroup* onboardingGroup();
    SettingsGroup* logsGroup();
    SettingsGroup* removalGroup();
    SettingsGroup* aboutGroup();
    void refresh();
    void exportLogs();
    void clearHistory();
    void uninstall(bool eraseData);
    void measureDataSize();
    // A row shown under a condition, with its own divider before it.
    QWidget* conditional(SettingsRow* row);

    AppState& state_;
    AdvancedSettingsDependencies deps_;
    DaemonRegistration registration_;
    std::unique_ptr<DaemonPinger> pinger_;
    std::string dataSizeText_ = "—";
    bool askUninstall_ = false;
    bool uninstalling_ = false;
    std::optional<std::string> uninstallProblem_;
    bool askClearHistory_ = false;
    bool clearingHistory_ = false;
    bool exportingLogs_ = false;
    std::optional<HistoryNote> historyNote_;

    DSLabel* dataSize_ = nullptr;
    SettingsRow* serviceStatus_ = nullptr;
    EndpointSecurityPanel* programsPanel_ = nullptr;
    WidgetSlot* lastSnapshot_ = nullptr;
    std::optional<double> shownSnapshotAt_;
    bool snapshotShown_ = false;
    ProgressButton* refreshButton_ = nullptr;
    WidgetSlot* daemonDot_ = nullptr;
    DSLabel* daemonRunningText_ = nullptr;
    DSLabel* versionText_ = nullptr;
    WidgetSlot* freshnessBadge_ = nullptr;
    SettingsRow* updateRow_ = nullptr;
    QWidget* updateRowBox_ = nullptr;
    DSLabel* programPath_ = nullptr;
    QWidget* programRowBox_ = nullptr;
    SettingsRow* restartRow_ = nullptr;
    ProgressButton* restartButton_ = nullptr;
    SettingsRow* registrationRow_ = nullptr;
    QPushButton* registrationButton_ = nullptr;
    SettingsRow* registrationErrorRow_ = nullptr;
    QWidget* registrationErrorBox_ = nullptr;
    ProgressButton* checkButton_ = nullptr;
    SettingsRow* pingResultRow_ = nullptr;
    QWidget* pingResultBox_ = nullptr;
    SettingsRow* pingErrorRow_ = nullptr;
    QWidget* pingErrorBox_ = nullptr;
    ProgressButton* exportButton_ = nullptr;
    ProgressButton* clearButton_ = nullptr;
    SettingsRow* noteRow_ = nullptr;
    QWidget* noteBox_ = nullptr;
    WidgetSlot* noteBadge_ = nullptr;
    ProgressButton* uninstallButton_ = nullptr;
    SettingsRow* uninstallProblemRow_ = nullptr;
    QWidget* uninstallProblemBox_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorrin

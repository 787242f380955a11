#pragma once
// The app description: it owns what lives as long as the process (the app-wide state, the
// assessment coordinator, the software-update front end, the application delegate), opens
// the main window ("main", whose content is the root view) and the menu-bar item, adds the
// app's commands, and routes clicks on alert notifications to the activity screen. There
// is no separate settings window: settings are a section of the main window.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Entry/AppDelegate.hpp"
#include "app/Entry/Screens.hpp"
#include "app/Models/UUID.hpp"
#include "app/Services/AppUpdater.hpp"
#include "platform/core/PlistValue.hpp"

class QMainWindow;
class QWidget;

namespace quorrin {

class AppState;
class AssessmentCoordinator;
class ContentView;
class MenuBarItem;
class UserDefaults;
class SerialQueue;

class QuorrinApp : public QObject {
    Q_OBJECT
public:
    struct Environment {
        AppDelegate::Environment delegate;
        AppUpdater::Environment updater;
        // The app-wide state, made at its first use.
        std::function<std::shared_ptr<AppState>()> makeState;
        // Creates the app's notification centre if it does not exist yet (it then receives
        // notification clicks), and installs its open-alert handler (replacing the last one).
        std::function<void()> createNotificationCenter;
        std::function<void(std::function<void(const UUID&)>)> setOpenAlertHandler;
        Screens screens;
        // Ends the app; the daemon and the extension keep running.
        std::function<void()> quit;
        // Where a relaunch left the window's place (WindowPlace); none: nothing is restored.
        UserDefaults* defaults = nullptr;

        // The real services: the state with the real daemon service and live dependencies.
        static Environment live();
    };

    explicit QuorrinApp(Environment environment, QObject* parent = nullptr);
    ~QuorrinApp() override;

    // The launch: the delegate's steps, the menu-bar item, then the main window (unless the
    // delegate's login launch closes it again).
    void launch();

    AppState& state();
    std::shared_ptr<AppState> sharedState();
    AssessmentCoordinator& coordinator();
    AppUpdater& updater() { return *updater_; }
    AppDelegate& delegate() { return *delegate_; }
    MenuBarItem& menuBarItem();

    // The open main window and its root view, if any.
    QMainWindow* mainWindow() const;
    ContentView* contentView() const;

    // Opens a new window of the group `id` ("main"); other identifiers open nothing.
    void openWindow(const std::string& id);
    // Brings the main window forward, opening one when none exists.
    void showMainWindow();
    // The "Réglages…" command: selects the settings section, then shows the main window.
    void openSettings();
    // Routes notification clicks: the alert opens in the activity screen, the window comes
    // forward.
    void registerNotificationClicks();
    // The menu-bar item was removed from, or put back into, the menu bar.
    void setMenuBarInserted(bool inserted);
    // The main window's keyboard commands (settings, quit), as actions of `window`.
    void buildCommands(QWidget& window);

    // The interface language of this run: "en" or "fr", from the user's choice, else the
    // system's preferred languages, else French.
    static std::string interfaceLanguage();
    // Installs that language's texts and makes dates and numbers follow it.
    static void applyInterfaceLanguage(const std::string& code);
    // Installs Qt's own translations of `code` in place of the ones installed before (none
    // for English or an empty code, Qt's own language); false when they are not installed.
    static bool installQtTranslations(const std::string& code);

    // The four locale lines written to the log at start-up.
    static std::vector<std::string> localeLogLines(const std::optional<PlistValue>& appleLanguages,
                                                   const std::vector<std::string>& preferredLocalizations,
                                                   const std::optional<std::string>& developmentLocalization,
                                                   const std::vector<std::string>& preferredLanguages);

private:
    Environment environment_;
    std::unique_ptr<AppDelegate> delegate_;
    std::shared_ptr<AppState> state_;
    std::unique_ptr<SerialQueue> pool_;
    std::unique_ptr<AssessmentCoordinator> coordinator_;
    std::unique_ptr<AppUpdater> updater_;
    std::unique_ptr<MenuBarItem> menuBarItem_;
    QPointer<QMainWindow> window_;

    void launchTask();
    void logLocale() const;
};

}  // namespace quorrin

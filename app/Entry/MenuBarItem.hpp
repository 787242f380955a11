#pragma once
// The menu-bar item: an image chosen from the daemon status and the alert counts (spoken
// as its tooltip), and a pull-down menu with the service, alerts, AI apps and Protection
// lines and the app's few actions. Present while the setting showMenuBarIcon is on.
#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "app/Entry/MenuBarIcon.hpp"

class QMenu;
class QSystemTrayIcon;

namespace quorrin {

class AppState;
class AppUpdater;

// The menu's rows, rebuilt from the state each time the menu opens.
class MenuBarContent {
public:
    // What the menu needs of the software-update front end.
    struct Updates {
        std::function<bool()> isConfigured;
        std::function<bool()> canCheckForUpdates;
        std::function<void()> checkForUpdates;
        static Updates of(AppUpdater& updater);
    };

    // `showMainWindow` brings the main window forward (opening one when needed); `quit`
    // ends the app (the daemon and the extension keep running).
    MenuBarContent(AppState& state, Updates updates, std::function<void()> showMainWindow, std::function<void()> quit);

    // Replaces `menu`'s rows by the current ones.
    void build(QMenu& menu) const;

private:
    AppState& state_;
    Updates updates_;
    std::function<void()> showMainWindow_;
    std::function<void()> quit_;
};

class MenuBarItem : public QObject {
    Q_OBJECT
public:
    MenuBarItem(AppState& state, MenuBarContent content, QObject* parent = nullptr);
    ~MenuBarItem() override;

    // Follows showMenuBarIcon.
    bool isInserted() const { return inserted_; }
    MenuBarIcon icon() const { return icon_; }
    // The spoken description of the image.
    QString spokenLabel() const;
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // The counts the image reads: critical alerts still open, and open warnings.
    static long long criticalCount(const AppState& state);
    static long long warningCount(const AppState& state);

private:
    AppState& state_;
    MenuBarContent content_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_;
    bool inserted_ = false;
    MenuBarIcon icon_ = MenuBarIcon::active;
    std::string label_;
    void refresh();
};

}  // namespace quorrin

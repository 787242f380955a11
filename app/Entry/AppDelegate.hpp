#pragma once
// The application delegate: launch-time work that belongs to no window (the appearance,
// the system extension's re-activation, the Protection question poller, following window
// closings to switch between a regular app and a menu-bar-only app, the quiet start in the
// menu bar after a login launch), and the one way the app brings its main window forward.
// Closing the last window quits the app only where it would otherwise go on invisibly: the
// desktop has no tray, or the menu-bar item is off. Main thread only.
#include <functional>
#include <memory>
#include <optional>

#include "app/Entry/ApplicationObject.hpp"
#include "app/Entry/LaunchEvent.hpp"
#include "app/Models/SettingsModels.hpp"

namespace quorrin {

class AppDelegate {
public:
    // The identifier of the main window; every opening of the main window uses it.
    static constexpr const char* windowID = "main";
    // Delay before a login launch closes the windows the system opened.
    static constexpr double loginLaunchCloseDelay = 0.8;

    struct Environment {
        ApplicationObject* application = nullptr;
        // The saved settings, freshly loaded (defaults when missing or unreadable).
        std::function<AppSettings()> loadSettings;
        std::function<void()> reactivateExtension;
        std::function<void()> startProtectionAsker;
        std::function<std::optional<LaunchEvent>()> launchEvent;
        // The user default "Quorrin.hasOnboarded" (false when absent).
        std::function<bool()> hasOnboarded;
        // Runs work in a later turn of the main thread, now or after `seconds`.
        std::function<void(std::function<void()>)> mainAsync;
        std::function<void(double seconds, std::function<void()>)> mainAfter;
        // Whether the desktop shows tray items (absent: it does).
        std::function<bool()> trayAvailable;

        // The Qt application object, the stored settings and user defaults, the launch event
        // of this run, the extension controller, the Protection question poller and the main
        // event loop.
        static Environment live();
    };

    explicit AppDelegate(Environment environment);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();
    // Asked when the last window has closed.
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    // Regular policy now; then, in a later turn: activate the app and front the first window
    // that can become main, or call `open` when there is none.
    void showMainWindow(std::function<void()> open);
    // Regular while a main window is visible or miniaturised; otherwise accessory when the
    // menu-bar item is on, else regular.
    void applyActivationPolicy();
    void updateActivationPolicy() { applyActivationPolicy(); }

    const Environment& environment() const { return environment_; }

private:
    Environment environment_;
    // Cleared when the delegate goes, so queued work finds it gone.
    std::shared_ptr<AppDelegate*> self_;

    bool launchedAsLoginItem() const;
    bool menuBarIconIsOn() const;
};

}  // namespace quorrin

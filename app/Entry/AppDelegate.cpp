/*
 * Runs the launch steps, switches the app between regular and accessory, and fronts or opens its
 * main window, reaching the system through the functions in Environment. Settings are loaded again
 * for each policy or quit decision, so a changed menu-bar setting counts from the next one. Work
 * queued for later holds a weak reference to self_ and does nothing once the delegate is gone.
 */
#include "app/Entry/AppDelegate.hpp"

#include <QSystemTrayIcon>
#include <QTimer>

#include "app/Services/EndpointSecurityExtension.hpp"
#include "app/Services/MainQueue.hpp"
#include "app/Services/ProtectionAsker.hpp"
#include "platform/core/UserDefaults.hpp"

namespace quorrin {

AppDelegate::Environment AppDelegate::Environment::live() {
    Environment env;
    env.application = &ApplicationObject::shared();
    env.loadSettings = [] { return SettingsStore().load(); };
    env.reactivateExtension = [] { EndpointSecurityExtension::shared().reactivateAfterLaunch(); };
    env.startProtectionAsker = [] { ProtectionAsker::shared().start(); };
    env.launchEvent = [] { return LaunchEvent::current(); };
    env.hasOnboarded = [] { return UserDefaults::standard().boolean("Quorrin.hasOnboarded").value_or(false); };
    env.mainAsync = [](std::function<void()> work) { MainQueue::async(std::move(work)); };
    env.mainAfter = [](double seconds, std::function<void()> work) {
        // The timer takes whole milliseconds: 0.8 seconds becomes 800, and a smaller fraction is
        // cut off.
        QTimer::singleShot(static_cast<int>(seconds * 1000), std::move(work));
    };
    env.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return env;
}

AppDelegate::AppDelegate(Environment environment)
    : environment_(std::move(environment)), self_(std::make_shared<AppDelegate*>(this)) {}

// The null covers a callback still holding a locked copy of self_; once the last copy goes, lock()
// itself fails.
AppDelegate::~AppDelegate() { *self_ = nullptr; }

void AppDelegate::applicationDidFinishLaunching() {
    auto& app = *environment_.application;
    const AppSettings settings = environment_.loadSettings();
    applyAppearance(app, settings.appearance);
    environment_.reactivateExtension();
    environment_.startProtectionAsker();

    std::weak_ptr<AppDelegate*> weak = self_;
    // The observer runs while the window is still closing, so the policy is worked out in a later
    // turn, when that window no longer counts as visible.
    app.observeWindowWillClose([weak, async = environment_.mainAsync] {
        async([weak] {
            if (auto self = weak.lock(); self && *self) (*self)->updateActivationPolicy();
        });
    });

    if (launchedAsLoginItem() && settings.showMenuBarIcon && environment_.hasOnboarded()) {
        app.setActivationPolicy(ActivationPolicy::accessory);
        environment_.mainAfter(loginLaunchCloseDelay, [weak] {
            auto self = weak.lock();
            if (!self || !*self) return;
            // windows() returns a vector by value whose shared pointers keep the entries alive, so
            // close() may shrink the application's own list during the loop.
            for (const auto& window : (*self)->environment_.application->windows())
                if (window->canBecomeMain()) window->close();
        });
    }
}

void AppDelegate::showMainWindow(std::function<void()> open) {
    environment_.application->setActivationPolicy(ActivationPolicy::regular);
    std::weak_ptr<AppDelegate*> weak = self_;
    environment_.mainAsync([weak, open = std::move(open)] {
        auto self = weak.lock();
        if (!self || !*self) return;
        auto& app = *(*self)->environment_.application;
        app.activate(true);
        for (const auto& window : app.windows()) {
            if (window->canBecomeMain()) {
                window->makeKeyAndOrderFront();
                return;
            }
        }
        // Reached only when no listed window can become main. An empty `open` is skipped, since
        // calling an empty std::function throws.
        if (open) open();
    });
}

void AppDelegate::applyActivationPolicy() {
    auto& app = *environment_.application;
    for (const auto& window : app.windows()) {
        // Both tests are needed because a miniaturised window does not report itself as visible.
        if (window->canBecomeMain() && (window->isVisible() || window->isMiniaturized())) {
            app.setActivationPolicy(ActivationPolicy::regular);
            return;
        }
    }
    app.setActivationPolicy(menuBarIconIsOn() ? ActivationPolicy::accessory : ActivationPolicy::regular);
}

bool AppDelegate::launchedAsLoginItem() const {
    return LaunchEvent::isLoginItemLaunch(environment_.launchEvent ? environment_.launchEvent() : std::nullopt);
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    const bool tray = !environment_.trayAvailable || environment_.trayAvailable();
    return !tray || !menuBarIconIsOn();
}

bool AppDelegate::menuBarIconIsOn() const { return environment_.loadSettings().showMenuBarIcon; }

}  // namespace quorrin

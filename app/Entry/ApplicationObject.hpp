#pragma once
// The application object as the app's entry point, delegate and root view use it: the
// activation policy (a regular app with its Dock icon and menus, or an accessory app that
// lives in the menu bar), activation, the list of the app's windows, the app-wide
// appearance, and the closing of windows.
//
// The Qt backend reads the application's top-level widgets. A window "can become main"
// when it is an ordinary top-level window (not a dialog, tool panel, popup or tooltip).
// There is no Dock on this system: the policy is kept and reported, nothing else changes.
// Tests use InMemoryApplicationObject.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/SettingsModels.hpp"

class QWidget;

namespace quorrin {

enum class ActivationPolicy { regular, accessory };

class AppWindow {
public:
    virtual ~AppWindow() = default;
    virtual bool canBecomeMain() const = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMiniaturized() const = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual void close() = 0;
};

class ApplicationObject {
public:
    virtual ~ApplicationObject() = default;

    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Brings the app forward (`ignoringOtherApps`: even when another app is active).
    virtual void activate(bool ignoringOtherApps) = 0;
    // The app's windows, front to back as far as the backend knows.
    virtual std::vector<std::shared_ptr<AppWindow>> windows() const = 0;
    // nullopt: follow the system's appearance.
    virtual void setAppearance(std::optional<PlatformAppearance> appearance) = 0;
    // `observer` runs when a window is about to close (any window of the app), on the main
    // thread, before the window is gone. Observers are never removed.
    virtual void observeWindowWillClose(std::function<void()> observer) = 0;

    // The Qt backend for the running QApplication.
    static ApplicationObject& shared();
};

// Applies a settings appearance: auto clears the app's own appearance.
void applyAppearance(ApplicationObject& app, AppearanceMode mode);

class QtApplicationObject final : public ApplicationObject {
public:
    QtApplicationObject();
    ~QtApplicationObject() override;

    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override;
    void activate(bool ignoringOtherApps) override;
    std::vector<std::shared_ptr<AppWindow>> windows() const override;
    void setAppearance(std::optional<PlatformAppearance> appearance) override;
    void observeWindowWillClose(std::function<void()> observer) override;

    // Whether `widget` counts as a window that can become the main window.
    static bool canBecomeMain(const QWidget* widget);

private:
    class CloseWatcher;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    std::unique_ptr<CloseWatcher> watcher_;
};

// Tests: windows are plain records; every call is counted.
class InMemoryApplicationObject final : public ApplicationObject {
public:
    struct Window final : AppWindow {
        bool main = true;
        bool visible = true;
        bool miniaturized = false;
        int fronted = 0;
        int closed = 0;
        InMemoryApplicationObject* owner = nullptr;

        bool canBecomeMain() const override { return main; }
        bool isVisible() const override { return visible; }
        bool isMiniaturized() const override { return miniaturized; }
        void makeKeyAndOrderFront() override;
        void close() override;
    };

    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override { policy = p; policyChanges.push_back(p); }
    void activate(bool ignoringOtherApps) override { activations.push_back(ignoringOtherApps); }
    std::vector<std::shared_ptr<AppWindow>> windows() const override {
        return {windowList.begin(), windowList.end()};
    }
    void setAppearance(std::optional<PlatformAppearance> a) override { appearances.push_back(a); }
    void observeWindowWillClose(std::function<void()> observer) override {
        closeObservers.push_back(std::move(observer));
    }

    std::shared_ptr<Window> addWindow(bool canBecomeMain = true, bool visible = true, bool miniaturized = false);

    ActivationPolicy policy = ActivationPolicy::regular;
    std::vector<ActivationPolicy> policyChanges;
    std::vector<bool> activations;
    std::vector<std::optional<PlatformAppearance>> appearances;
    std::vector<std::function<void()>> closeObservers;
    std::vector<std::shared_ptr<Window>> windowList;
};

}  // namespace quorrin

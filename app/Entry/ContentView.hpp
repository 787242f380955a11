#pragma once
// The content of the main window. Until the first-run wizard is finished it shows the
// wizard; afterwards the main navigation: the sidebar beside the screen of the selected
// section, under a toolbar that holds the Protection mode switch and the service pill.
// The screen is built afresh whenever another section is selected, so a screen's own view
// state (filters, search, selection) starts from its defaults each time. It also applies
// later changes of the appearance setting to the whole app (the launch value is the
// application delegate's).
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/AppState/ProtectionHealth.hpp"
#include "app/AppState/SidebarSection.hpp"
#include "app/Entry/Screens.hpp"
#include "app/Models/SettingsModels.hpp"

class QSplitter;

namespace quorrin {

class AppState;
class DaemonStatusPill;
class ProtectionModeSwitch;
class SidebarView;

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 1040;
    static constexpr int kMinimumHeight = 720;

    // `applyAppearance` sets the app-wide appearance (by default on the Qt application).
    explicit ContentView(AppState& state, QWidget* parent = nullptr);
    ContentView(AppState& state, Screens screens, std::function<void(AppearanceMode)> applyAppearance,
                QWidget* parent = nullptr);

    bool showsOnboarding() const { return onboarding_ != nullptr; }
    QWidget* onboarding() const { return onboarding_; }
    QWidget* mainNavigation() const { return navigation_; }
    SidebarView* sidebar() const { return sidebar_; }
    // The screen of the shown section (null while the wizard is shown).
    QWidget* destination() const { return destination_; }
    std::optional<SidebarSection> shownSection() const { return shownSection_; }
    ProtectionModeSwitch* modeToggle() const { return modeToggle_; }
    DaemonStatusPill* statusPill() const { return statusPill_; }
    QWidget* toolbar() const { return toolbar_; }

    // The switch's explanation: the health's caption unless the health is "observing" or
    // effective.
    static std::optional<std::string> modeStatus(const ProtectionHealth& health);

private:
    AppState& state_;
    Screens screens_;
    std::function<void(AppearanceMode)> applyAppearance_;
    AppearanceMode appearance_;

    QWidget* onboarding_ = nullptr;
    QWidget* navigation_ = nullptr;
    QSplitter* split_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* toolbar_ = nullptr;
    ProtectionModeSwitch* modeToggle_ = nullptr;
    DaemonStatusPill* statusPill_ = nullptr;
    QWidget* destination_ = nullptr;
    std::optional<SidebarSection> shownSection_;

    void refresh();
    void showBranch(bool onboarded);
    QWidget* makeNavigation();
    void showDestination(SidebarSection section);
    void fadeIn();
};

}  // namespace quorrin

#pragma once
// The screens the main window shows: one per sidebar section, and the first-run wizard.
// Each is built fresh, with the app state, whenever it is shown.
#include <functional>

#include "app/AppState/SidebarSection.hpp"

class QWidget;

namespace quorrin {

class AppState;

struct Screens {
    std::function<QWidget*(SidebarSection, AppState&, QWidget* parent)> section;
    std::function<QWidget*(AppState&, QWidget* parent)> onboarding;

    // The app's screens.
    static Screens standard();
    // A plain page per screen, named after the screen's view ("DashboardView",
    // "OnboardingView"…) and showing its title.
    static Screens placeholders();
    // The name of a section's screen view.
    static const char* viewName(SidebarSection section);
};

}  // namespace quorrin

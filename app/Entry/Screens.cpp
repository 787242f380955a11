#include "app/Entry/Screens.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/AppState/AppState.hpp"
#include "app/Features/Activity/ActivityView.hpp"
#include "app/Features/Dashboard/DashboardView.hpp"
#include "app/Features/Inventory/InventoryView.hpp"
#include "app/Features/Onboarding/OnboardingView.hpp"
#include "app/Features/Reports/ReportsView.hpp"
#include "app/Features/Rules/RulesView.hpp"
#include "app/Features/SensitiveZones/SensitiveZonesView.hpp"
#include "app/Features/Settings/SettingsView.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

QWidget* placeholder(const char* viewName, const std::string& title, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(viewName));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 24, 28, 24);
    column->addWidget(new DSLabel(QString::fromStdString(Localized::string(title)), DSTypography::pageTitle(),
                                  DSColors::textPrimary(), page));
    column->addStretch(1);
    return page;
}

}  // namespace

const char* Screens::viewName(SidebarSection section) {
    switch (section) {
        case SidebarSection::dashboard: return "DashboardView";
        case SidebarSection::inventory: return "InventoryView";
        case SidebarSection::activity: return "ActivityView";
        case SidebarSection::sensitiveZones: return "SensitiveZonesView";
        case SidebarSection::rules: return "RulesView";
        case SidebarSection::reports: return "ReportsView";
        case SidebarSection::settings: return "SettingsView";
    }
    // The switch has no default, so a compiler can warn when a new section gets no case. A value
    // outside the enumeration ends here and counts as the dashboard, as it does in standard().
    return "DashboardView";
}

Screens Screens::placeholders() {
    Screens screens;
    screens.section = [](SidebarSection section, AppState&, QWidget* parent) {
        return placeholder(viewName(section), std::string(title(section)), parent);
    };
    screens.onboarding = [](AppState& state, QWidget* parent) {
        QWidget* page = placeholder("OnboardingView", "Bienvenue dans Quorrin", parent);
        auto* finish = new QPushButton(QString::fromStdString(Localized::string("Terminer")), page);
        // The state is the context object, so Qt drops the connection when the state is destroyed
        // and the captured reference is not used after that.
        QObject::connect(finish, &QPushButton::clicked, &state, [&state] { state.completeOnboarding(); });
        // Index 1 puts the button between the title and the stretch, which keeps both at the top.
        // The cast holds because placeholder() installs a QVBoxLayout.
        static_cast<QVBoxLayout*>(page->layout())->insertWidget(1, finish, 0, Qt::AlignLeft);
        return page;
    };
    return screens;
}

Screens Screens::standard() {
    Screens screens;
    // The return type is spelled out because the cases return different pointer types, from which
    // a lambda cannot deduce a common one.
    screens.section = [](SidebarSection section, AppState& state, QWidget* parent) -> QWidget* {
        switch (section) {
            case SidebarSection::dashboard: return new DashboardView(state, parent);
            case SidebarSection::inventory: return new InventoryView(state, parent);
            case SidebarSection::activity: return new ActivityView(state, parent);
            case SidebarSection::sensitiveZones: return new SensitiveZonesView(state, parent);
            case SidebarSection::rules: return new RulesView(state, parent);
            case SidebarSection::reports: return new ReportsView(state, parent);
            case SidebarSection::settings: return new SettingsView(state, parent);
        }
        return new DashboardView(state, parent);
    };
    screens.onboarding = [](AppState& state, QWidget* parent) -> QWidget* { return new OnboardingView(state, parent); };
    return screens;
}

}  // namespace quorrin

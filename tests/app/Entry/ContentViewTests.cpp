/*
 * Checks the main window's content: the onboarding wizard or the sidebar with its current screen,
 * the switch between observation and protection, and the pill that shows the service status. Most
 * tests build a shell with its app state, build the view on that state, change the state and then
 * read the widgets. The view follows state changes by itself, so the tests do not tell it to
 * update. Status changes that come from the service need a refresh of the state first.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QPointer>

#include "app/DesignSystem/Components/DSDot.hpp"
#include "app/Entry/ContentView.hpp"
#include "app/Entry/ProtectionModeSwitch.hpp"
#include "app/Features/Sidebar/SidebarView.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"

namespace quorrin {
namespace {

using test::Shell;
using Case = ProtectionHealth::Case;

// Tests create the shell before the view, so the view is destroyed first and does not outlive the
// state it refers to.
class ContentViewTest : public test::ShellTest {
protected:
    // The appearance modes the view has passed to its callback, in order.
    std::vector<AppearanceMode> applied;

    std::unique_ptr<ContentView> makeView(Shell& shell) {
        return std::make_unique<ContentView>(*shell.state, Screens::placeholders(),
                                             [this](AppearanceMode mode) { applied.push_back(mode); });
    }
    // Widgets dropped with deleteLater() stay alive until their delete event is delivered, which
    // outside a running event loop does not happen by itself. Checks that an old widget is gone,
    // by QPointer or findChildren(), need this call first.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(ContentViewTest, TheWizardComesFirstThenTheMainNavigation) {
    Shell shell(false, /*onboarded=*/false);
    // A section chosen while the wizard is up is kept, and becomes the first screen once
    // onboarding is complete.
    shell.state->setSelectedSection(SidebarSection::rules);
    auto view = makeView(shell);
    ASSERT_TRUE(view->showsOnboarding());
    EXPECT_EQ(view->onboarding()->objectName(), "OnboardingView");
    EXPECT_EQ(view->sidebar(), nullptr);
    EXPECT_EQ(view->modeToggle(), nullptr);
    EXPECT_EQ(view->findChildren<SidebarView*>().size(), 0);

    // A QPointer becomes null when its widget is destroyed, so it can show that the wizard is gone
    // and not merely hidden.
    QPointer<QWidget> wizard = view->onboarding();
    shell.state->completeOnboarding();
    flushDeletes();
    EXPECT_FALSE(view->showsOnboarding());
    EXPECT_TRUE(wizard.isNull());
    ASSERT_NE(view->sidebar(), nullptr);
    EXPECT_EQ(view->destination()->objectName(), "RulesView");
    EXPECT_EQ(view->minimumSize(), QSize(1040, 720));

    // Resetting the wizard shows it again in the same view.
    shell.state->resetOnboarding();
    flushDeletes();
    EXPECT_TRUE(view->showsOnboarding());
    EXPECT_EQ(view->sidebar(), nullptr);
    EXPECT_EQ(view->findChildren<SidebarView*>().size(), 0);
}

TEST_F(ContentViewTest, EachSectionGetsAFreshScreen) {
    Shell shell;
    auto view = makeView(shell);
    for (SidebarSection section : SidebarView::navigationOrder()) {
        shell.state->setSelectedSection(section);
        EXPECT_EQ(view->destination()->objectName(), Screens::viewName(section));
        EXPECT_EQ(view->shownSection(), section);
    }
    // Leaving a section destroys its screen, and coming back builds a new one, so a screen cannot
    // keep state of its own between visits.
    shell.state->setSelectedSection(SidebarSection::dashboard);
    QPointer<QWidget> first = view->destination();
    shell.state->setSelectedSection(SidebarSection::reports);
    shell.state->setSelectedSection(SidebarSection::dashboard);
    flushDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(view->destination()->objectName(), "DashboardView");

    // Other changes of the state keep the screen.
    QPointer<QWidget> kept = view->destination();
    // The view hears about changes to alerts as well, but must rebuild the screen only for a new
    // section. Otherwise each alert would discard what the user was doing there.
    shell.state->setAlerts({test::shellAlert(DSStatusKind::warning)});
    flushDeletes();
    EXPECT_EQ(view->destination(), kept.data());
}

// The appearance already set when the view is built is not reported, since the app delegate
// applies the saved one at launch. After that each new mode is reported once, and the section
// change adds nothing.
TEST_F(ContentViewTest, OnlyLaterAppearanceChangesAreApplied) {
    Shell shell;
    AppSettings settings = shell.state->settings();
    settings.appearance = AppearanceMode::light;
    shell.state->setSettings(settings);
    auto view = makeView(shell);
    EXPECT_TRUE(applied.empty());
    settings.appearance = AppearanceMode::dark;
    shell.state->setSettings(settings);
    settings.appearance = AppearanceMode::auto_;
    shell.state->setSettings(settings);
    shell.state->setSelectedSection(SidebarSection::reports);
    EXPECT_EQ(applied, (std::vector<AppearanceMode>{AppearanceMode::dark, AppearanceMode::auto_}));
}

// Observing and protecting are the settled states and give no status. The other four give the
// caption of the health as the explanation.
TEST_F(ContentViewTest, TheSwitchCarriesAnExplanationOnlyWhileProtectionIsNotSettled) {
    struct Row {
        Case health;
        bool explained;
    };
    for (const Row& r : {Row{Case::observing, false}, Row{Case::protecting, false}, Row{Case::extensionInactive, true},
                         Row{Case::stopping, true}, Row{Case::saveFailed, true}, Row{Case::stopSaveFailed, true}}) {
        const auto status = ContentView::modeStatus(ProtectionHealth(r.health));
        EXPECT_EQ(status.has_value(), r.explained) << static_cast<int>(r.health);
        if (status) {
            EXPECT_EQ(*status, ProtectionHealth(r.health).caption());
        }
    }

    Shell shell;
    shell.setStatus(DaemonStatus::running);
    auto view = makeView(shell);
    ProtectionModeSwitch* toggle = view->modeToggle();
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->accessibleName(), "Mode");
    EXPECT_FALSE(toggle->status());
    ProtectionModeSegment* observation = toggle->segment(ProtectionMode::observation);
    ProtectionModeSegment* protection = toggle->segment(ProtectionMode::protection);
    EXPECT_TRUE(observation->isSelected());
    // isSelected() follows the mode, while selectionAmount() is how far the segment's highlight
    // has moved, from 0.0 to 1.0.
    EXPECT_EQ(observation->selectionAmount(), 1.0);
    EXPECT_EQ(protection->selectionAmount(), 0.0);

    // Pressing Protection switches at once; without a ping it is not confirmed.
    protection->click();
    EXPECT_EQ(shell.state->protectionMode(), ProtectionMode::protection);
    EXPECT_TRUE(protection->isSelected());
    EXPECT_FALSE(observation->isSelected());
    EXPECT_EQ(protection->selectionAmount(), 1.0);  // Reduce Motion: no animation
    ASSERT_TRUE(toggle->status());
    // While there is a status it replaces the tooltip of the selected segment. The other segment
    // keeps the description of its own mode.
    EXPECT_EQ(protection->toolTip().toStdString(), *toggle->status());
    EXPECT_EQ(observation->toolTip().toStdString(), description(ProtectionMode::observation));

    *shell.ping = test::protectingPing();
    shell.refresh();
    EXPECT_FALSE(toggle->status());
    EXPECT_EQ(protection->toolTip().toStdString(), description(ProtectionMode::protection));

    // The segments are announced as buttons, the selected one checked.
    QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(protection);
    EXPECT_EQ(segment->text(QAccessible::Name), "Protection");
    EXPECT_TRUE(segment->state().checked);
}

TEST_F(ContentViewTest, TheSwitchAnimatesItsSegmentsUnlessReduceMotionIsOn) {
    DSEnvironment::shared().setReduceMotion(false);
    ProtectionMode mode = ProtectionMode::observation;
    // The switch holds no mode of its own: it reads and writes this variable through the two
    // functions, so the variable must outlive it.
    ProtectionModeSwitch toggle({[&] { return mode; }, [&](ProtectionMode m) { mode = m; }}, std::nullopt);
    toggle.segment(ProtectionMode::protection)->click();
    EXPECT_EQ(mode, ProtectionMode::protection);
    // Read straight after the click, before the event loop has moved the animation on, so the
    // amount is still below 1 although the segment is already selected.
    EXPECT_LT(toggle.segment(ProtectionMode::protection)->selectionAmount(), 1.0);
    EXPECT_TRUE(toggle.segment(ProtectionMode::protection)->isSelected());
}

TEST_F(ContentViewTest, ThePillShowsSynchronisingThenTheStatus) {
    Shell shell;
    auto view = makeView(shell);
    DaemonStatusPill* pill = view->statusPill();
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->accessibleName(), "Service de surveillance");
    EXPECT_EQ(pill->labelText(), "Connexion…");

    // The new status is not shown at once. refresh() only starts loading, and until settle() lets
    // it finish the pill shows a spinner in place of the dot.
    shell.service->statusValue = DaemonStatus::stopped;
    shell.state->refresh();
    EXPECT_TRUE(shell.state->isLoading());
    EXPECT_EQ(pill->labelText(), "Synchronisation…");
    EXPECT_TRUE(pill->showsSpinner());
    EXPECT_EQ(pill->dot(), nullptr);
    EXPECT_EQ(pill->toolTip(), "Le service est en train de charger les données.");
    shell.settle();

    EXPECT_EQ(pill->labelText(), "Service arrêté");
    EXPECT_FALSE(pill->showsSpinner());
    auto* dot = qobject_cast<DSDot*>(pill->dot());
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->kind(), DSStatusKind::critical);
    EXPECT_EQ(pill->toolTip(), "Le service en arrière-plan est arrêté — la surveillance est suspendue.");
    // The status is spoken as the accessible value, while the accessible name stays the same for
    // every status.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(pill);
    EXPECT_EQ(spoken->text(QAccessible::Value), "Service arrêté");
}

TEST_F(ContentViewTest, DemonstrationPillPulsesWithTheInfoDot) {
    Shell shell(/*demonstration=*/true);
    DaemonStatusPill pill(*shell.state);
    EXPECT_EQ(pill.labelText(), "Mode démo");
    auto* dot = qobject_cast<DSDot*>(pill.dot());
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->kind(), DSStatusKind::info);
    EXPECT_TRUE(dot->pulsing());

    struct Row {
        DaemonStatus status;
        const char* label;
    };
    for (const Row& r : {Row{DaemonStatus::running, "Service actif"}, Row{DaemonStatus::connecting, "Connexion…"},
                         Row{DaemonStatus::error, "Erreur"}})
        EXPECT_EQ(DaemonStatusPill::label(false, r.status), r.label);
    // Loading comes before any status, so even an error reads as synchronising until the load
    // ends.
    EXPECT_EQ(DaemonStatusPill::label(true, DaemonStatus::error), "Synchronisation…");
    EXPECT_EQ(DaemonStatusPill::helpText(false, DaemonStatus::mock), "Données simulées — pour démonstration uniquement.");
}

}  // namespace
}  // namespace quorrin

/*
 * Checks the menu-bar item: which icon it shows, what it says to assistive technology, and the
 * rows and actions of its menu. The icon follows from the service status and the numbers of
 * critical and warning alerts, and the spoken label builds on that icon. The menu is built from
 * the app state, and its actions either change that state or call back to show the window, quit or
 * look for updates. Some tests call the rules directly, while others change the state and read the
 * item or a freshly built menu.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/Entry/MenuBarIcon.hpp"
#include "app/Entry/MenuBarItem.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"

namespace quorrin {
namespace {

using test::Shell;

// A service error or a critical alert comes first, even while connecting. Connecting and stopped
// come before warnings, so connecting with 4 warnings gives syncing. Warnings come before the
// demonstration status: mock with 1 warning gives attention, and mock with none gives info.
TEST(MenuBarIconTest, ResolvesByTheFirstRuleThatHolds) {
    struct Row {
        DaemonStatus status;
        long long critical;
        long long warnings;
        MenuBarIcon icon;
    };
    const Row rows[] = {
        {DaemonStatus::error, 0, 0, MenuBarIcon::alert},     {DaemonStatus::error, 0, 3, MenuBarIcon::alert},
        {DaemonStatus::running, 1, 0, MenuBarIcon::alert},   {DaemonStatus::connecting, 2, 0, MenuBarIcon::alert},
        {DaemonStatus::connecting, 0, 4, MenuBarIcon::syncing}, {DaemonStatus::stopped, 0, 4, MenuBarIcon::paused},
        {DaemonStatus::running, 0, 2, MenuBarIcon::attention}, {DaemonStatus::running, 0, 0, MenuBarIcon::active},
        {DaemonStatus::mock, 0, 1, MenuBarIcon::attention},  {DaemonStatus::mock, 0, 0, MenuBarIcon::info},
    };
    for (const Row& r : rows)
        EXPECT_EQ(MenuBarIconRules::resolve(r.status, r.critical, r.warnings), r.icon)
            << rawValue(r.status) << " " << r.critical << " " << r.warnings;
}

TEST(MenuBarIconTest, SpokenLabelsAndImages) {
    // With an empty table the French source text is returned as it is, which is what the labels
    // below expect. The table is shared by the whole process, so the test empties it again after
    // trying a translation.
    Localized::setTable({});
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::alert, 3, 1), "Quorrin, 3 critiques");
    // The alert icon alone does not say why it is shown. With no critical alert and no error flag
    // the label is just the name, and the warning is left out.
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::alert, 0, 1), "Quorrin");
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::paused, 0, 0), "Quorrin, service arrêté");
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::syncing, 0, 0), "Quorrin, connexion au service");
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::attention, 0, 2), "Quorrin, 2 avertissements");
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::info, 0, 0), "Quorrin");
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::active, 0, 0), "Quorrin");
    // The last argument says that the service has failed. It is spoken before the number of
    // critical alerts, and the number is left out when it is 0.
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::alert, 0, 0, true), "Quorrin, erreur du service");
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::alert, 2, 0, true), "Quorrin, erreur du service, 2 critiques");
    // The key holds the placeholder, not a number, so one entry serves every count: the text is
    // looked up first and the 2 put in afterwards.
    Localized::setTable({{"Quorrin, %lld avertissements", "Quorrin, %lld warnings"}});
    EXPECT_EQ(MenuBarLabel::label(MenuBarIcon::attention, 0, 2), "Quorrin, 2 warnings");
    Localized::setTable({});

    test::dsApp();
    std::vector<QImage> images;
    for (MenuBarIcon icon : {MenuBarIcon::alert, MenuBarIcon::paused, MenuBarIcon::syncing, MenuBarIcon::attention,
                             MenuBarIcon::info, MenuBarIcon::active}) {
        const QImage image = MenuBarImages::image(assetName(icon));
        ASSERT_FALSE(image.isNull()) << assetName(icon);
        // Compares each image with all those before it, so no two of the six states can look the
        // same.
        for (const QImage& other : images) EXPECT_NE(image, other) << assetName(icon);
        images.push_back(image);
    }
    EXPECT_EQ(assetName(MenuBarIcon::attention), "MenuBarAttention");
    // An unknown name gives a null image, not an error.
    EXPECT_TRUE(MenuBarImages::image("MenuBarOther").isNull());
}

class MenuBarTest : public test::ShellTest {
protected:
    // Counts the callbacks. The content refers to this object, so it must outlive the content and
    // any menu built from it.
    struct Calls {
        int shown = 0;
        int quits = 0;
        int checks = 0;
    };

    // The first flag decides whether the menu has an update row at all, the second whether that
    // row can be used. Both are off unless a test asks for them.
    MenuBarContent content(Shell& shell, Calls& calls, bool configured = false, bool canCheck = false) {
        MenuBarContent::Updates updates{[configured] { return configured; }, [canCheck] { return canCheck; },
                                        [&calls] { ++calls.checks; }};
        return MenuBarContent(*shell.state, updates, [&calls] { ++calls.shown; }, [&calls] { ++calls.quits; });
    }

    // The menu's rows: titles, "-" for a separator.
    static std::vector<std::string> rows(const QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    }
    // Finds the first row with exactly this text, disabled rows included, and returns null if
    // there is none. Tests use it to check the wording as well as to press the row.
    static QAction* action(const QMenu& menu, const QString& text) {
        for (QAction* a : menu.actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

TEST_F(MenuBarTest, DaemonErrorWithoutCriticalAlertShowsTheAlertImageAndSaysTheError) {
    Shell shell;
    shell.setStatus(DaemonStatus::error);
    Calls calls;
    MenuBarItem item(*shell.state, content(shell, calls));
    EXPECT_EQ(item.icon(), MenuBarIcon::alert);
    EXPECT_EQ(item.spokenLabel(), "Quorrin, erreur du service");
    EXPECT_EQ(item.trayIcon()->toolTip(), "Quorrin, erreur du service");
    // The whole menu in order. There is no update row, because updates are not configured here.
    EXPECT_EQ(rows(*item.menu()),
              (std::vector<std::string>{"Quorrin", "-", "Erreur du service en arrière-plan", "Aucune alerte en cours",
                                        "0 assistants IA détectés", "-", "Mode Observation", "Activer la protection",
                                        "-", "Ouvrir Quorrin", "Réglages…", "-", "Quitter"}));
}

TEST_F(MenuBarTest, AlertCountsChooseTheImageAndTheAlertsLine) {
    Shell shell;
    shell.setStatus(DaemonStatus::running);
    Calls calls;
    MenuBarItem item(*shell.state, content(shell, calls));
    EXPECT_EQ(item.icon(), MenuBarIcon::active);

    // Two open warnings.
    shell.state->setAlerts({test::shellAlert(DSStatusKind::warning), test::shellAlert(DSStatusKind::warning),
                            test::shellAlert(DSStatusKind::critical, SecurityAlert::Status::resolved)});
    EXPECT_EQ(item.icon(), MenuBarIcon::attention);
    EXPECT_EQ(item.spokenLabel(), "Quorrin, 2 avertissements");
    // Sends the signal Qt gives just before a menu opens, so the rows are read as the user would
    // see them. It is an ordinary function call; emit adds nothing to it.
    item.menu()->aboutToShow();
    EXPECT_NE(action(*item.menu(), "2 alertes en cours"), nullptr);

    // Information only: the image stays active while the menu counts them.
    shell.state->setAlerts({test::shellAlert(DSStatusKind::info), test::shellAlert(DSStatusKind::info),
                            test::shellAlert(DSStatusKind::info, SecurityAlert::Status::reviewing)});
    EXPECT_EQ(item.icon(), MenuBarIcon::active);
    emit item.menu()->aboutToShow();
    EXPECT_NE(action(*item.menu(), "3 alertes en cours"), nullptr);

    // A critical alert wins.
    shell.state->setAlerts({test::shellAlert(DSStatusKind::critical), test::shellAlert(DSStatusKind::warning)});
    EXPECT_EQ(item.icon(), MenuBarIcon::alert);
    EXPECT_EQ(item.spokenLabel(), "Quorrin, 1 critiques");
    emit item.menu()->aboutToShow();
    // With a critical alert open, the line counts the critical ones alone: 1, although two alerts
    // are open. It only informs, so it is disabled.
    QAction* line = action(*item.menu(), "1 alertes critiques");
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isEnabled());
}

TEST_F(MenuBarTest, DemonstrationServiceShowsTheInfoImage) {
    Shell shell(/*demonstration=*/true);
    // Clears the alerts first, because by the icon rules any critical or warning alert would take
    // the place of the info image.
    shell.state->setAlerts({});
    Calls calls;
    MenuBarItem item(*shell.state, content(shell, calls));
    EXPECT_EQ(item.icon(), MenuBarIcon::info);
    EXPECT_NE(action(*item.menu(), "Mode démonstration"), nullptr);
}

TEST_F(MenuBarTest, ProtectionLineAndButtonFollowTheMode) {
    Shell shell;
    shell.setStatus(DaemonStatus::running);
    shell.state->setProtectionMode(ProtectionMode::protection);
    Calls calls;
    QMenu menu;
    content(shell, calls).build(menu);
    // Not confirmed (no ping): the health's label, and the button still stops it.
    EXPECT_NE(action(menu, "Protection en attente"), nullptr);
    // The button follows the chosen mode, not the confirmed one, so protection can be turned off
    // even before a ping confirms it.
    QAction* stop = action(menu, "Couper la protection");
    ASSERT_NE(stop, nullptr);

    *shell.ping = test::protectingPing();
    shell.refresh();
    content(shell, calls).build(menu);
    EXPECT_NE(action(menu, "Mode Protection actif"), nullptr);
    // The mode changes at once, but the last ping still reports protection. That gap is why the
    // next build shows the stop as pending.
    action(menu, "Couper la protection")->trigger();
    EXPECT_EQ(shell.state->protectionMode(), ProtectionMode::observation);

    // A stop still pending shows its label with the switch back on offer.
    content(shell, calls).build(menu);
    EXPECT_NE(action(menu, "Arrêt de la protection en cours"), nullptr);
    action(menu, "Activer la protection")->trigger();
    EXPECT_EQ(shell.state->protectionMode(), ProtectionMode::protection);
}

TEST_F(MenuBarTest, ActionsAndTheUpdateRow) {
    Shell shell;
    Calls calls;
    QMenu menu;
    content(shell, calls, /*configured=*/true, /*canCheck=*/false).build(menu);
    auto all = rows(menu);
    const auto settings = std::find(all.begin(), all.end(), "Réglages…");
    ASSERT_NE(settings, all.end());
    EXPECT_EQ(*(settings + 1), "Rechercher des mises à jour…");
    EXPECT_FALSE(action(menu, "Rechercher des mises à jour…")->isEnabled());
    // build() replaces the old rows. Had it added to them, action() would find the first, disabled
    // row, trigger() would do nothing and the count would stay 0.
    content(shell, calls, true, true).build(menu);
    action(menu, "Rechercher des mises à jour…")->trigger();
    EXPECT_EQ(calls.checks, 1);

    EXPECT_EQ(action(menu, "Ouvrir Quorrin")->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(action(menu, "Réglages…")->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(action(menu, "Quitter")->shortcut(), QKeySequence("Ctrl+Q"));
    // Both rows show the same window and differ in the section they select first: the dashboard
    // here, the settings below. The count of shown windows therefore goes from 1 to 2.
    action(menu, "Ouvrir Quorrin")->trigger();
    EXPECT_EQ(calls.shown, 1);
    EXPECT_EQ(shell.state->selectedSection(), SidebarSection::dashboard);
    action(menu, "Réglages…")->trigger();
    EXPECT_EQ(calls.shown, 2);
    EXPECT_EQ(shell.state->selectedSection(), SidebarSection::settings);
    action(menu, "Quitter")->trigger();
    EXPECT_EQ(calls.quits, 1);
}

// The same item is taken out and put back as the setting changes, so the icon can be turned off
// and on without a restart.
TEST_F(MenuBarTest, ItemIsPresentWhileTheSettingIsOn) {
    Shell shell;
    Calls calls;
    MenuBarItem item(*shell.state, content(shell, calls));
    EXPECT_TRUE(item.isInserted());
    AppSettings settings = shell.state->settings();
    settings.showMenuBarIcon = false;
    shell.state->setSettings(settings);
    EXPECT_FALSE(item.isInserted());
    settings.showMenuBarIcon = true;
    shell.state->setSettings(settings);
    EXPECT_TRUE(item.isInserted());
}

}  // namespace
}  // namespace quorrin

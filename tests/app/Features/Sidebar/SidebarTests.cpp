/*
 * Checks the sidebar on two levels: static functions of SidebarView and SidebarRow that turn
 * values into texts, badges and colours, and a live view built on the AppState that a Shell holds.
 * The live tests change the state through its setters, a click, a key or the shell's status and
 * ping, then read the rows and the service pill back from the same view. They therefore cover the
 * path from a state change to the widgets as well as the values. A test with a live view creates
 * the Shell first, because the view is constructed from its state.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QEnterEvent>
#include <QKeyEvent>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/Features/Sidebar/SidebarImages.hpp"
#include "app/Features/Sidebar/SidebarView.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"

namespace quorrin {
namespace {

using test::Shell;
using Case = ProtectionHealth::Case;

// Adds nothing to ShellTest; it only gives these tests a suite name of their own.
class SidebarTest : public test::ShellTest {};

TEST_F(SidebarTest, RowsFollowTheSidebarOrderWithTheDividerBeforeSettings) {
    // Declared before the view so that it is destroyed after it: the view is built on the state
    // held here.
    Shell shell;
    SidebarView view(*shell.state);
    std::vector<QString> titles;
    for (SidebarRow* row : view.rows()) titles.push_back(row->title());
    // Comparing the whole vector pins the number of rows and their order as well as the titles.
    EXPECT_EQ(titles, (std::vector<QString>{"Tableau de bord", "Inventaire IA", "Activité & alertes", "Règles",
                                            "Zones sensibles", "Rapports", "Réglages"}));

    // The divider sits between "Rapports" and "Réglages" in the navigation column.
    QWidget* divider = view.findChild<QWidget*>(QStringLiteral("SidebarDivider"));
    // Fatal on purpose, since the lines below dereference the divider.
    ASSERT_NE(divider, nullptr);
    QLayout* nav = divider->parentWidget()->layout();
    // Neighbouring layout indices mean that nothing else, not even a spacer, sits between the
    // divider and the two rows.
    EXPECT_EQ(nav->indexOf(divider), nav->indexOf(view.row(SidebarSection::reports)) + 1);
    EXPECT_EQ(nav->indexOf(view.row(SidebarSection::settings)), nav->indexOf(divider) + 1);
    EXPECT_EQ(view.minimumWidth(), 224);
    EXPECT_EQ(view.maximumWidth(), 280);
    // The preferred width has to stay between the two limits above, or the layout could not honour
    // it.
    EXPECT_EQ(view.sizeHint().width(), 248);
}

TEST_F(SidebarTest, ArrowKeysMoveTheSelectionAndStopAtBothEnds) {
    struct Move {
        SidebarSection from;
        int step;
        SidebarSection to;
    };
    // The first two rows are the ends of the list, where a step outward leaves the section as it
    // was. The steps around "Réglages" show that the divider is not a stop: one step from reports
    // reaches settings.
    const Move moves[] = {
        {SidebarSection::dashboard, -1, SidebarSection::dashboard},
        {SidebarSection::settings, 1, SidebarSection::settings},
        {SidebarSection::activity, 1, SidebarSection::rules},
        {SidebarSection::reports, 1, SidebarSection::settings},
        {SidebarSection::settings, -1, SidebarSection::reports},
        {SidebarSection::sensitiveZones, -1, SidebarSection::rules},
    };
    Shell shell;
    SidebarView view(*shell.state);
    for (const Move& m : moves) {
        // Sets the start anew for each row, so that no row depends on where the previous one
        // ended.
        shell.state->setSelectedSection(m.from);
        // True also where the selection stays put, as for the dashboard with step -1: the result
        // says that the move was handled, not that the section changed.
        EXPECT_TRUE(view.moveSelection(m.step)) << id(m.from);
        EXPECT_EQ(shell.state->selectedSection(), m.to) << id(m.from) << " " << m.step;
    }

    // Through the keyboard: handled keys are accepted, also at an end.
    shell.state->setSelectedSection(SidebarSection::dashboard);
    // Sent straight to the view, so the test needs neither focus nor a visible window. QWidget's
    // default handler ignores a key press, which would pass it on to the parent; an accepted event
    // shows that the view kept it, even with nowhere to go.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &up);
    EXPECT_TRUE(up.isAccepted());
    EXPECT_EQ(shell.state->selectedSection(), SidebarSection::dashboard);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &down);
    EXPECT_TRUE(down.isAccepted());
    EXPECT_EQ(shell.state->selectedSection(), SidebarSection::inventory);
    // The rows must follow the state without the view being built again, and the old row must lose
    // its mark.
    EXPECT_TRUE(view.row(SidebarSection::inventory)->isSelected());
    EXPECT_FALSE(view.row(SidebarSection::dashboard)->isSelected());
}

TEST_F(SidebarTest, BadgeCountsOpenAlertsOnTheActivityRowOnly) {
    // Zero open alerts gives no badge at all rather than a badge reading "0".
    EXPECT_FALSE(SidebarView::badge(SidebarSection::activity, 0));
    EXPECT_EQ(SidebarView::badge(SidebarSection::activity, 3), SidebarRow::Badge::alert(3));
    // The same count of 3 gives nothing on another section: the badge depends on the section too.
    EXPECT_FALSE(SidebarView::badge(SidebarSection::dashboard, 3));

    struct Shown {
        long long n;
        const char* text;
    };
    // The cap applies above 999: 999 is still written in full, while 1000 and 1234 both become
    // "999+".
    for (const Shown& s : {Shown{1, "1"}, Shown{999, "999"}, Shown{1000, "999+"}, Shown{1234, "999+"}})
        EXPECT_EQ(SidebarRow::badgeText(SidebarRow::Badge::alert(s.n)), QString::fromUtf8(s.text)) << s.n;
    // The spoken value keeps the exact number that the visible text cuts to "999+".
    EXPECT_EQ(SidebarRow::accessibilityValue(SidebarRow::Badge::alert(1234)), "1234 alertes en cours");
    EXPECT_EQ(SidebarRow::accessibilityValue(std::nullopt), "");
    // A text badge is passed through unchanged, both on screen and to assistive tools.
    EXPECT_EQ(SidebarRow::badgeText(SidebarRow::Badge::count("12 apps")), "12 apps");
    EXPECT_EQ(SidebarRow::accessibilityValue(SidebarRow::Badge::count("12 apps")), "12 apps");

    // From the state: new and reviewing alerts count, resolved and ignored ones do not.
    Shell shell;
    SidebarView view(*shell.state);
    EXPECT_FALSE(view.row(SidebarSection::activity)->badge());
    // Severity plays no part in the count: both critical alerts are closed, so of the four only
    // the warning and the info remain, giving 2.
    shell.state->setAlerts({test::shellAlert(DSStatusKind::warning),
                            test::shellAlert(DSStatusKind::info, SecurityAlert::Status::reviewing),
                            test::shellAlert(DSStatusKind::critical, SecurityAlert::Status::resolved),
                            test::shellAlert(DSStatusKind::critical, SecurityAlert::Status::ignored)});
    EXPECT_EQ(view.row(SidebarSection::activity)->badge(), SidebarRow::Badge::alert(2));
    for (SidebarRow* row : view.rows())
        if (row->section() != SidebarSection::activity) {
            EXPECT_FALSE(row->badge()) << row->title().toStdString();
        }
}

TEST_F(SidebarTest, RowsAreAnnouncedWithTitleBadgeAndSelection) {
    Shell shell;
    // Alerts and selection are set before the view exists, so the constructor itself must read the
    // state; a view that only listened for changes would fail here.
    shell.state->setAlerts({test::shellAlert(DSStatusKind::warning), test::shellAlert(DSStatusKind::warning)});
    shell.state->setSelectedSection(SidebarSection::activity);
    SidebarView view(*shell.state);
    // Qt owns the interface it returns, so the test must not delete it.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(view.row(SidebarSection::activity));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), "Activité & alertes");
    EXPECT_EQ(row->text(QAccessible::Value), "2 alertes en cours");
    EXPECT_TRUE(row->state().selected);
    QAccessibleInterface* other = QAccessible::queryAccessibleInterface(view.row(SidebarSection::rules));
    EXPECT_FALSE(other->state().selected);
    // A row without a badge reports an empty value.
    EXPECT_EQ(other->text(QAccessible::Value), "");
}

TEST_F(SidebarTest, ClickingARowSelectsItsSectionAndTheSelectedRowChangesNothing) {
    Shell shell;
    SidebarView view(*shell.state);
    view.resize(248, 800);
    int changes = 0;
    // Counts each emission of changed(), whatever part of the state caused it.
    QObject::connect(shell.state.get(), &AppState::changed, [&changes] { ++changes; });
    // The dashboard is the section selected at the start, so this click must not emit anything.
    view.row(SidebarSection::dashboard)->click();
    EXPECT_EQ(changes, 0);
    view.row(SidebarSection::reports)->click();
    EXPECT_EQ(shell.state->selectedSection(), SidebarSection::reports);
    // Exactly one emission for one new selection; a second would make listeners refresh twice.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(view.row(SidebarSection::reports)->isSelected());
}

TEST_F(SidebarTest, ServicePillFollowsTheDaemonStatusAndProtectionHealth) {
    const QColor live = DSColors::sidebarLive().resolve(DSAppearance::dark());
    // Shared by the three waiting states in the table: stopping, awaiting rules and connecting.
    const QColor amber(255, 208, 128);
    struct Row {
        DaemonStatus status;
        Case health;
        QColor colour;
        std::string label;
        std::string caption;
    };
    // The health case matters only while the daemon is running, where four cases give four labels.
    // For the other statuses the status wins: connecting is paired with a health of protecting and
    // still reads "Connexion en cours…".
    const Row rows[] = {
        {DaemonStatus::running, Case::observing, live, "Observation active",
         "Les événements sont observés. Aucun accès n'est bloqué."},
        {DaemonStatus::running, Case::protecting, live, "Protection active",
         "Les outils IA sont bloqués dans les zones au niveau Bloquer."},
        {DaemonStatus::running, Case::stopping, amber, "Arrêt de la protection en cours",
         "En attente de la confirmation du service système : le mode Protection peut encore bloquer quelques secondes."},
        {DaemonStatus::running, Case::awaitingRules, amber, "Protection en cours d'activation",
         "En attente de la confirmation des règles par le service système."},
        {DaemonStatus::stopped, Case::observing, QColor(255, 255, 255, 115), "Observation suspendue",
         "Le service en arrière-plan est arrêté : rien n'est observé."},
        {DaemonStatus::connecting, Case::protecting, amber, "Connexion en cours…", "Recherche du service de surveillance."},
        {DaemonStatus::error, Case::observing, QColor(255, 157, 171), "Service en erreur",
         "Le service en arrière-plan ne répond pas : l'observation n'est pas garantie."},
        {DaemonStatus::mock, Case::observing, QColor(140, 198, 255), "Mode démonstration",
         "Données simulées, sans lien avec cet ordinateur."},
    };
    for (const Row& r : rows) {
        const ProtectionHealth health(r.health);
        EXPECT_EQ(SidebarView::liveColor(r.status, health), r.colour) << r.label;
        EXPECT_EQ(SidebarView::serviceLabel(r.status, health), r.label);
        EXPECT_EQ(SidebarView::serviceCaption(r.status, health), r.caption);
    }

    // Through the state: running in Protection mode without a ping is not confirmed.
    Shell shell;
    SidebarView view(*shell.state);
    // Before any status is set, the view reads as if it were connecting.
    EXPECT_EQ(view.serviceLabelText(), "Connexion en cours…");
    shell.setStatus(DaemonStatus::running);
    EXPECT_EQ(view.serviceLabelText(), "Observation active");
    shell.state->setProtectionMode(ProtectionMode::protection);
    // Only the mode has changed. With no ping to confirm it, the label is neither the observing
    // nor the protecting one, but a waiting label that the table above does not hold.
    EXPECT_EQ(view.serviceLabelText(), "Protection en attente");
    // Compared with the health's own caption, which ties the view to the state without repeating
    // the sentence.
    EXPECT_EQ(view.serviceCaptionText().toStdString(), shell.state->protectionHealth().caption());
    *shell.ping = test::protectingPing();
    // The new ping is put in place before the refresh, so that this refresh already meets it; in
    // the reverse order the old answer would be the one read.
    shell.refresh();
    EXPECT_EQ(view.serviceLabelText(), "Protection active");
    // The pill's accessible name has to move with the visible label.
    EXPECT_EQ(view.servicePill()->accessibleName(), "Protection active");
}

TEST_F(SidebarTest, ReduceTransparencyMakesTheHoverColourOpaque) {
    Shell shell;
    SidebarView view(*shell.state);
    SidebarRow* row = view.row(SidebarSection::rules);
    EXPECT_EQ(row->backgroundColor(), QColor(Qt::transparent));
    // A synthetic enter event replaces the real pointer; its three points are the local, window
    // and global positions.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(row, &enter);
    // Fatal, because the colours checked next mean nothing unless the row is hovered.
    ASSERT_TRUE(row->isHovered());
    // White at alpha 18 of 255, about 7 percent, so whatever lies behind shows through.
    EXPECT_EQ(row->backgroundColor(), QColor(255, 255, 255, 18));
    view.setReduceTransparency(true);
    // The colour changes while the row is still hovered, with no new event. QColor's alpha
    // defaults to 255, so this one is opaque.
    EXPECT_EQ(row->backgroundColor(), QColor(74, 58, 128));

    // The selected row keeps its selection look either way.
    SidebarRow* selected = view.row(SidebarSection::dashboard);
    // Taken while transparency is reduced and compared after the setting is turned off again.
    const QColor look = selected->backgroundColor();
    view.setReduceTransparency(false);
    EXPECT_EQ(selected->backgroundColor(), look);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isHovered());
}

TEST_F(SidebarTest, VersionShowsADashForMissingEntries) {
    EXPECT_EQ(SidebarView::bundleShortVersion(std::nullopt), "—");
    EXPECT_EQ(SidebarView::bundleVersion(std::nullopt), "—");
    // The raw string opens directly with the XML declaration, which XML allows only at the very
    // start of a document.
    const auto info = BundleInfo::fromBytes(
        R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleShortVersionString</key><string>1.4.2</string>
<key>CFBundleVersion</key><integer>87</integer>
</dict></plist>)");
    ASSERT_TRUE(info);
    EXPECT_EQ(SidebarView::bundleShortVersion(info), "1.4.2");
    // The entry is present but is an integer, not a string, so it is shown as missing.
    EXPECT_EQ(SidebarView::bundleVersion(info), "—");
    EXPECT_EQ(SidebarView::versionText("1.4.2", "—"), "v1.4.2 · build —");
    // A value holding a placeholder is not substituted again.
    EXPECT_EQ(SidebarView::versionText("%@", "12"), "v%@ · build 12");
}

TEST_F(SidebarTest, ImagesAreDrawnByName) {
    struct Drawn {
        const char* name;
        QPointF inked;  // a unit point the drawing covers
    };
    for (const Drawn& d : {Drawn{"SidebarLogo", {0.5, 0.46}}, Drawn{"SidebarLighthouse", {0.24, 0.6}}}) {
        // The size is given in logical units and the last argument is the scale: 43 x 50 at 2
        // gives 86 x 100 pixels.
        const QImage image = SidebarImages::image(d.name, QSize(43, 50), 2);
        ASSERT_FALSE(image.isNull()) << d.name;
        EXPECT_EQ(image.size(), QSize(86, 100));
        // The unit point is scaled to pixels: (0.5, 0.46) for the logo becomes (43, 46). Any alpha
        // but 0 counts as ink.
        EXPECT_NE(image.pixelColor(int(d.inked.x() * 86), int(d.inked.y() * 100)).alpha(), 0) << d.name;
        // The corner stays transparent, so the drawing does not fill its background.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << d.name;
    }
    // An unknown name gives a null image, which callers can test for, rather than a blank one of
    // the requested size.
    EXPECT_TRUE(SidebarImages::image("SidebarOther", QSize(10, 10)).isNull());
}

}  // namespace
}  // namespace quorrin

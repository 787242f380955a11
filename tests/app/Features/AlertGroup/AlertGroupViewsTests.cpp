// Alert groups: the status actions, the detail pane, the row with its spoken sentence,
// badges and menu, and the status change of every alert of a group.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/RelativeAgeText.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/Features/AlertGroup/AlertGroupDetail.hpp"
#include "app/Features/AlertGroup/AlertGroupRow.hpp"
#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Features/EventDetail/DetailWidgets.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"
#include "tests/app/Features/EventDetail/DetailTestSupport.hpp"

namespace quorrin {
namespace {

using S = SecurityAlert::Status;
using test::kNow;

using test::RecordingService;

// Builds an alert whose title, body and severity are fixed, so two alerts differ only by age,
// status, target and app. The age counts back from kNow: alert(10) is newer than alert(9000).
SecurityAlert alert(double secondsAgo, S status = S::new_, std::optional<std::string> target = std::nullopt,
                    std::string app = "Claude") {
    SecurityAlert a;
    a.title = "Changement dans une zone sensible";
    a.body = "Un fichier a changé.";
    a.severity = DSStatusKind::warning;
    // The name has to be compared before the next line moves it into the alert; after the move its
    // content is unspecified. Only this name gives an unknown origin, any other leaves the
    // default.
    if (app == ActivityEventRecord::unknownAppName) a.origin = ActivityEventRecord::Origin::unknown;
    a.appName = std::move(app);
    a.appIcon = "doc";
    a.timestamp = kNow - secondsAgo;
    a.target = std::move(target);
    a.status = status;
    return a;
}

AlertGroup groupOf(std::vector<SecurityAlert> alerts) { return AlertGroup{std::move(alerts)}; }

// Reduces the actions to their labels, so one vector comparison checks their wording, number and
// order together.
std::vector<std::string> labels(const std::vector<AlertStatusAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(a.label);
    return out;
}

// Each test gets a fresh AppState over a RecordingService. Tests act on a widget, call settle(),
// then compare what the service recorded with what the state now holds.
class AlertGroupTest : public test::DSTest {
protected:
    void SetUp() override {
        DSTest::SetUp();
        service = std::make_shared<RecordingService>();
        state = std::make_unique<AppState>(service, AppStateDependencies::inert());
    }
    // Status changes are checked only after the event loop has run. Several passes let a handler
    // queue further work, and the fixed number keeps a test from waiting forever.
    void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    // The row takes its clock as a function. Returning kNow, the base of alert(), makes alert(30)
    // exactly 30 seconds old however slowly the test runs.
    std::function<double()> now() const {
        return [] { return kNow; };
    }

    // Built before SetUp and destroyed last, so each date of a test is formatted in UTC whatever
    // the machine's own zone.
    test::ScopedTimeZone utc_{"UTC"};
    std::shared_ptr<RecordingService> service;
    // Declared after the service, so it is destroyed before the fixture lets go of its own
    // reference to that service.
    std::unique_ptr<AppState> state;
};

// The comparisons fix the order too: resolve, ignore, reset, minus the action that would set the
// status already held. No action leads to "reviewing", so that status alone offers all three.
TEST_F(AlertGroupTest, StatusActionsLeaveOutTheCurrentStatus) {
    EXPECT_EQ(labels(AlertGroupLogic::statusActions(S::new_)),
              (std::vector<std::string>{"Marquer comme résolue", "Ignorer"}));
    EXPECT_EQ(labels(AlertGroupLogic::statusActions(S::reviewing)),
              (std::vector<std::string>{"Marquer comme résolue", "Ignorer", "Remettre à nouveau"}));
    EXPECT_EQ(labels(AlertGroupLogic::statusActions(S::resolved)),
              (std::vector<std::string>{"Ignorer", "Remettre à nouveau"}));
    EXPECT_EQ(labels(AlertGroupLogic::statusActions(S::ignored)),
              (std::vector<std::string>{"Marquer comme résolue", "Remettre à nouveau"}));
    EXPECT_EQ(AlertGroupLogic::statusBadgeKind(S::new_), DSStatusKind::warning);
    EXPECT_EQ(AlertGroupLogic::statusBadgeKind(S::reviewing), DSStatusKind::neutral);
    EXPECT_EQ(AlertGroupLogic::statusBadgeKind(S::ignored), DSStatusKind::neutral);
}

// A single alert gives three facts: last occurrence, count and app. The first occurrence would
// repeat the last one, so its row appears only for a larger group, as the next test shows.
TEST_F(AlertGroupTest, DetailOfOneAlertFromTheSystem) {
    AlertGroupDetail detail(*state, groupOf({alert(10, S::new_, std::nullopt, "Système")}));
    EXPECT_EQ(detail.titleLabel()->text(), "Changement dans une zone sensible");
    EXPECT_EQ(detail.severityBadge()->text(), "Avertissement");
    EXPECT_EQ(detail.statusBadge()->text(), "Nouveau");
    EXPECT_EQ(detail.statusBadge()->kind(), DSStatusKind::warning);
    EXPECT_EQ(detail.targetLabel(), nullptr);
    // An assertion rather than an expectation, because the lines below index the rows and would
    // read past the end of a shorter list.
    ASSERT_EQ(detail.factRows().size(), 3u);
    EXPECT_EQ(detail.factRows()[0]->label()->text(), "Dernière occurrence");
    EXPECT_EQ(detail.factRows()[1]->value()->text(), "1");
    EXPECT_EQ(detail.factRows()[2]->value()->text(), "Inconnue");
    // An alert of unknown origin shows "Inconnue" as its app and adds this banner; the group from
    // a named app in the next test has none.
    ASSERT_NE(detail.unattributedBanner(), nullptr);
    EXPECT_EQ(detail.bodyLabel()->text(), "Un fichier a changé.");
    EXPECT_EQ(detail.protectionCaption()->text().toStdString(), state->protectionHealth().caption());
    ASSERT_EQ(detail.actionButtons().size(), 2u);
    // Button 0 is "Marquer comme résolue", the first action of a new alert. It is the one that is
    // emphasized.
    EXPECT_TRUE(detail.actionButtons()[0]->property("prominent").toBool());
}

TEST_F(AlertGroupTest, DetailOfThreeResolvedAlertsRunsActionsOnAll) {
    const auto a = alert(10, S::resolved, "/p/x"), b = alert(500, S::resolved, "/p/x"),
               c = alert(9000, S::resolved, "/p/x");
    // The state must hold the same alerts as the group: the loop at the end looks for the new
    // status in the state, not in the copies given to the pane.
    state->setAlerts({a, b, c});
    AlertGroupDetail detail(*state, groupOf({a, b, c}));
    EXPECT_EQ(detail.statusBadge()->kind(), DSStatusKind::neutral);
    ASSERT_NE(detail.targetLabel(), nullptr);
    EXPECT_EQ(detail.targetLabel()->text(), "/p/x");
    ASSERT_EQ(detail.factRows().size(), 4u);
    // The group runs from newest to oldest, so the last occurrence comes from a (10 s ago) and the
    // first from c (9000 s ago). With three alerts there are four facts instead of three.
    EXPECT_EQ(detail.factRows()[0]->value()->text().toStdString(), DetailDateText::dateTime(a.timestamp));
    EXPECT_EQ(detail.factRows()[1]->label()->text(), "Première occurrence");
    EXPECT_EQ(detail.factRows()[1]->value()->text().toStdString(), DetailDateText::dateTime(c.timestamp));
    EXPECT_EQ(detail.factRows()[2]->value()->text(), "3");
    EXPECT_EQ(detail.factRows()[3]->value()->text(), "Claude Desktop");  // journaled under its former name
    EXPECT_EQ(detail.unattributedBanner(), nullptr);

    ASSERT_EQ(detail.actionButtons().size(), 2u);
    EXPECT_EQ(detail.actionButtons()[0]->text(), "Ignorer");
    EXPECT_EQ(detail.actionButtons()[1]->text(), "Remettre à nouveau");
    // Resolving is no longer offered for a resolved group, and neither of the remaining actions is
    // emphasized.
    for (auto* button : detail.actionButtons()) EXPECT_FALSE(button->property("prominent").toBool());

    // One click has to reach the whole group. The service must get three updates in the group's
    // order, a first and c last, and the state must show the new status as well.
    detail.actionButtons()[0]->click();
    settle();
    ASSERT_EQ(service->updated.size(), 3u);
    EXPECT_EQ(service->updated[0], std::make_pair(a.id, S::ignored));
    EXPECT_EQ(service->updated[2], std::make_pair(c.id, S::ignored));
    for (const auto& x : state->alerts()) EXPECT_EQ(x.status, S::ignored);
}

// Without a target the title takes the first line and the body the second. With a target, as in
// the next test, the path comes first and the title moves down to the second line.
TEST_F(AlertGroupTest, RowOfOneOpenAlertWithoutTarget) {
    AlertGroupRow row(*state, groupOf({alert(30)}), false, nullptr, now());
    EXPECT_EQ(row.targetLabel(), nullptr);
    ASSERT_NE(row.titleLabel(), nullptr);
    EXPECT_EQ(row.titleLabel()->text(), "Changement dans une zone sensible");
    EXPECT_EQ(row.secondLine()->text(), "Un fichier a changé.");
    EXPECT_TRUE(row.secondLine()->wordWrap());
    // One alert needs no count and a new one no status, so both badges are absent rather than
    // empty.
    EXPECT_EQ(row.countBadge(), nullptr);
    EXPECT_EQ(row.statusBadge(), nullptr);
    EXPECT_EQ(row.drawnOpacity(), 1.0);
    EXPECT_EQ(row.ageLabel()->text(), "À l'instant");
    // The row speaks as one sentence of severity, second line and age. Its children are hidden
    // from accessibility so that the same words are not read again one by one.
    EXPECT_EQ(row.spokenLabel(), "Avertissement, Un fichier a changé., À l'instant");
    EXPECT_EQ(row.accessibleName(), row.spokenLabel());
    EXPECT_TRUE(ignoresAccessibilityChildren(&row));

    std::vector<QString> items;
    for (auto* item : row.actionsMenu()->items()) items.push_back(item->text());
    EXPECT_EQ(items, (std::vector<QString>{"Marquer comme résolue", "Ignorer"}));
    EXPECT_EQ(row.actionsMenu()->accessibleName(), "Actions sur l'alerte");
}

TEST_F(AlertGroupTest, RowOfAResolvedGroupWithTarget) {
    // The three targets differ, and the row shows that of the first alert of the group.
    const auto group = groupOf({alert(30, S::resolved, "/Users/ana/projets/très/long/chemin/fichier.txt"),
                                alert(60, S::resolved, "/x"), alert(90, S::resolved, "/y")});
    AlertGroupRow row(*state, group, true, nullptr, now());
    ASSERT_NE(row.targetLabel(), nullptr);
    // At 120 pixels the path can't fit. It is shortened at its start, so the file name, the part
    // that tells paths apart, stays readable.
    row.targetLabel()->resize(120, 20);
    EXPECT_TRUE(row.targetLabel()->shownText().startsWith(QStringLiteral("…")));
    EXPECT_TRUE(row.targetLabel()->shownText().endsWith(QStringLiteral("fichier.txt")));
    EXPECT_EQ(row.secondLine()->text(), "Changement dans une zone sensible");
    ASSERT_NE(row.countBadge(), nullptr);
    EXPECT_EQ(row.countBadge()->text(), "×3");
    EXPECT_TRUE(row.countBadge()->onSelectedRow());
    ASSERT_NE(row.statusBadge(), nullptr);
    EXPECT_EQ(row.statusBadge()->text(), "Résolu");
    EXPECT_DOUBLE_EQ(row.drawnOpacity(), 0.6);
    // The sentence carries the whole path even though the label was just cut, and it ends with the
    // count and the status that the badges show.
    EXPECT_EQ(row.spokenLabel(),
              "Avertissement, /Users/ana/projets/très/long/chemin/fichier.txt, Changement dans une zone sensible, "
              "À l'instant, 3 occurrences, Résolu");

    std::vector<QString> actions;
    for (auto* action : row.accessibilityActions()) actions.push_back(action->text());
    EXPECT_EQ(actions, (std::vector<QString>{"Ignorer", "Remettre à nouveau"}));
}

TEST_F(AlertGroupTest, MenuIgnoresEveryAlertOfTheGroup) {
    std::vector<SecurityAlert> alerts;
    // The ages run from 100 to 140 seconds, newest first. Status "reviewing" gives the menu its
    // full three items.
    for (int i = 0; i < 5; ++i) alerts.push_back(alert(10.0 * i + 100, S::reviewing));
    state->setAlerts(alerts);
    AlertGroupRow row(*state, groupOf(alerts), false, nullptr, now());
    auto items = row.actionsMenu()->items();
    ASSERT_EQ(items.size(), 3u);
    // Item 1 is "Ignorer" in the list for "reviewing"; for an ignored or resolved group the same
    // index would be another action.
    items[1]->trigger();
    settle();
    EXPECT_EQ(service->updated.size(), 5u);
    for (const auto& x : state->alerts()) EXPECT_EQ(x.status, S::ignored);

    // The accessibility action does the same.
    row.accessibilityActions()[0]->trigger();
    settle();
    // Action 0 is "Marquer comme résolue" both for "reviewing", the status the row was built with,
    // and for "ignored", the status the menu has just set. The result therefore holds whether or
    // not the row has redrawn.
    for (const auto& x : state->alerts()) EXPECT_EQ(x.status, S::resolved);
}

}  // namespace
}  // namespace quorrin

// The journal's rows: event rows, run rows and their severity badges.
#include <gtest/gtest.h>

#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/Features/Activity/ActivityRows.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;

class ActivityRowsTest : public test::DSTest {
protected:
    // The design-system clock of DSTest, so that relative ages are stable.
    double now() const { return DSEnvironment::shared().now(); }
    // The event is five seconds old by the test clock. Its arguments start with the target, unlike
    // the order used for events in the filtering tests.
    ActivityEvent ev(std::string target = "/Users/ana/projets/app/main.swift", DSStatusKind severity = DSStatusKind::info,
                     std::string app = "Claude") {
        return test::event(K::fileWrite, std::move(target), severity, now() - 5, std::move(app));
    }
};

TEST_F(ActivityRowsTest, EventRowShowsDetailsOnlyWhenPresent) {
    ActivityEvent plain = ev();
    ActivityEventRow row(plain, false);
    EXPECT_EQ(row.titleLabel()->text(), "Écriture fichier");
    // The event's app name is "Claude"; the row shows the display name.
    EXPECT_EQ(row.appLabel()->text(), "Claude Desktop");
    EXPECT_EQ(row.targetLabel()->text(), "/Users/ana/projets/app/main.swift");
    // Without details the label is not created at all, so callers must expect a null pointer.
    EXPECT_EQ(row.detailsLabel(), nullptr);

    ActivityEvent detailed = ev();
    detailed.details = "Accès bloqué (mode Protection) : écriture refusée";
    ActivityEventRow second(detailed, false);
    ASSERT_NE(second.detailsLabel(), nullptr);
    EXPECT_EQ(second.detailsLabel()->text(), QString::fromStdString(*detailed.details));
    // Nothing but the details was changed, so the blocked title comes from their text here and not
    // from the event's `blocked` flag.
    EXPECT_EQ(second.titleLabel()->text(), "Accès bloqué dans une zone sensible");

    // One element, spoken in a fixed order; the age comes last.
    EXPECT_TRUE(ignoresAccessibilityChildren(&second));
    // Takes the time as an argument. The row's own accessible name can equal it only because both
    // use the same fixed clock.
    const std::string spoken = ActivityEventRow::spokenLabel(detailed, now());
    // Only the start is compared, because the age follows it.
    EXPECT_TRUE(spoken.starts_with("Information, Accès bloqué dans une zone sensible, Claude Desktop, "
                                   "/Users/ana/projets/app/main.swift, Accès bloqué (mode Protection) : écriture refusée, "))
        << spoken;
    EXPECT_EQ(second.accessibleName().toStdString(), spoken);
}

TEST_F(ActivityRowsTest, SystemAppReadsUnknownOrigin) {
    // An event attributed to "Système" names no app the user could recognise, so the row replaces
    // the name.
    ActivityEventRow row(ev("/x", DSStatusKind::info, "Système"), false);
    EXPECT_EQ(row.appLabel()->text(), "Origine inconnue");
}

// Where the row is narrow, its title breaks between words onto a second line rather than
// losing its end, and the app's name beside it stays whole.
TEST_F(ActivityRowsTest, ANarrowRowBreaksItsTitleAndKeepsTheAppsName) {
    ActivityEvent blocked = ev("~/Secrets/doc.txt", DSStatusKind::critical, "Claude Code");
    // The helper makes file writes, so the kind is replaced afterwards.
    blocked.kind = K::sensitiveAccess;
    // The facts decide the title: a removal whose outcome is undone reads as refused, with the
    // file put back.
    blocked.facts = ActivityFacts{.action = ActivityFacts::Action::access,
                                  .operations = {ActivityFacts::Operation::remove},
                                  .outcome = ActivityFacts::Outcome::undone};
    ActivityEventRow row(blocked, false);
    EXPECT_EQ(row.titleLabel()->text(), "Suppression refusée, fichier remis en place");
    // heightForWidth() gives a negative number when a layout has no height that depends on width;
    // the size hint then takes its place.
    row.resize(340, row.heightForWidth(340) > 0 ? row.heightForWidth(340) : row.sizeHint().height());
    row.show();
    // Label sizes are settled when the layout runs, so the row must be shown and its events
    // processed before any geometry is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(row.titleLabel()->wordWrap());
    EXPECT_FALSE(row.titleLabel()->isElided());
    // Compares the height the text needs at its actual width with the height it got, allowing one
    // pixel for rounding.
    EXPECT_LE(row.titleLabel()->heightForWidth(row.titleLabel()->width()), row.titleLabel()->height() + 1)
        << "the title's second line has no room";
    EXPECT_FALSE(row.appLabel()->isElided()) << row.appLabel()->width();
}

// Where there is room the row uses it: the title on one line and the path whole; a rename
// shows its old path and its new name.
TEST_F(ActivityRowsTest, AWideRowKeepsItsTitleOnOneLineAndItsPathWhole) {
    ActivityEvent renamed = ev("~/Secrets/projets/config.old", DSStatusKind::warning, "Système");
    // For a rename the event's target is the new path and `other` is the old name in the same
    // folder. The row puts the old name on the folder's path and then adds the new name alone.
    renamed.facts = ActivityFacts{.action = ActivityFacts::Action::change,
                                  .operations = {ActivityFacts::Operation::rename},
                                  .other = "config"};
    ActivityEventRow row(renamed, false);
    EXPECT_EQ(row.titleLabel()->text(), "Renommage de fichier");
    EXPECT_EQ(row.targetLabel()->text(), "~/Secrets/projets/config → config.old");
    const int width = 700;
    row.resize(width, row.heightForWidth(width) > 0 ? row.heightForWidth(width) : row.sizeHint().height());
    row.show();
    QCoreApplication::processEvents();
    const int oneLine = QFontMetrics(row.titleLabel()->font()).height();
    // Less than two line heights leaves room for some padding around one line but not for a second
    // line of text.
    EXPECT_LT(row.titleLabel()->height(), 2 * oneLine) << "the title wraps in a wide row";
    // shownText() is what is left after shortening, so equality means nothing was cut.
    EXPECT_EQ(row.targetLabel()->shownText(), row.targetLabel()->text());
}

TEST_F(ActivityRowsTest, LongTargetsLoseTheirMiddle) {
    const std::string target = "/Users/ana/un/tres/long/chemin/qui/ne/tient/pas/dans/la/ligne/fichier-final.txt";
    ActivityEventRow row(ev(target), false);
    // 160 pixels cannot hold the path. The label is resized directly, so no layout pass is needed
    // before reading the text.
    row.targetLabel()->resize(160, 20);
    const QString shown = row.targetLabel()->shownText();
    // The path is plain ASCII, so its byte count and QString's count of UTF-16 units can be
    // compared.
    EXPECT_LT(shown.size(), static_cast<qsizetype>(target.size()));
    EXPECT_TRUE(shown.startsWith("/Users")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".txt")) << shown.toStdString();
}

TEST_F(ActivityRowsTest, RunRowCountsItsEventsAndShowsTheFolder) {
    std::vector<ActivityEvent> events;
    for (int i = 0; i < 12; ++i) events.push_back(ev("/Users/ana/projets/app/f" + std::to_string(i) + ".txt"));
    ActivityRunRow row(events, true);
    EXPECT_EQ(row.countBadge()->text(), "×12");
    // The files lie in projets/app, but the folder is cut to three components. This is why the
    // file names below start with app/.
    EXPECT_EQ(row.folderLabel()->text(), "/Users/ana/projets");
    // Which files, not only how many: the first three, then the count of the others; a file
    // seen twice is one.
    EXPECT_EQ(row.filesLabel()->text(), "app/f0.txt, app/f1.txt, app/f2.txt et 9 autre(s)");
    // Two distinct files are fewer than the three shown, so no count of others follows. They keep
    // the order in which they were first seen.
    EXPECT_EQ(ActivityRunRow::filesText({events[0], events[1], events[0]}), "app/f0.txt, app/f1.txt");
    // The row was made as selected and must pass that on to both of its badges.
    EXPECT_TRUE(row.countBadge()->onSelectedRow());
    EXPECT_TRUE(row.severityBadge()->onSelectedRow());

    const std::string spoken = ActivityRunRow::spokenLabel(events, now());
    // The count is spoken as a word after the title, since the ×12 of the badge is only for the
    // eye.
    EXPECT_TRUE(spoken.starts_with("Information, Écriture fichier, 12 occurrences, Claude Desktop, /Users/ana/projets, "))
        << spoken;

    ActivityEvent blocked = events.front();
    blocked.blocked = true;
    // A run of one event is accepted, and its title follows that event's `blocked` flag.
    ActivityRunRow blockedRow({blocked}, false);
    EXPECT_EQ(blockedRow.titleLabel()->text(), "Accès bloqué dans une zone sensible");
    EXPECT_FALSE(blockedRow.countBadge()->onSelectedRow());
}

TEST_F(ActivityRowsTest, SeverityBadgesShareInformationButKeepTheirGlyphs) {
    struct Row {
        DSStatusKind kind;
        const char* label;
        const char* icon;
    };
    // Three severities share one label, so the glyph and the kind are what still tell them apart;
    // both are checked for each row.
    for (const Row& r : std::vector<Row>{{DSStatusKind::critical, "Critique", "exclamationmark.octagon.fill"},
                                         {DSStatusKind::warning, "Avertissement", "exclamationmark.triangle.fill"},
                                         {DSStatusKind::success, "Information", "checkmark.circle.fill"},
                                         {DSStatusKind::info, "Information", "info.circle.fill"},
                                         {DSStatusKind::neutral, "Information", "circle.fill"}}) {
        SeverityLevelBadge badge(r.kind, false);
        EXPECT_EQ(badge.text(), r.label);
        EXPECT_EQ(badge.icon(), QString(r.icon));
        EXPECT_EQ(badge.kind(), r.kind);
    }
    // The selected state is given at construction, so both values are tried on otherwise equal
    // rows.
    ActivityEventRow selected(ev(), true);
    EXPECT_TRUE(selected.severityBadge()->onSelectedRow());
    ActivityEventRow unselected(ev(), false);
    EXPECT_FALSE(unselected.severityBadge()->onSelectedRow());
}

}  // namespace
}  // namespace quorrin

/*
 * Drives the sensitive zones screen through its real widgets and checks what they show against the
 * zones stored in the application state. A typical test seeds the state with the fixture's add,
 * builds a view on it, then acts by click, key press or a direct change of the state, and reads
 * back both sides. The later tests do the same with the sheet that adds a zone, either opened from
 * the view or built alone on the state. After an action that may replace widgets, flushDeletes
 * runs before the screen is looked at again.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/SensitiveZones/AddSensitiveZoneSheet.hpp"
#include "app/Features/SensitiveZones/SensitiveZoneDetail.hpp"
#include "app/Features/SensitiveZones/SensitiveZoneRow.hpp"
#include "app/Features/SensitiveZones/SensitiveZonesView.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/Features/Rules/RulesTestSupport.hpp"

namespace quorrin {
namespace {

using Category = SensitiveZone::Category;
using Monitoring = SensitiveZone::Monitoring;
using test::flushDeletes;
using test::makeZone;

// GoogleTest builds a new fixture object for each test, so each test starts with its own shell and
// no zone left over from another.
class ZonesViewTest : public test::ShellTest {
protected:
    test::Shell shell;
    AppState& state() { return *shell.state; }

    // Returns the test's own copy of the zone. Its id matches the stored one, which is how tests
    // find the zone again, but later changes in the state, such as a new level, do not reach this
    // copy.
    SensitiveZone add(SensitiveZone zone) {
        state().addZone(zone);
        return zone;
    }
    // Reads the tiles in screen order: all zones, then those at block, alert and observe. The
    // values stay text, so an empty count has to read "0" and not be blank.
    static std::vector<QString> counterValues(const SensitiveZonesView& view) {
        std::vector<QString> out;
        for (auto* tile : view.counters()) out.push_back(tile->valueLabel()->text());
        return out;
    }
    // Labels in the order the list shows them, across sections. Section titles are not part of it;
    // they come from sectionTitles().
    static std::vector<std::string> rowLabels(const SensitiveZonesView& view) {
        std::vector<std::string> out;
        for (auto* row : view.rows()) out.push_back(row->zone().label);
        return out;
    }
    // Clicks the row of `id` in the list, as the user does.
    static void clickRow(SensitiveZonesView& view, const UUID& id) {
        // Walks list items rather than view.rows(), because the click needs the item's place on
        // screen. An item whose widget is not a zone row gives null in the cast and is passed
        // over.
        for (int i = 0; i < view.list()->count(); ++i) {
            auto* item = view.list()->item(i);
            auto* row = qobject_cast<SensitiveZoneRow*>(view.list()->itemWidget(item));
            if (row && row->zone().id == id) {
                // visualItemRect answers in viewport coordinates, so the click goes to the
                // viewport and not to the list itself. The tests that call this resize and show
                // the view first, so that the rows have a real layout.
                const QRect area = view.list()->visualItemRect(item);
                test::leftClick(view.list()->viewport(), area.center());
                return;
            }
        }
        // FAIL needs a function returning void, and it leaves only this helper: the calling test
        // goes on, and its next checks on the selection fail too.
        FAIL() << "no row";
    }
};

TEST_F(ZonesViewTest, EmptyScreen) {
    SensitiveZonesView view(state());
    EXPECT_EQ(counterValues(view), (std::vector<QString>{"0", "0", "0", "0"}));
    EXPECT_TRUE(view.sectionTitles().empty());
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(view.detail(), nullptr);
    // The view is never shown here. isHidden() tells whether the widget itself was hidden, while
    // isVisible() would be false for it in an unshown window whatever its state.
    EXPECT_FALSE(view.emptyDetail()->isHidden());
    EXPECT_EQ(view.windowTitle(), "Zones sensibles");
}

// The zones are added out of display order on purpose: the code zone comes first and "beta" comes
// before both spellings of alpha.
TEST_F(ZonesViewTest, SectionsInCategoryOrderAndCounters) {
    add(makeZone("Projets", "~/Projets", Category::codebase, Monitoring::observe));
    add(makeZone("beta", "~/.b", Category::credentials, Monitoring::block));
    add(makeZone("Alpha", "~/.a", Category::credentials, Monitoring::alert));
    add(makeZone("alpha", "~/.a2", Category::credentials, Monitoring::alert));
    SensitiveZonesView view(state());
    // Only the two categories that hold a zone get a section, and credentials come before code
    // although the code zone was added first.
    EXPECT_EQ(view.sectionTitles(), (std::vector<QString>{"Identifiants & clés", "Code source"}));
    // Inside a section the order is by label, not by insertion. "Projets" is last because its
    // whole section comes last.
    EXPECT_EQ(rowLabels(view), (std::vector<std::string>{"Alpha", "alpha", "beta", "Projets"}));
    // Four zones in all: one at block (beta), two at alert (Alpha and alpha), one at observe
    // (Projets).
    EXPECT_EQ(counterValues(view), (std::vector<QString>{"4", "1", "2", "1"}));
    // The three level counters name the level they count, so none reads as a number of alerts.
    std::vector<QString> titles;
    for (auto* tile : view.counters()) titles.push_back(tile->titleLabel()->text());
    EXPECT_EQ(titles, (std::vector<QString>{"Zones suivies", "Niveau Bloquer", "Niveau Alerter", "Niveau Observer"}));
    // The default answer to an AI tool is to ask: the note says so, not that it is refused.
    EXPECT_EQ(view.counters()[1]->noteLabel()->text(), "Demandé quand le mode Protection est actif");
}

TEST_F(ZonesViewTest, RowShowsTheLevelAndIsReadAsOneElement) {
    add(makeZone("Clés", "~/.ssh", Category::credentials, Monitoring::observe));
    add(makeZone("Secrets", "/a/very/long/path/that/does/not/fit/in/the/row/at/all/secret", Category::credentials,
                 Monitoring::block));
    SensitiveZonesView view(state());
    auto rows = view.rows();
    // Stops the test before rows[0] and rows[1] are read if a row is missing.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->badge()->text(), "Observer");
    EXPECT_EQ(rows[0]->badge()->kind(), DSStatusKind::info);
    EXPECT_EQ(rows[0]->badge()->icon(), QString("eye.fill"));
    EXPECT_EQ(rows[0]->tile()->symbol(), "key.fill");
    // Label, path and level are joined into one name on the row, so a screen reader gets them
    // together rather than as separate texts.
    EXPECT_EQ(rows[0]->accessibleName(), "Clés, ~/.ssh, Niveau : Observer");
    EXPECT_EQ(rows[1]->badge()->text(), "Bloquer");
    EXPECT_EQ(rows[1]->badge()->icon(), QString("hand.raised.fill"));

    // At 120 pixels the long path cannot fit. The three checks together show that the cut is in
    // the middle: the start and the last folder remain, with an ellipsis character (U+2026)
    // between them.
    rows[1]->pathText()->resize(120, rows[1]->pathText()->height());
    const QString shown = rows[1]->pathText()->shownText();
    EXPECT_TRUE(shown.startsWith("/a")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("secret")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

// Follows one zone through a click on its row, a change of level in the detail and a move to
// another zone, checking at each stage that state, counters, row and detail agree.
TEST_F(ZonesViewTest, ChoosingALevelAppliesItAndKeepsTheZoneSelected) {
    // The state keeps zones in the order they were added, so this one is sensitiveZones()[0]
    // below, wherever the list shows it.
    const SensitiveZone work = add(makeZone("Travail", "~/Travail", Category::work, Monitoring::observe));
    const SensitiveZone keys = add(makeZone("Clés", "~/.ssh", Category::credentials, Monitoring::alert));
    SensitiveZonesView view(state());
    view.resize(1300, 800);
    view.show();

    clickRow(view, work.id);
    flushDeletes();
    ASSERT_EQ(view.selectedZoneID(), work.id);
    SensitiveZoneDetail* detail = view.detail();
    ASSERT_NE(detail, nullptr);
    // The picker's positions are 0 for observe, 1 for alert and 2 for block.
    EXPECT_EQ(detail->levelPicker()->currentIndex(), 0);
    // No event or alert has been given to the state, so the detail shows its text for no known
    // change.
    EXPECT_EQ(detail->lastChangeText()->text(), "Aucun récemment");
    EXPECT_EQ(detail->categoryText()->text(), "Professionnel");
    EXPECT_EQ(detail->pathText()->text(), "~/Travail");
    EXPECT_TRUE(detail->pathText()->textInteractionFlags() & Qt::TextSelectableByMouse);

    detail->levelPicker()->segment(2)->click();
    flushDeletes();
    EXPECT_EQ(state().sensitiveZones()[0].monitoring, Monitoring::block);
    EXPECT_EQ(state().sensitiveZones()[0].id, work.id);
    // Only the level of the first zone moved, from observe to block: still two zones, now one at
    // block, one at alert and none at observe.
    EXPECT_EQ(counterValues(view), (std::vector<QString>{"2", "1", "1", "0"}));
    // The same pointer means the detail was updated in place. Rebuilding it would destroy the
    // picker the user has just clicked.
    EXPECT_EQ(view.detail(), detail);
    EXPECT_EQ(view.selectedZoneID(), work.id);
    EXPECT_EQ(detail->monitoringKind(), DSStatusKind::critical);
    EXPECT_EQ(detail->helpText()->text().toStdString(),
              "Quand le mode Protection sera actif, un outil IA en ligne de commande qui veut y entrer vous sera "
              "demandé. Les changements sont enregistrés comme critiques.");
    // The row is looked up by id after the change, so the search does not depend on its position
    // or on whether the list replaced its widgets.
    SensitiveZoneRow* workRow = nullptr;
    for (auto* row : view.rows())
        if (row->zone().id == work.id) workRow = row;
    ASSERT_NE(workRow, nullptr);
    EXPECT_TRUE(workRow->isSelected());
    EXPECT_EQ(workRow->badge()->text(), "Bloquer");
    EXPECT_TRUE(view.list()->currentItem() != nullptr);

    // Another zone shows its own stored level.
    clickRow(view, keys.id);
    flushDeletes();
    ASSERT_NE(view.detail(), nullptr);
    // The detail is read again from the view here, since showing another zone may use another
    // widget than the one held in detail.
    EXPECT_EQ(view.detail()->zone().id, keys.id);
    EXPECT_EQ(view.detail()->levelPicker()->currentIndex(), 1);
    EXPECT_EQ(view.detail()->monitoringDraft(), Monitoring::alert);
    // workRow was taken before the second click. Reading it here relies on the list keeping its
    // row widgets when only the selection moves.
    EXPECT_FALSE(workRow->isSelected());
}

// Setting the root folder to block is refused. The stored level stays at observe, the picker
// returns from 2 to 0 to match it, and the reason takes the place of the help text.
TEST_F(ZonesViewTest, ALevelThatCannotBeSavedGoesBackAndSaysWhy) {
    const SensitiveZone root = add(makeZone("Tout", "/", Category::personal, Monitoring::observe));
    SensitiveZonesView view(state());
    view.resize(1300, 800);
    view.show();
    clickRow(view, root.id);
    flushDeletes();
    SensitiveZoneDetail* detail = view.detail();
    ASSERT_NE(detail, nullptr);
    detail->levelPicker()->segment(2)->click();  // Bloquer
    flushDeletes();
    EXPECT_EQ(state().sensitiveZones()[0].monitoring, Monitoring::observe);
    EXPECT_EQ(detail->levelPicker()->currentIndex(), 0);
    // indexOf gives -1 when the text is absent, so this only asks that the reason appear somewhere
    // in the help.
    EXPECT_NE(detail->helpText()->text().indexOf("trop large"), -1);
}

TEST_F(ZonesViewTest, KeyboardMovesTheSelectionAcrossSectionHeaders) {
    // The two zones are in different categories, so a section header stands between their rows.
    // One press of Down has to pass over it and land on the next zone.
    const SensitiveZone keys = add(makeZone("Clés", "~/.ssh", Category::credentials));
    const SensitiveZone code = add(makeZone("Code", "~/Code", Category::codebase));
    SensitiveZonesView view(state());
    view.resize(1300, 800);
    view.show();
    clickRow(view, keys.id);
    // The arrow key is meant for the list, so the list takes the focus before the key is sent.
    view.list()->setFocus();
    test::pressKey(view.list(), Qt::Key_Down);
    flushDeletes();
    EXPECT_EQ(view.selectedZoneID(), code.id);
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->zone().id, code.id);
}

TEST_F(ZonesViewTest, RowsUpdatedInPlaceShowWhatAFreshScreenShows) {
    // Each step changes the zones or the selection of the same screen; its sections and rows
    // are then compared with those of a screen built afresh on the same state.
    const SensitiveZone keys = add(makeZone("Clés", "~/.ssh", Category::credentials, Monitoring::observe));
    const SensitiveZone code = add(makeZone("Code", "~/Code", Category::codebase));
    const SensitiveZone notes = add(makeZone("Notes", "~/Notes", Category::personal, Monitoring::observe));
    SensitiveZonesView view(state());
    view.resize(1300, 800);
    view.show();
    // Turns a screen into plain text: titles first, then for each row its label, level, selection
    // mark and accessible name. Two views never share widgets, so text is what can be compared.
    const auto describe = [](const SensitiveZonesView& v) {
        std::vector<std::string> out;
        for (const auto& title : v.sectionTitles()) out.push_back("section " + title.toStdString());
        for (auto* row : v.rows())
            out.push_back(row->labelText()->text().toStdString() + " " + row->badge()->text().toStdString() +
                          (row->isSelected() ? " selected" : "") + " " + row->accessibleName().toStdString());
        return out;
    };
    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    // The steps build on each other and must stay in this order. The zone chosen first stays
    // selected while others are changed, added and removed, and is itself removed only at the end.
    const std::vector<Step> steps{
        {"a row chosen", [&] { clickRow(view, code.id); }},
        {"the chosen zone's level", [&] { state().updateZoneMonitoring(code.id, Monitoring::block); }},
        {"another zone's level", [&] { state().updateZoneMonitoring(notes.id, Monitoring::alert); }},
        {"a zone added before the others", [&] { add(makeZone("Avis", "~/Avis", Category::credentials)); }},
        {"a new category", [&] { add(makeZone("Banque", "~/Banque", Category::financial)); }},
        {"a zone removed", [&] { state().removeZone(keys.id); }},
        {"the chosen zone removed", [&] { state().removeZone(code.id); }},
    };
    for (const auto& step : steps) {
        // Adds the step's name to any failure reported inside the loop.
        SCOPED_TRACE(step.name);
        step.apply();
        flushDeletes();
        // Built after the step and destroyed at the end of the turn, so it never goes through an
        // update in place itself.
        SensitiveZonesView fresh(state());
        // A new view selects its first zone by itself. The selection is copied so that a
        // difference in the text comes from the update and not from another choice.
        if (view.selectedZoneID()) fresh.select(*view.selectedZoneID());
        EXPECT_EQ(describe(view), describe(fresh));
        // Counts the row widgets still alive under the list. A row dropped from rows() but not
        // deleted would make the first number larger; pending deletions have to be flushed before
        // this.
        EXPECT_EQ(view.list()->findChildren<SensitiveZoneRow*>().size(), view.rows().size());
    }
}

// Choosing the protection mode is not enough to change the texts: they change once a refresh has
// made protection effective.
TEST_F(ZonesViewTest, ProtectionActiveChangesTheNoteAndTheBlockHelp) {
    const SensitiveZone zone = add(makeZone("Clés", "~/.ssh", Category::credentials, Monitoring::block));
    shell.setStatus(DaemonStatus::running);
    state().setProtectionMode(ProtectionMode::protection);
    *shell.ping = test::protectingPing();
    SensitiveZonesView view(state());
    view.select(zone.id);
    // The ping answer is prepared but no refresh has read it yet, so the note and the help still
    // speak of protection as something to come.
    EXPECT_EQ(view.counters()[1]->noteLabel()->text(), "Demandé quand le mode Protection est actif");
    EXPECT_TRUE(view.detail()->helpText()->text().startsWith("Quand le mode Protection sera actif, un outil IA"));

    shell.refresh();
    flushDeletes();
    // The texts below depend on this condition. Stopping here separates a wrong health state from
    // a wrong wording.
    ASSERT_TRUE(state().protectionHealth().isEffective());
    EXPECT_EQ(view.counters()[1]->noteLabel()->text(), "Les outils IA doivent vous demander");
    // Only the note changes with protection; the tile still counts the one zone at block.
    EXPECT_EQ(view.counters()[1]->valueLabel()->text(), "1");
    EXPECT_TRUE(view.detail()->helpText()->text().startsWith("Un outil IA en ligne de commande qui veut y entrer"));
}

TEST_F(ZonesViewTest, DetailShowsTheLatestChangeFromEventsAndAlerts) {
    // The time zone and the locale are both fixed because the expected dates are written out in
    // French with a UTC hour.
    test::ScopedTimeZone utc("UTC");
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // The path ends with a slash while the alert below targets the folder without one; the two
    // must still be matched.
    const SensitiveZone zone = add(makeZone("Projets", "~/Projets/", Category::codebase));
    SensitiveZonesView view(state());
    view.select(zone.id);
    EXPECT_EQ(view.detail()->lastChangeText()->text(), "Aucun récemment");
    // These are pointers, so the comparison at the end tells rows that were kept from new rows
    // showing the same text.
    const auto rowsBefore = view.rows();

    // A write to a file deep inside the folder counts as a change of the zone.
    state().setRecentEvents({test::event(ActivityEvent::Kind::fileWrite, "~/Projets/app/main.c", DSStatusKind::info,
                                         test::utcInstant(9, 30))});
    EXPECT_EQ(view.detail()->lastChangeText()->text(), "15 janv. 2025 09:30");
    SecurityAlert alert;
    alert.target = "~/Projets";
    // Later than the event, 10:05 against 09:30, so the alert's time replaces the event's in the
    // detail.
    alert.timestamp = test::utcInstant(10, 5);
    state().setAlerts({alert});
    EXPECT_EQ(view.detail()->lastChangeText()->text(), "15 janv. 2025 10:05");
    EXPECT_EQ(view.rows(), rowsBefore);  // other changes of the state leave the list alone
    // The default locale belongs to the whole process and would otherwise carry over to the tests
    // that follow.
    QLocale::setDefault(QLocale::system());
}

// The list opens on its first zone, and removing the zone shown moves the selection to the
// first zone left (the detail then shows nothing only once no zone is left).
TEST_F(ZonesViewTest, TheFirstZoneIsSelectedAndARemovalMovesTheSelection) {
    const SensitiveZone a = add(makeZone("A", "~/A"));
    const SensitiveZone b = add(makeZone("B", "~/B"));
    SensitiveZonesView view(state());
    // Nothing was clicked: the view made this choice when it was built.
    ASSERT_EQ(view.selectedZoneID(), a.id);
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_TRUE(view.emptyDetail()->isHidden());
    view.detail()->deleteButton()->click();
    flushDeletes();
    EXPECT_EQ(state().sensitiveZones().size(), 1u);
    EXPECT_EQ(rowLabels(view), (std::vector<std::string>{"B"}));
    EXPECT_EQ(view.selectedZoneID(), b.id);
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->zone().id, b.id);
    // One row is left, and the zone that took over the selection must also look selected in the
    // list.
    for (auto* row : view.rows()) EXPECT_TRUE(row->isSelected());
    EXPECT_EQ(counterValues(view)[0], "1");

    // The button is fetched again through view.detail(), because the detail shown now may not be
    // the widget clicked the first time.
    view.detail()->deleteButton()->click();
    flushDeletes();
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_FALSE(view.emptyDetail()->isHidden());
    EXPECT_EQ(view.selectedZoneID(), std::nullopt);
}

// Same fixture under another suite name, so the sheet's tests can be run or filtered by
// themselves.
class AddZoneSheetTest : public ZonesViewTest {};

TEST_F(AddZoneSheetTest, OpensEmptyAndAddsATrimmedZoneLast) {
    const SensitiveZone zebra = add(makeZone("Zèbre", "~/Z", Category::personal));
    SensitiveZonesView view(state());
    view.addButton()->click();
    ASSERT_TRUE(view.showAddSheet());
    AddSensitiveZoneSheet* sheet = view.addSheet();
    EXPECT_EQ(sheet->labelField()->text(), "");
    EXPECT_EQ(sheet->pathField()->text(), "");
    // The sheet starts on the personal category and on level 1, alert. A user who fills in only
    // the two texts gets a zone with these values.
    EXPECT_EQ(sheet->categoryPicker()->currentText(), "Personnel");
    EXPECT_EQ(sheet->categoryPicker()->count(), 6);
    EXPECT_EQ(sheet->monitoringPicker()->currentIndex(), 1);
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    EXPECT_EQ(sheet->closeButton()->accessibleName(), "Fermer");
    EXPECT_EQ(sheet->browseButton()->text(), "Parcourir…");

    // A label made of spaces counts as empty, so the button stays disabled even with a usable
    // path. Both texts are judged, and later stored, without their outer spaces.
    sheet->labelField()->setText("   ");
    sheet->pathField()->setText("  ~/Projets ");
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    sheet->labelField()->setText(" Projets ");
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    sheet->addButton()->click();
    flushDeletes();
    EXPECT_FALSE(view.showAddSheet());

    ASSERT_EQ(state().sensitiveZones().size(), 2u);
    // The new zone is the last one stored. This is a reference into the state's list, so the zones
    // must not change while it is in use.
    const SensitiveZone& zone = state().sensitiveZones().back();
    EXPECT_EQ(zone.path, "~/Projets");
    EXPECT_EQ(zone.label, "Projets");
    EXPECT_EQ(zone.category, Category::personal);
    EXPECT_EQ(zone.monitoring, Monitoring::alert);
    EXPECT_EQ(zone.lastAccess, std::nullopt);
    // Both zones are personal, so the label decides: "Projets" is shown before "Zèbre" although it
    // was stored after it.
    EXPECT_EQ(rowLabels(view), (std::vector<std::string>{"Projets", "Zèbre"}));
    EXPECT_EQ(view.selectedZoneID(), zebra.id);  // the new zone does not take the selection
}

TEST_F(AddZoneSheetTest, AZoneThatCannotBeAddedKeepsTheSheetOpenWithTheReason) {
    SensitiveZonesView view(state());
    view.addButton()->click();
    ASSERT_TRUE(view.showAddSheet());
    AddSensitiveZoneSheet* sheet = view.addSheet();
    // isVisibleTo asks whether the label would show if the sheet did, so the answer does not
    // depend on the sheet being on screen.
    EXPECT_FALSE(sheet->errorLabel()->isVisibleTo(sheet));
    sheet->labelField()->setText("Tout");
    sheet->pathField()->setText("/");
    // Sends the picker's own signal, as a choice by the user would, so that the sheet takes block
    // as the level.
    emit sheet->monitoringPicker()->activated(2);  // Bloquer
    sheet->addButton()->click();
    flushDeletes();
    EXPECT_TRUE(view.showAddSheet());
    EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_NE(sheet->errorLabel()->text().indexOf("trop large"), -1);
    EXPECT_TRUE(state().sensitiveZones().empty());

    // A relative path is taken inside the home folder.
    sheet->pathField()->setText("Documents/Fiscal");
    sheet->addButton()->click();
    flushDeletes();
    EXPECT_FALSE(view.showAddSheet());
    ASSERT_EQ(state().sensitiveZones().size(), 1u);
    EXPECT_EQ(state().sensitiveZones()[0].path, "~/Documents/Fiscal");
}

TEST_F(AddZoneSheetTest, ChooserWritesTheTildeFormAndKeepsATypedLabel) {
    AddSensitiveZoneSheet sheet(state());
    // A fixed home folder makes the tilde form independent of the account that runs the test.
    sheet.setHomeFolder("/Users/user");
    std::optional<std::string> answer = "/Users/user/Documents/Fiscal";
    // The chooser stands in for the system panel and holds answer by reference, so each new value
    // below becomes the next folder picked.
    sheet.setFolderChooser([&answer](QWidget*) { return answer; });

    sheet.browseButton()->click();
    EXPECT_EQ(sheet.pathField()->text(), "~/Documents/Fiscal");
    // The label was empty, so it is filled from the last part of the path. The next pick shows
    // that a typed label is not replaced.
    EXPECT_EQ(sheet.labelField()->text(), "Fiscal");

    sheet.labelField()->setText("Impôts");
    answer = "/Volumes/Data/Notes";
    sheet.browseButton()->click();
    // This folder lies outside the home folder, so the path is kept in full.
    EXPECT_EQ(sheet.pathField()->text(), "/Volumes/Data/Notes");
    EXPECT_EQ(sheet.labelField()->text(), "Impôts");

    answer = std::nullopt;  // cancelled
    sheet.browseButton()->click();
    EXPECT_EQ(sheet.pathField()->text(), "/Volumes/Data/Notes");

    // QComboBox does not emit activated when its index is set by code, so the signal is sent by
    // hand as a user's choice would.
    sheet.categoryPicker()->setCurrentIndex(1);
    emit sheet.categoryPicker()->activated(1);
    sheet.monitoringPicker()->segment(2)->click();
    sheet.addButton()->click();
    ASSERT_EQ(state().sensitiveZones().size(), 1u);
    EXPECT_EQ(state().sensitiveZones()[0].category, Category::financial);
    EXPECT_EQ(state().sensitiveZones()[0].monitoring, Monitoring::block);
    EXPECT_EQ(state().sensitiveZones()[0].path, "/Volumes/Data/Notes");
}

TEST_F(AddZoneSheetTest, DuplicatePathsAreAddedAndCancelChangesNothing) {
    add(makeZone("A", "~/A"));
    {
        // The block ends this sheet's life before the second one is built.
        AddSensitiveZoneSheet sheet(state());
        sheet.labelField()->setText("A");
        sheet.pathField()->setText("~/A");
        sheet.show();
        // Return in the path field does not add the zone, even with both fields filled; only the
        // button does.
        test::pressKey(sheet.pathField(), Qt::Key_Return);
        EXPECT_EQ(state().sensitiveZones().size(), 1u);
        sheet.addButton()->click();
    }
    ASSERT_EQ(state().sensitiveZones().size(), 2u);
    // Label and path are the same for both, so the id is the only thing that tells the two zones
    // apart.
    EXPECT_NE(state().sensitiveZones()[0].id, state().sensitiveZones()[1].id);

    AddSensitiveZoneSheet sheet(state());
    sheet.labelField()->setText("B");
    sheet.pathField()->setText("~/B");
    // Both fields are filled in and could be added, which shows that closing the sheet discards
    // them.
    sheet.closeButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_EQ(state().sensitiveZones().size(), 2u);
}

}  // namespace
}  // namespace quorrin

/*
 * Drives the rules screen, its cards, its detail pane and the rule creation sheet as real Qt
 * widgets over the state of a test shell. A test stores rules in the state, builds a view on it,
 * then clicks, selects or filters, and compares the counters, cards, selection and detail with
 * what is stored. Actions that redraw are followed by flushDeletes, after which widgets that may
 * have been replaced are fetched from the view again. Expected texts are the French source texts;
 * the test that loads the English table empties it again at its end, because that table outlives a
 * test.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Base/Localized.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/Features/Rules/AddRuleSheet.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Rules/RuleCard.hpp"
#include "app/Features/Rules/RuleDetail.hpp"
#include "app/Features/Rules/RulesView.hpp"
#include "tests/app/Features/Rules/RulesTestSupport.hpp"

namespace quorrin {
namespace {

using test::flushDeletes;
using test::makeRule;

// GoogleTest builds a new fixture object for each test, so each starts with its own shell and no
// rules left by another.
class RulesViewTest : public test::ShellTest {
protected:
    test::Shell shell;
    AppState& state() { return *shell.state; }

    // Seeds the state's rule store through its own operation.
    Rule add(Rule rule) {
        // The rule handed back has the id it is stored under, so tests can compare it with the
        // view's selectedRuleID.
        state().addRule(rule);
        return rule;
    }

    // Reads the text painted on the tiles rather than the state, so a counter that was computed
    // but not redrawn is caught.
    static std::vector<QString> counterValues(const RulesView& view) {
        std::vector<QString> out;
        for (auto* tile : view.counters()) out.push_back(tile->valueLabel()->text());
        return out;
    }
    // Gives the names in the order of the cards on screen, so comparing them checks both the
    // filter and the order.
    static std::vector<std::string> cardNames(const RulesView& view) {
        std::vector<std::string> out;
        for (auto* card : view.cards()) out.push_back(card->rule().name);
        return out;
    }
};

TEST_F(RulesViewTest, EmptyScreenShowsZeroCountersAndTheInvitation) {
    RulesView view(state());
    EXPECT_EQ(counterValues(view), (std::vector<QString>{"0", "0"}));
    EXPECT_TRUE(view.cards().empty());
    EXPECT_EQ(view.detail(), nullptr);
    // isHidden is used rather than isVisible because this view is never shown: a child of a window
    // that is not on screen is not visible, even when nothing has hidden it.
    EXPECT_FALSE(view.emptyDetail()->isHidden());
    EXPECT_EQ(view.windowTitle(), "Règles");
}

// A card too narrow for its longest words side by side shows its "Quand / Pour / Alors"
// cells one above the other rather than cut a word.
TEST_F(RulesViewTest, ANarrowCardStacksItsCellsRatherThanCutAWord) {
    RuleCard card(state(), makeRule("path", RuleTrigger::pathAccess("~/.ssh/*"), RuleAction::notify), false);
    // There is one tagline for each of the three cells. The assertion stops the test before the
    // indexes below could run past the end.
    ASSERT_EQ(card.taglines().size(), 3u);
    card.resize(900, card.sizeHint().height());
    card.show();
    // The layout places the cells while events are processed, so their positions mean nothing
    // before this call.
    QCoreApplication::processEvents();
    // Equal tops mean the cells stand side by side at 900 wide; the strictly growing tops checked
    // at 300 mean a single column.
    EXPECT_EQ(card.taglines()[0]->y(), card.taglines()[1]->y());
    // heightForWidth gives -1 when a widget's height does not depend on its width, hence the fixed
    // height of 400 as a fallback.
    card.resize(300, card.heightForWidth(300) > 0 ? card.heightForWidth(300) : 400);
    QCoreApplication::processEvents();
    EXPECT_LT(card.taglines()[0]->y(), card.taglines()[1]->y());
    EXPECT_LT(card.taglines()[1]->y(), card.taglines()[2]->y());
}

// The counters count the rules that can fire ("Bientôt disponible" placeholders are not
// rules yet), whatever the filter.
TEST_F(RulesViewTest, CountersCountTheRulesThatCanFireWhateverTheFilter) {
    // Five rules are stored, four of them enabled. Filters below narrow the list to four, two and
    // one, while the counters are expected to stay at 3 and 2.
    add(makeRule("path", RuleTrigger::pathAccess("a"), RuleAction::notify));
    add(makeRule("mcp", RuleTrigger::mcpCall(), RuleAction::notify));  // enabled, not operational
    add(makeRule("apps", RuleTrigger::pathAccess("a"), RuleAction::notify, true, RuleScope::specificApps({"A", "B"})));
    add(makeRule("confirm", RuleTrigger::pathAccess("b"), RuleAction::requireConfirmation, false));
    add(makeRule("block", RuleTrigger::pathAccess("c"), RuleAction::block));
    RulesView view(state());
    EXPECT_EQ(counterValues(view), (std::vector<QString>{"3", "2"}));
    // The card pointers are kept, not their contents: a change of the alerts must leave the same
    // widgets in place rather than rebuild equal ones.
    const auto cardsBefore = view.cards();
    state().setAlerts({SecurityAlert{}});  // another change of the state
    EXPECT_EQ(view.cards(), cardsBefore);

    view.setFilter(RuleFilter::enabled);
    // This filter goes by the stored flag alone, so "mcp" is listed although it cannot fire and is
    // left out of the counters.
    EXPECT_EQ(cardNames(view), (std::vector<std::string>{"path", "mcp", "apps", "block"}));
    view.setFilter(RuleFilter::blocking);
    // Asking for confirmation counts as blocking here, and the filter ignores the enabled flag:
    // "confirm" is disabled and still listed.
    EXPECT_EQ(cardNames(view), (std::vector<std::string>{"confirm", "block"}));
    EXPECT_EQ(counterValues(view), (std::vector<QString>{"3", "2"}));
    // Setting the filter from code must move the picker too. Index 3 is the blocking choice, and
    // index 2, clicked below, is the disabled one.
    EXPECT_EQ(view.filterPicker()->currentIndex(), 3);

    // Choosing a segment as the user does.
    view.filterPicker()->segment(2)->click();
    EXPECT_EQ(view.filter(), RuleFilter::disabled);
    EXPECT_EQ(cardNames(view), (std::vector<std::string>{"confirm"}));
}

TEST_F(RulesViewTest, TheFirstCardIsSelectedAndAHidingFilterMovesTheSelection) {
    const Rule on = add(makeRule("on"));
    const Rule off = add(makeRule("off", RuleTrigger::pathAccess("x"), RuleAction::notify, false));
    RulesView view(state());
    // The view is given a size and shown so that its cards are laid out; the click below is
    // computed from a card's width.
    view.resize(1200, 800);
    view.show();
    // The screen opens on its first rule, as the other list screens do.
    ASSERT_EQ(view.selectedRuleID(), on.id);
    EXPECT_TRUE(view.cards()[0]->isSelected());
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_TRUE(view.emptyDetail()->isHidden());

    // The event is sent straight to the card, with no search for the child under the point, so it
    // tests the card's own handling of the mouse.
    test::leftClick(view.cards()[1], QPoint(view.cards()[1]->width() / 2, 4));
    flushDeletes();
    ASSERT_EQ(view.selectedRuleID(), off.id);
    EXPECT_FALSE(view.cards()[0]->isSelected());
    EXPECT_TRUE(view.cards()[1]->isSelected());
    ASSERT_NE(view.detail(), nullptr);
    // The card's mark and the detail are checked apart, since either could follow the click
    // without the other.
    EXPECT_EQ(view.detail()->rule().id, off.id);
    EXPECT_TRUE(view.emptyDetail()->isHidden());

    // A filter that hides the rule shown: the detail shows the first rule listed instead.
    view.setFilter(RuleFilter::enabled);
    EXPECT_EQ(cardNames(view), (std::vector<std::string>{"on"}));
    EXPECT_TRUE(view.cards()[0]->isSelected());
    ASSERT_NE(view.detail(), nullptr);
    EXPECT_EQ(view.detail()->rule().id, on.id);
    // One that hides every rule leaves no detail.
    view.setFilter(RuleFilter::blocking);
    // Neither rule blocks or asks for confirmation, so there is no first card to fall back on and
    // the invitation returns.
    EXPECT_TRUE(view.cards().empty());
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_FALSE(view.emptyDetail()->isHidden());
}

TEST_F(RulesViewTest, DisabledCardIsFadedAndToggledFromItsSwitch) {
    Rule rule = add(makeRule("Clés", RuleTrigger::pathAccess("~/.ssh"), RuleAction::notify, false));
    RulesView view(state());
    RuleCard* card = view.cards()[0];
    // A disabled card is drawn at 0.65 opacity and a rule that is on at 1.0, as checked after the
    // click.
    EXPECT_DOUBLE_EQ(card->cardOpacity(), 0.65);
    ASSERT_NE(card->disabledBadge(), nullptr);
    EXPECT_EQ(card->disabledBadge()->text(), "Désactivée");
    EXPECT_FALSE(card->enableSwitch()->isChecked());
    // The switch has no text of its own, so a screen reader is given the rule's name to tell one
    // card's switch from another's.
    EXPECT_EQ(card->enableSwitch()->accessibleName(), "Clés");
    // Optional parts are null rather than hidden when they do not apply: makeRule sets no
    // description, and a path rule that notifies can already act.
    EXPECT_EQ(card->descriptionLabel(), nullptr);
    EXPECT_EQ(card->soonBadge(), nullptr);
    EXPECT_EQ(card->priorityBadge()->text(), "Priorité normale");

    card->enableSwitch()->click();
    flushDeletes();
    EXPECT_TRUE(state().rules()[0].enabled);
    // The switch changes the state and the screen redraws from it, which may replace the card, so
    // the pointer is taken again before it is read.
    card = view.cards()[0];
    EXPECT_DOUBLE_EQ(card->cardOpacity(), 1.0);
    EXPECT_EQ(card->disabledBadge(), nullptr);
    EXPECT_TRUE(card->enableSwitch()->isChecked());
    EXPECT_EQ(view.selectedRuleID(), state().rules()[0].id);  // the first card, shown from the start
    EXPECT_EQ(counterValues(view)[1], "1");
}

TEST_F(RulesViewTest, DetailShowsStateBadgeNotesAndOnlyDeleteWorks) {
    // Both halves of this rule are not in effect yet, its MCP trigger and its block action, which
    // is why two notes are expected below.
    const Rule rule = add(makeRule("mcp", RuleTrigger::mcpCall("srv"), RuleAction::block, true));
    const Rule path = add(makeRule("path", RuleTrigger::pathAccess("~/x"), RuleAction::notify, false));
    RulesView view(state());
    view.select(rule.id);
    RuleDetail* detail = view.detail();
    ASSERT_NE(detail, nullptr);
    ASSERT_EQ(detail->badges().size(), 2u);  // no priority for a rule that cannot fire
    // A rule that cannot act, though stored as enabled: not said to be on, and no switch
    // shown (an inert one would look like a live "off").
    EXPECT_EQ(detail->badges()[1]->text(), "Bientôt disponible");
    EXPECT_EQ(detail->badges()[1]->kind(), DSStatusKind::neutral);
    EXPECT_FALSE(detail->enableSwitch()->isChecked());
    EXPECT_FALSE(detail->enableSwitch()->isEnabled());
    EXPECT_TRUE(detail->enableSwitch()->isHidden());
    // The card must agree with the detail: the stored flag is true, yet the switch is off, inert
    // and hidden in both places.
    EXPECT_FALSE(view.cards()[0]->enableSwitch()->isChecked());
    EXPECT_FALSE(view.cards()[0]->enableSwitch()->isEnabled());
    EXPECT_TRUE(view.cards()[0]->enableSwitch()->isHidden());
    ASSERT_EQ(detail->notes().size(), 2u);
    EXPECT_TRUE(detail->notes()[0]->text().startsWith("Cette action n'est pas encore appliquée"));
    EXPECT_TRUE(detail->notes()[1]->text().startsWith("Quorrin ne détecte pas encore"));
    EXPECT_EQ(detail->descriptionLabel(), nullptr);
    EXPECT_EQ(detail->enableSwitch()->accessibleName(), "Règle activée");
    // The argument given to the trigger, "srv", is added to the end of its description.
    EXPECT_EQ(detail->logicValues()[0]->text(), "Appel MCP srv");
    EXPECT_TRUE(detail->deleteButton()->isEnabled());
    ASSERT_EQ(detail->statsRows().size(), 2u);
    // The priority has no badge for this rule but is still given among the statistics.
    EXPECT_EQ(detail->statsRows()[1].second->text(), "Normale");

    // Enabling a rule that acts from the detail: the same detail shows the success badge.
    view.select(path.id);
    // Selecting another rule may build another detail, so the earlier pointer is not used again.
    detail = view.detail();
    // This rule can fire, so it has a priority badge as well and its state badge stands at index 2
    // instead of 1.
    EXPECT_EQ(detail->badges()[2]->text(), "Désactivée");
    ASSERT_TRUE(detail->enableSwitch()->isEnabled());
    detail->enableSwitch()->click();
    flushDeletes();
    // Comparing pointers shows that a switch updates the detail in place; the badges are then read
    // again through the same object.
    EXPECT_EQ(view.detail(), detail);
    EXPECT_EQ(detail->badges()[2]->text(), "Activée");
    EXPECT_EQ(detail->badges()[2]->kind(), DSStatusKind::success);
    EXPECT_TRUE(detail->enableSwitch()->isChecked());

    // Removal happens at the first press; the selection moves to the rule left, then, with
    // none left, the detail falls back to the invitation.
    detail->deleteButton()->click();
    flushDeletes();
    EXPECT_EQ(view.selectedRuleID(), rule.id);
    // The detail is asked of the view again because the one used above belonged to the rule just
    // removed.
    view.detail()->deleteButton()->click();
    flushDeletes();
    EXPECT_TRUE(state().rules().empty());
    EXPECT_EQ(view.detail(), nullptr);
    EXPECT_FALSE(view.emptyDetail()->isHidden());
    // With no rule left the selection is empty, not the id of the last rule removed.
    EXPECT_EQ(view.selectedRuleID(), std::nullopt);
    EXPECT_TRUE(view.cards().empty());
    EXPECT_EQ(counterValues(view), (std::vector<QString>{"0", "0"}));
}

TEST_F(RulesViewTest, NewRuleFromTheSheetIsListedLastAndNotSelected) {
    add(makeRule("first"));
    RulesView view(state());
    view.setFilter(RuleFilter::enabled);
    view.newRuleButton()->click();
    // The click returns while the sheet is still open, so the test can fill in its fields and
    // press its buttons from here.
    ASSERT_TRUE(view.showAddSheet());
    AddRuleSheet* sheet = view.addSheet();
    EXPECT_EQ(sheet->triggerPicker()->currentText(), "Changement dans une zone sensible");
    EXPECT_EQ(sheet->actionPicker()->currentIndex(), 1);    // Notifier
    EXPECT_EQ(sheet->priorityPicker()->currentIndex(), 1);  // Normale
    // The name is still empty, and it is the one thing missing before the rule can be created.
    EXPECT_FALSE(sheet->createButton()->isEnabled());

    // The name repeats that of the stored rule on purpose: names need not be unique, and the ids
    // checked below tell the two rules apart.
    sheet->nameField()->setText("first");
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    sheet->createButton()->click();
    flushDeletes();
    EXPECT_FALSE(view.showAddSheet());
    // The new rule shows under the "enabled" filter, so a rule made by the sheet starts enabled.
    EXPECT_EQ(cardNames(view), (std::vector<std::string>{"first", "first"}));
    EXPECT_NE(state().rules()[0].id, state().rules()[1].id);
    EXPECT_EQ(view.selectedRuleID(), state().rules()[0].id);  // the first card keeps it
    EXPECT_EQ(view.filter(), RuleFilter::enabled);
}

TEST_F(RulesViewTest, CardsUpdatedInPlaceShowWhatAFreshScreenShows) {
    // Each step changes the rules, the selection or the filter of the same screen; its cards
    // are then compared with those of a screen built afresh on the same state.
    std::vector<Rule> rules;
    // Even numbers are enabled and odd ones disabled, and r4 is the one that blocks, so the steps
    // meet cards in both states.
    for (int i = 0; i < 6; ++i)
        rules.push_back(add(makeRule("r" + std::to_string(i), RuleTrigger::pathAccess("p" + std::to_string(i)),
                                     i == 4 ? RuleAction::block : RuleAction::notify, i % 2 == 0)));
    RulesView view(state());
    view.resize(1200, 800);
    view.show();
    // Sums up each card as one line of text, so that a mismatch prints readably. At the start r0
    // gives "r0 selected on 1.000000" and r1 gives "r1 off badge 0.650000".
    const auto describe = [](const RulesView& v) {
        std::vector<std::string> out;
        for (auto* card : v.cards())
            out.push_back(card->nameLabel()->text().toStdString() + (card->isSelected() ? " selected" : "") +
                          (card->enableSwitch()->isChecked() ? " on" : " off") +
                          (card->disabledBadge() ? " badge" : "") + " " + std::to_string(card->cardOpacity()));
        return out;
    };
    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    // The steps build on each other, so their order matters. Once r1 is switched on and r0 off,
    // the filter leaves r1, r2 and r4 and hides the selected r0, so the selection has to move.
    // Removing r2 and adding r6 then leaves r1, r4 and r6 listed.
    const std::vector<Step> steps{
        {"a card's switch", [&] { view.cards()[1]->enableSwitch()->click(); }},
        {"a card chosen", [&] { view.select(rules[3].id); }},
        {"another card chosen", [&] { view.select(rules[0].id); }},
        {"the chosen rule switched off", [&] { state().toggleRule(rules[0].id); }},
        {"a filter", [&] { view.setFilter(RuleFilter::enabled); }},
        {"a rule removed", [&] { state().removeRule(rules[2].id); }},
        {"a rule added", [&] { add(makeRule("r6")); }},
        {"back to every rule", [&] { view.setFilter(RuleFilter::all); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        // Replaced cards stay children of the view until their deferred deletion runs, and would
        // spoil the count of children below.
        flushDeletes();
        RulesView fresh(state());
        // A new screen opens on its default filter and first card. The filter is set before the
        // selection because changing it can move the selection.
        fresh.setFilter(view.filter());
        if (view.selectedRuleID()) fresh.select(*view.selectedRuleID());
        EXPECT_EQ(describe(view), describe(fresh));
        // Finds cards that an update dropped from the list but left in the widget tree, which the
        // comparison of texts would miss.
        EXPECT_EQ(view.findChildren<RuleCard*>().size(), view.cards().size());
    }
}

TEST_F(RulesViewTest, PageFillsTheWindowUpTo1500PointsThenIsCentred) {
    QWidget screen;
    QVBoxLayout* stack = screenPage(&screen, QStringLiteral("Règles"));
    QWidget* page = stack->parentWidget();
    screen.resize(1000, 600);
    screen.show();
    EXPECT_EQ(page->geometry(), QRect(0, 0, 1000, 600));
    screen.resize(2000, 600);
    // Applies the new geometry at once instead of waiting for the event loop.
    screen.layout()->activate();
    // The page stops at 1500 wide and the 500 left over is shared between the sides: (2000 - 1500)
    // / 2 = 250.
    EXPECT_EQ(page->geometry(), QRect(250, 0, 1500, 600));
}

// Reuses the shell and the helpers under a suite name of its own.
class AddRuleSheetTest : public RulesViewTest {};

TEST_F(AddRuleSheetTest, ChosenControlsMakeTheRule) {
    AddRuleSheet sheet(state());
    // Replaces the clock, so that the creation date can be compared exactly with 42.
    sheet.setNow([] { return 42.0; });
    EXPECT_EQ(sheet.prefillTriggerLabel(), nullptr);
    ASSERT_EQ(sheet.triggerPicker()->count(), 5);
    EXPECT_EQ(sheet.triggerPicker()->accessibleName(), "Déclencheur");
    EXPECT_EQ(sheet.actionPicker()->segment(2)->text(), "Demander confirmation");
    EXPECT_EQ(sheet.priorityPicker()->segment(3)->text(), "Critique");
    EXPECT_EQ(sheet.closeButton()->accessibleName(), "Fermer");

    // Spaces and tabs alone do not count as a name.
    sheet.nameField()->setText(" \t ");
    EXPECT_FALSE(sheet.createButton()->isEnabled());
    sheet.nameField()->setText("Exéc ");
    sheet.descriptionField()->setText("  d  ");
    sheet.triggerPicker()->setCurrentIndex(4);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it by hand.
    emit sheet.triggerPicker()->activated(4);
    // Each choice differs from the sheet's defaults, notify and normal priority, so a control that
    // was ignored would show in the stored rule.
    sheet.actionPicker()->segment(0)->click();
    sheet.priorityPicker()->segment(2)->click();
    sheet.createButton()->click();

    ASSERT_EQ(state().rules().size(), 1u);
    const Rule& rule = state().rules()[0];
    // Spaces around the name and the description are dropped when the rule is made, not while the
    // user types.
    EXPECT_EQ(rule.name, "Exéc");
    EXPECT_EQ(rule.ruleDescription, "d");
    EXPECT_EQ(rule.trigger, RuleTrigger::processExecution());
    EXPECT_EQ(rule.action, RuleAction::logOnly);
    EXPECT_EQ(rule.priority, Rule::Priority::high);
    EXPECT_EQ(rule.createdAt, 42.0);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(AddRuleSheetTest, PrefillShowsItsTriggerAndNameOnceOnScreen) {
    AddRuleSheet sheet(state(), AddRuleSheet::Prefill{"Depuis l'événement", RuleTrigger::pathAccess("/tmp/a")});
    // A prefilled trigger is fixed: the sheet shows it as text and builds no picker.
    EXPECT_EQ(sheet.triggerPicker(), nullptr);
    ASSERT_NE(sheet.prefillTriggerLabel(), nullptr);
    EXPECT_EQ(sheet.prefillTriggerLabel()->text(), "Changement dans le chemin /tmp/a");
    // The suggested name is put in when the sheet is first shown, not when it is built.
    EXPECT_EQ(sheet.nameField()->text(), "");

    sheet.show();
    EXPECT_EQ(sheet.nameField()->text(), "Depuis l'événement");
    sheet.nameField()->clear();
    sheet.nameField()->setText("Mon nom");
    // Showing the sheet a second time must not put the suggestion back over what the user typed.
    sheet.hide();
    sheet.show();
    EXPECT_EQ(sheet.nameField()->text(), "Mon nom");

    sheet.createButton()->click();
    ASSERT_EQ(state().rules().size(), 1u);
    EXPECT_EQ(state().rules()[0].trigger, RuleTrigger::pathAccess("/tmp/a"));
    EXPECT_EQ(state().rules()[0].name, "Mon nom");
}

TEST_F(AddRuleSheetTest, ReturnDoesNotSaveAndCancelChangesNothing) {
    AddRuleSheet sheet(state());
    sheet.show();
    // With a name the rule could be created, so an empty list below shows that the keys did
    // nothing, not that the button was disabled.
    sheet.nameField()->setText("Nom");
    // A line edit passes Return on to its dialog, and QDialog answers Return and Enter by pressing
    // its default button. Both ways in are tried.
    test::pressKey(sheet.nameField(), Qt::Key_Return);
    test::pressKey(&sheet, Qt::Key_Enter);
    EXPECT_TRUE(state().rules().empty());
    EXPECT_TRUE(sheet.isVisible());

    sheet.cancelButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_TRUE(state().rules().empty());
}

}  // namespace
}  // namespace quorrin

namespace quorrin {
namespace {

// A segmented picker with room for its texts keeps each on one line: a long label
// ("Blocking planned") is not broken while the picker stands at its own width.
TEST_F(RulesViewTest, WithRoomEverySegmentOfAPickerKeepsOneLine) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* picker = new SegmentedPicker({{"All", std::nullopt}, {"On", std::nullopt}, {"Off", std::nullopt},
                                        {"Blocking planned", std::nullopt}},
                                       &window);
    picker->setFont(QFont(picker->font().family(), 13));
    // Left alignment keeps the picker at the width it asks for; without it the column would
    // stretch it across the 700 of the window and hide a width that is too small.
    column->addWidget(picker, 0, Qt::AlignLeft);
    column->addStretch(1);
    window.resize(700, 200);
    window.show();
    QCoreApplication::processEvents();
    const auto buttons = picker->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 4);
    for (auto* button : buttons) {
        // A button at least as wide as its size hint has room for its text, and a label broken
        // over two lines would make its button taller than the first one.
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        EXPECT_EQ(button->height(), buttons.front()->height()) << button->text().toStdString();
    }
}


// In English at the smallest window, the rules' filter keeps "Blocking planned" on one line.
TEST_F(RulesViewTest, TheFilterKeepsEachChoiceOnOneLineInEnglish) {
    // The translation table is shared by the whole program, so it is emptied at the end for the
    // tests that follow.
    Localized::useEnglish();
    {
        // The inner block destroys the view before the table is emptied, so no widget sees the
        // language change.
        RulesView view(state());
        // The view is 791 wide here: the window's 1040 less 249.
        view.resize(1040 - 249, 680);
        view.show();
        // Handling one layout request can post another, so several passes are run before the
        // widths are read.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        SegmentedPicker* picker = view.filterPicker();
        for (int i = 0; i < picker->count(); ++i) {
            QAbstractButton* segment = picker->segment(i);
            EXPECT_GE(segment->width(), segment->sizeHint().width()) << segment->text().toStdString();
            EXPECT_EQ(segment->height(), picker->segment(0)->height()) << segment->text().toStdString();
        }
    }
    Localized::setTable({});
}

}  // namespace
}  // namespace quorrin

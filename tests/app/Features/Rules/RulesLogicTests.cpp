/*
 * Checks the rules screen without any widget: filtering and counting rules, turning the add form
 * into a rule, and choosing the texts, badges and dates shown for one. Most tests build rules with
 * makeRule, pass them to a plain function and compare the whole result. Expected texts are in
 * French because the fixture clears the translation table around each test. The date tests also
 * fix the time zone, and either pass a locale or set the default one, so their results do not
 * depend on the machine.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "app/Features/Rules/AddRuleForm.hpp"
#include "app/Features/Rules/LocaleDateText.hpp"
#include "app/Features/Rules/RulePresentation.hpp"
#include "app/Features/Rules/RulesScreenLogic.hpp"
#include "app/Base/Localized.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/Features/Rules/RulesTestSupport.hpp"

namespace quorrin {
namespace {

using test::makeRule;

// The translation table is global, so it is cleared before a test, in case an earlier one left
// entries, and again afterwards, since one test here installs its own.
class RulesLogicTest : public ::testing::Test {
protected:
    void SetUp() override { Localized::setTable({}); }
    void TearDown() override { Localized::setTable({}); }
};

// Reduces rules to their names in the order given, so a comparison checks both which rules passed
// and how they are ordered.
std::vector<std::string> names(const std::vector<Rule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.name);
    return out;
}

TEST_F(RulesLogicTest, FiltersKeepTheirRulesInStoreOrder) {
    // Two rules are on and two are off, with a different action for each, so that no two filters
    // expect the same names.
    const std::vector<Rule> rules = {
        makeRule("notify-on", RuleTrigger::pathAccess("a"), RuleAction::notify, true),
        makeRule("confirm-off", RuleTrigger::pathAccess("b"), RuleAction::requireConfirmation, false),
        makeRule("block-on", RuleTrigger::mcpCall(), RuleAction::block, true),
        makeRule("log-off", RuleTrigger::pathAccess("c"), RuleAction::logOnly, false),
    };
    struct Case {
        RuleFilter filter;
        std::vector<std::string> expected;
    } cases[] = {
        {RuleFilter::all, {"notify-on", "confirm-off", "block-on", "log-off"}},
        {RuleFilter::enabled, {"notify-on", "block-on"}},
        {RuleFilter::disabled, {"confirm-off", "log-off"}},
        {RuleFilter::blocking, {"confirm-off", "block-on"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(filteredRules(rules, c.filter)), c.expected) << rawValue(c.filter);

    std::vector<std::string_view> segments;
    // These raw values are also the labels of the filter control, so their order here is the order
    // the user sees.
    for (auto f : allCases<RuleFilter>()) segments.push_back(rawValue(f));
    EXPECT_EQ(segments, (std::vector<std::string_view>{"Toutes", "Activées", "Désactivées", "Blocage prévu"}));
}

TEST_F(RulesLogicTest, CountersCountRulesAndTakeTheStateActiveCount) {
    const std::vector<Rule> rules = {
        makeRule("a", RuleTrigger::pathAccess("a"), RuleAction::block, false),
        makeRule("b", RuleTrigger::pathAccess("b"), RuleAction::requireConfirmation),
        makeRule("c", RuleTrigger::pathAccess("c"), RuleAction::block),
        // Placeholders of kinds not detected yet are not rules that count.
        makeRule("d", RuleTrigger::mcpCall()),
        makeRule("e", RuleTrigger::promptInjection()),
    };
    // Of the five rules, the MCP and prompt injection ones are left out, which gives 3; the
    // disabled "a" still counts. The 7 is handed through as given, even though it exceeds the
    // number of rules, because the active count is the caller's to supply.
    EXPECT_EQ(rulesCounters(rules, 7), (RulesCounters{3, 7}));
    EXPECT_EQ(rulesCounters({}, 0), (RulesCounters{0, 0}));
}

TEST_F(RulesLogicTest, SelectedRuleIsLookedUpInTheWholeList) {
    const std::vector<Rule> rules = {makeRule("a"), makeRule("b")};
    // No selection and an identifier that is not in the list both give an empty result, so a
    // selection that outlives its rule is handled like none.
    EXPECT_FALSE(selectedRule(rules, std::nullopt));
    EXPECT_FALSE(selectedRule(rules, UUID::random()));
    EXPECT_EQ(selectedRule(rules, rules[1].id)->name, "b");
}

TEST_F(RulesLogicTest, PresetsMapToTheirTriggers) {
    EXPECT_EQ(ruleTrigger(RuleTriggerPreset::sensitiveZones),
              RuleTrigger::sensitiveCategory(SensitiveZone::Category::credentials));
    EXPECT_EQ(ruleTrigger(RuleTriggerPreset::promptInjection), RuleTrigger::promptInjection());
    // An empty argument means no restriction, so this trigger stands for a call to whichever
    // server; the next two work the same way for connections and processes.
    EXPECT_EQ(ruleTrigger(RuleTriggerPreset::mcpCall), RuleTrigger::mcpCall(std::nullopt));
    EXPECT_EQ(ruleTrigger(RuleTriggerPreset::networkConnection), RuleTrigger::networkConnection(std::nullopt));
    EXPECT_EQ(ruleTrigger(RuleTriggerPreset::processExecution), RuleTrigger::processExecution(std::nullopt));
    EXPECT_EQ(fromRawValue<RuleTriggerPreset>(std::string_view("Appel MCP (tout serveur)")), RuleTriggerPreset::mcpCall);
    // Raw values must match in full, and the label without its ending in brackets is refused.
    EXPECT_FALSE(fromRawValue<RuleTriggerPreset>(std::string_view("Appel MCP")));
    EXPECT_EQ(allCases<RuleTriggerPreset>().front(), RuleTriggerPreset::sensitiveZones);
    EXPECT_EQ(allCases<RuleTriggerPreset>().size(), 5u);
}

TEST_F(RulesLogicTest, NameMustHoldMoreThanSpacesAndTabs) {
    struct Case {
        std::string name;
        bool canSave;
    } cases[] = {
        {"", false}, {"   ", false}, {" \t \u00A0", false}, {"\n", true}, {"x", true}, {"  Clés  ", true},
    };
    for (const auto& c : cases) {
        AddRuleForm form;
        form.name = c.name;
        EXPECT_EQ(form.canSave(), c.canSave) << "'" << c.name << "'";
    }
}

TEST_F(RulesLogicTest, DefaultFormMakesANotifyingCredentialsRuleForAllApps) {
    // A new form is complete except for its name, which is the one thing that keeps it from being
    // saved.
    AddRuleForm form;
    EXPECT_EQ(form.triggerPreset, RuleTriggerPreset::sensitiveZones);
    EXPECT_EQ(form.action, RuleAction::notify);
    EXPECT_EQ(form.priority, Rule::Priority::normal);
    EXPECT_FALSE(form.canSave());
    form.name = "  Surveiller\t";
    form.description = "   ";
    // The argument becomes the creation time. The spaces and the tab around the name are trimmed,
    // and a description of nothing but spaces is stored as absent rather than as an empty text.
    const Rule rule = form.makeRule(1234.5);
    EXPECT_EQ(rule.name, "Surveiller");
    EXPECT_EQ(rule.ruleDescription, std::nullopt);
    EXPECT_EQ(rule.trigger, RuleTrigger::sensitiveCategory(SensitiveZone::Category::credentials));
    EXPECT_EQ(rule.scope, RuleScope::allAIApps());
    EXPECT_TRUE(rule.enabled);
    EXPECT_EQ(rule.createdAt, 1234.5);
    EXPECT_EQ(rule.lastTriggeredAt, std::nullopt);
    EXPECT_EQ(rule.triggeredCount, 0);
    // Calling makeRule twice on the same form gives two distinct rules, so the caller should keep
    // the returned rule instead of building it again.
    EXPECT_NE(form.makeRule(0).id, rule.id);  // a new identifier each time

    form.description = "  garde les clés ";
    form.triggerPreset = RuleTriggerPreset::processExecution;
    form.action = RuleAction::block;
    form.priority = Rule::Priority::critical;
    // The form is read afresh on each call, so the changed fields show up in the second rule while
    // the first one keeps its values.
    const Rule second = form.makeRule(0);
    EXPECT_EQ(second.ruleDescription, "garde les clés");
    EXPECT_EQ(second.trigger, RuleTrigger::processExecution());
    EXPECT_EQ(second.action, RuleAction::block);
    EXPECT_EQ(second.priority, Rule::Priority::critical);
}

TEST_F(RulesLogicTest, PrefillGivesItsNameOnlyToAnEmptyFieldAndAlwaysItsTrigger) {
    AddRuleForm form(AddRulePrefill{"Depuis l'événement", RuleTrigger::pathAccess("/tmp/x")});
    // The suggested name is copied when the form appears and not in the constructor. Since
    // appearing can happen again, the copy is made only into an empty field, otherwise it would
    // overwrite what the user typed.
    form.onAppear();
    EXPECT_EQ(form.name, "Depuis l'événement");
    form.name = "Tapé";
    form.onAppear();
    EXPECT_EQ(form.name, "Tapé");
    // The test for emptiness here is stricter than in canSave: two spaces are kept, although such
    // a name could not be saved.
    form.name = "  ";  // spaces count as a typed name
    form.onAppear();
    EXPECT_EQ(form.name, "  ");
    // The trigger of a prefill takes precedence over the preset, as it can hold a precise path
    // that no preset expresses.
    form.triggerPreset = RuleTriggerPreset::mcpCall;  // ignored with a prefill
    form.name = "n";
    EXPECT_EQ(form.makeRule(0).trigger, RuleTrigger::pathAccess("/tmp/x"));

    // A prefill may bring a trigger without a name. The field then stays empty and the user has to
    // type one before saving.
    AddRuleForm empty(AddRulePrefill{"", RuleTrigger::promptInjection()});
    empty.onAppear();
    EXPECT_EQ(empty.name, "");
    EXPECT_FALSE(empty.canSave());

    AddRuleForm none;
    none.onAppear();
    EXPECT_EQ(none.name, "");
}

TEST_F(RulesLogicTest, NotesFollowTheActionAndWhetherTheRuleCanFire) {
    const std::string protection =
        "Cette action n'est pas encore appliquée par les règles : le mode Protection bloque par les zones au niveau "
        "Bloquer.";
    const std::string inert = "Quorrin ne détecte pas encore ce type d'événement : cette règle ne se déclenchera pas.";
    // Two independent questions decide each row. The protection note depends on the action,
    // confirm or block. The inert note depends on whether the rule can fire: its trigger must be a
    // path or a sensitive category and its scope must cover all assistants. "mcp block" fails on
    // both counts and shows both notes, protection first, while the soon flag follows the inert
    // note alone.
    struct Case {
        Rule rule;
        std::vector<std::string> notes;
        bool soon;
    } cases[] = {
        {makeRule("path notify"), {}, false},
        {makeRule("zone log", RuleTrigger::sensitiveCategory(SensitiveZone::Category::medical), RuleAction::logOnly),
         {},
         false},
        {makeRule("path confirm", RuleTrigger::pathAccess("a"), RuleAction::requireConfirmation), {protection}, false},
        {makeRule("mcp block", RuleTrigger::mcpCall(), RuleAction::block, false), {protection, inert}, true},
        {makeRule("prompt", RuleTrigger::promptInjection()), {inert}, true},
        {makeRule("net", RuleTrigger::networkConnection("x.com")), {inert}, true},
        {makeRule("exec", RuleTrigger::processExecution()), {inert}, true},
        {makeRule("perm", RuleTrigger::permissionGranted(TCCPermission::Service::camera)), {inert}, true},
        {makeRule("path apps", RuleTrigger::pathAccess("a"), RuleAction::notify, true, RuleScope::specificApps({"A"})),
         {inert},
         true},
        {makeRule("path kind", RuleTrigger::pathAccess("a"), RuleAction::notify, true, RuleScope::byKind(AIAppKind::cli)),
         {inert},
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RulePresentation::detailNotes(c.rule), c.notes) << c.rule.name;
        EXPECT_EQ(RulePresentation::cardSoonBadge(c.rule).has_value(), c.soon) << c.rule.name;
        // A rule that cannot fire shows its switch off and fixed, whatever it stores; its
        // detail says "Bientôt disponible", never "Activée".
        const auto shown = RulePresentation::switchState(c.rule);
        // The first value is the position of the switch and the second whether it can be moved.
        // "path apps" is stored as enabled but shows {false, false}, whereas "path confirm" can
        // fire and shows its stored state.
        EXPECT_EQ(shown, (RulePresentation::Switch{c.rule.enabled && !c.soon, !c.soon})) << c.rule.name;
        // Nor does it show a priority it never acts with.
        const auto badges = RulePresentation::detailBadges(c.rule);
        if (c.soon) {
            EXPECT_EQ(badges.back().label, "Bientôt disponible") << c.rule.name;
            // Two badges remain, the action and the availability, in place of the three that a
            // working rule has.
            EXPECT_EQ(badges.size(), 2u) << c.rule.name;
        }
    }
}

TEST_F(RulesLogicTest, BadgesAndLogicLinesOfARule) {
    Rule rule = makeRule("r", RuleTrigger::pathAccess("~/.ssh"), RuleAction::block, false);
    rule.priority = Rule::Priority::high;
    EXPECT_EQ(RulePresentation::cardDisabledBadge(rule), (RuleBadge{DSStatusKind::neutral, "Désactivée", std::nullopt}));
    // The order is fixed as priority, action, then state. The colour of the first follows the
    // priority and that of the second the action, and the action is the one with an icon.
    EXPECT_EQ(RulePresentation::detailBadges(rule),
              (std::vector<RuleBadge>{{DSStatusKind::warning, "Priorité haute", std::nullopt},
                                      {DSStatusKind::critical, "Bloquer", "hand.raised.fill"},
                                      {DSStatusKind::neutral, "Désactivée", std::nullopt}}));
    rule.enabled = true;
    // The card mentions the state only when the rule is off, while the detail view shows a badge
    // in both cases.
    EXPECT_FALSE(RulePresentation::cardDisabledBadge(rule));
    EXPECT_EQ(RulePresentation::detailBadges(rule)[2], (RuleBadge{DSStatusKind::success, "Activée", std::nullopt}));

    // The card reads as a sentence in three parts: when, for whom, then what. Only the last line
    // takes the colour of its action; the other two stay neutral.
    EXPECT_EQ(RulePresentation::cardTaglines(rule),
              (std::vector<RuleLogicLine>{
                  {"Quand", "Changement dans le chemin ~/.ssh", "folder.fill", DSStatusKind::neutral},
                  {"Pour", "Tous les assistants IA", "person.3.fill", DSStatusKind::neutral},
                  {"Alors", "Bloquer", "hand.raised.fill", DSStatusKind::critical},
              }));
    const auto rows = RulePresentation::detailRows(rule);
    // The detail view reuses the same three parts with capital labels, and marks the first two as
    // info instead of neutral.
    EXPECT_EQ(rows[0].label, "QUAND");
    EXPECT_EQ(rows[0].kind, DSStatusKind::info);
    EXPECT_EQ(rows[1].kind, DSStatusKind::info);
    EXPECT_EQ(rows[2].kind, DSStatusKind::critical);
}

TEST_F(RulesLogicTest, NamesAndDescriptionsAreLookedUpWithThemselvesAsFallback) {
    // The French text itself is the key, so a built-in name found in the table is translated,
    // while text the user typed has no entry and is shown as written.
    Localized::setTable({{"Surveiller les clés SSH", "Watch SSH keys"}, {"Désactivée", "Disabled"}});
    Rule builtIn = makeRule("Surveiller les clés SSH");
    builtIn.ruleDescription = "Typed by the user";
    EXPECT_EQ(RulePresentation::shownName(builtIn), "Watch SSH keys");
    EXPECT_EQ(RulePresentation::shownDescription(builtIn), "Typed by the user");
    // A rule without a description gives no value at all, so the view can leave the line out
    // instead of showing an empty one.
    EXPECT_FALSE(RulePresentation::shownDescription(makeRule("x")));
}

TEST_F(RulesLogicTest, StatisticsShowOnlyCreationDateAndPriority) {
    test::ScopedTimeZone utc("UTC");
    // Locales created without arguments take this process-wide default, so the month name is
    // French whatever the language of the machine.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    Rule rule = makeRule("fired");
    // The rule has fired twelve times and has a last date, yet the two rows below must mention
    // neither.
    rule.triggeredCount = 12;
    rule.lastTriggeredAt = 1'736'999'999;
    rule.priority = Rule::Priority::critical;
    const auto rows = RulePresentation::statsRows(rule);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, "Créée le");
    EXPECT_EQ(rows[0].second, "15 janvier 2025");
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"Priorité", "Critique"}));
    QLocale::setDefault(QLocale::system());
}

TEST(LocaleDateTextTest, LongAndAbbreviatedFormsWithoutWeekday) {
    test::ScopedTimeZone utc("UTC");
    // This is 8100 seconds, or 2 hours 15 minutes, after noon UTC on the same day, which is where
    // 14:15 comes from.
    const double instant = 1'736'950'500;  // 2025-01-15 14:15 UTC
    const QLocale french(QLocale::French, QLocale::France);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The locale is passed in here, so the process default plays no part. The order of day and
    // month follows that locale as well as the names do.
    EXPECT_EQ(LocaleDateText::longDate(instant, french), "15 janvier 2025");
    EXPECT_EQ(LocaleDateText::longDate(instant, english), "January 15, 2025");
    EXPECT_EQ(LocaleDateText::abbreviatedDateTime(instant, french), "15 janv. 2025 14:15");
    // Only the twelve characters of the date are compared; the English form of the time after them
    // is left open.
    EXPECT_EQ(LocaleDateText::abbreviatedDateTime(instant, english).substr(0, 12), "Jan 15, 2025");
}

}  // namespace
}  // namespace quorrin

/*
 * Checks the logic behind the sensitive zones screen without building a widget: grouping and
 * counting zones, the texts for each monitoring level, the last change seen in a zone, and the
 * form that creates one. Most tests pass plain zones, rules, events and alerts to functions and
 * compare what comes back. The texts about alerts depend on whether a rule covers the zone, and
 * that coverage is itself checked against the alert engine. Expected texts are the French source
 * texts, so the fixture empties the shared translation table around each test.
 */
#include <gtest/gtest.h>

#include "app/Features/SensitiveZones/AddSensitiveZoneForm.hpp"
#include "app/Features/SensitiveZones/SensitiveZonesLogic.hpp"
#include "app/Base/Localized.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/Features/Rules/RulesTestSupport.hpp"

namespace quorrin {
namespace {

using Category = SensitiveZone::Category;
using Monitoring = SensitiveZone::Monitoring;
using test::makeZone;

// The table is emptied both before and after: a test here may fill it, and so may a test elsewhere
// in the same program.
class ZonesLogicTest : public ::testing::Test {
protected:
    void SetUp() override { Localized::setTable({}); }
    void TearDown() override { Localized::setTable({}); }
};

TEST_F(ZonesLogicTest, GroupsFollowCategoryOrderAndSortLabelsByScalars) {
    std::vector<SensitiveZone> zones = {
        makeZone("Projets", "~/Projets", Category::codebase),
        makeZone("beta", "/b", Category::credentials),
        makeZone("Alpha", "/a1", Category::credentials),
        makeZone("alpha", "/a2", Category::credentials),
        makeZone("Élan", "/e", Category::credentials),
        makeZone("Zèbre", "/z", Category::credentials),
        makeZone("same", "/first", Category::credentials),
        makeZone("same", "/second", Category::credentials),
        // Decomposed "É" (E + U+0301) sorts like the composed letter.
        makeZone("E\u0301cole", "/d", Category::credentials),
    };
    const auto groups = zonesByCategory(zones);
    // A category without zones gets no group. Credentials come first although the first zone given
    // is a codebase one, so the input order does not decide.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, Category::credentials);
    EXPECT_EQ(groups[1].first, Category::codebase);
    std::vector<std::string> paths;
    for (const auto& z : groups[0].second) paths.push_back(z.path);
    // Upper case before lower case, accented letters after every unaccented one.
    EXPECT_EQ(paths, (std::vector<std::string>{"/a1", "/z", "/a2", "/b", "/first", "/second", "/d", "/e"}));
    EXPECT_TRUE(zonesByCategory({}).empty());
}

TEST_F(ZonesLogicTest, CountersAndBlockNote) {
    const std::vector<SensitiveZone> zones = {
        makeZone("a", "/a", Category::work, Monitoring::observe),
        makeZone("b", "/b", Category::work, Monitoring::alert),
        makeZone("c", "/c", Category::work, Monitoring::block),
    };
    // The total comes first, then one count for each level.
    EXPECT_EQ(zonesCounters(zones), (ZonesCounters{3, 1, 1, 1}));
    EXPECT_EQ(zonesCounters({}), (ZonesCounters{}));
    // The first argument chooses between a block in force now and one that waits for Protection
    // mode.
    EXPECT_EQ(blockTileNote(true), "Bloqué pour les outils IA");
    EXPECT_EQ(blockTileNote(false), "Bloqué quand le mode Protection est actif");
    // Asked of the user, not refused at once.
    EXPECT_EQ(blockTileNote(true, true), "Les outils IA doivent vous demander");
    EXPECT_EQ(blockTileNote(false, true), "Demandé quand le mode Protection est actif");
}

// Pins the colour, icon and help of each level. Of the three help texts, the one for blocking is
// expected to change with Protection mode.
TEST_F(ZonesLogicTest, LevelPresentationAndHelpTexts) {
    EXPECT_EQ(monitoringKind(Monitoring::observe), DSStatusKind::info);
    EXPECT_EQ(monitoringKind(Monitoring::alert), DSStatusKind::warning);
    EXPECT_EQ(monitoringKind(Monitoring::block), DSStatusKind::critical);
    EXPECT_EQ(monitoringIcon(Monitoring::observe), "eye.fill");
    EXPECT_EQ(monitoringIcon(Monitoring::alert), "bell.fill");
    EXPECT_EQ(monitoringIcon(Monitoring::block), "hand.raised.fill");
    EXPECT_EQ(monitoringText(Monitoring::block), "Bloquer");

    // Observing and alerting do not depend on Protection mode, so both values of the flag must
    // give the same wording.
    for (bool active : {false, true}) {
        EXPECT_EQ(monitoringHelp(Monitoring::observe, active),
                  "Les changements sont enregistrés dans l'activité, sans alerte ni blocage.");
        EXPECT_TRUE(monitoringHelp(Monitoring::alert, active).starts_with("Les changements sont enregistrés et signalés"));
    }
    EXPECT_EQ(monitoringHelp(Monitoring::block, true),
              "Les outils IA en ligne de commande y sont refusés (mode Protection actif), sauf ssh et ce que vous "
              "autorisez. Les changements sont enregistrés comme critiques.");
    EXPECT_EQ(monitoringHelp(Monitoring::block, false),
              "Les outils IA en ligne de commande y seront refusés quand le mode Protection sera actif. Les "
              "changements sont enregistrés comme critiques.");
}

// An "Alerter" zone's help promises an alert only where the derivation gives one: the
// coverage is checked against the alerts really derived from a change in the zone.
TEST_F(ZonesLogicTest, AnAlertZoneSaysWhenNoRuleMakesItsChangesAlert) {
    using Coverage = EventAlertEngine::ZoneCoverage;
    const auto zone = makeZone("AWS", "~/.aws", Category::credentials);
    // A single change to one file inside the zone is used for every case, so the rules alone
    // decide whether an alert comes out.
    auto change = test::event(ActivityEvent::Kind::sensitiveAccess, "~/.aws/credentials", DSStatusKind::warning);
    const struct {
        const char* what;
        std::vector<Rule> rules;
        Coverage coverage;
    } cases[] = {
        {"no rule", {}, Coverage::none},
        {"a rule elsewhere", {test::makeRule("ssh")}, Coverage::none},
        {"a disabled rule", {test::makeRule("aws", RuleTrigger::pathAccess("~/.aws/**"), RuleAction::notify, false)},
         Coverage::none},
        {"a log-only rule", {test::makeRule("aws", RuleTrigger::pathAccess("~/.aws/**"), RuleAction::logOnly)},
         Coverage::none},
        {"a rule for some apps",
         {test::makeRule("aws", RuleTrigger::pathAccess("~/.aws/**"), RuleAction::notify, true,
                         RuleScope::specificApps({"Claude"}))},
         Coverage::none},
        {"the zone's folder", {test::makeRule("aws", RuleTrigger::pathAccess("~/.aws/**"))}, Coverage::whole},
        {"the zone's category", {test::makeRule("keys", RuleTrigger::sensitiveCategory(Category::credentials))},
         Coverage::whole},
        {"one of its files", {test::makeRule("aws", RuleTrigger::pathAccess("~/.aws/credentials"))}, Coverage::part},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EventAlertEngine::coverage(zone, c.rules), c.coverage);
        const bool alerts = !EventAlertEngine::generate({change}, c.rules, {zone}).empty();
        // Partial coverage alerts here as well, because the rule for one file names the very file
        // that changed.
        EXPECT_EQ(alerts, c.coverage != Coverage::none);
    }
    EXPECT_TRUE(monitoringHelp(Monitoring::alert, false, Coverage::none)
                    .starts_with("Les changements sont enregistrés comme avertissements, mais aucune règle active"));
    EXPECT_TRUE(monitoringHelp(Monitoring::alert, false, Coverage::part)
                    .starts_with("Les changements sont enregistrés ; seuls ceux des chemins que couvre une règle"));
    // Leaving the coverage out means the same as full coverage, so a caller that does not pass it
    // gets the text that promises alerts.
    EXPECT_EQ(monitoringHelp(Monitoring::alert, false, Coverage::whole), monitoringHelp(Monitoring::alert, false));
    // The other levels promise no alert whatever the rules.
    EXPECT_EQ(monitoringHelp(Monitoring::observe, false, Coverage::none), monitoringHelp(Monitoring::observe, false));
}

// The list's badge and the "Niveau Alerter" tile promise an alert only where a rule gives one.
TEST_F(ZonesLogicTest, TheBadgeAndTileSayWhichAlertZonesHaveNoRule) {
    auto aws = makeZone("AWS", "~/.aws", Category::credentials);
    aws.monitoring = Monitoring::alert;
    auto ssh = makeZone("SSH", "~/.ssh", Category::credentials);
    ssh.monitoring = Monitoring::alert;
    auto docs = makeZone("Documents", "~/Documents");
    docs.monitoring = Monitoring::observe;
    // The one rule covers ~/.aws, so of the two zones set to alert, the SSH one is left without a
    // rule.
    const std::vector<Rule> rules{test::makeRule("aws", RuleTrigger::pathAccess("~/.aws/**"))};
    EXPECT_FALSE(alertsWithoutRule(aws, rules));
    EXPECT_TRUE(alertsWithoutRule(ssh, rules));
    EXPECT_FALSE(alertsWithoutRule(docs, rules));  // promises no alert in the first place
    // SSH alone is counted here: AWS is covered and Documents only observes. With no rules at all,
    // on the next line, AWS joins it and the count is 2.
    EXPECT_EQ(alertZonesWithoutRule({aws, ssh, docs}, rules), 1);
    EXPECT_EQ(alertZonesWithoutRule({aws, ssh, docs}, {}), 2);

    EXPECT_EQ(monitoringBadgeText(Monitoring::alert, false), "Alerter");
    EXPECT_EQ(monitoringBadgeText(Monitoring::alert, true), "Alerter · sans règle");
    // The missing rule is mentioned for the alert level; a blocking zone keeps its plain badge
    // even when the flag is set.
    EXPECT_EQ(monitoringBadgeText(Monitoring::block, true), "Bloquer");
    // With nothing to report there is no note at all, rather than a note that counts zero.
    EXPECT_EQ(alertTileNote(0), std::nullopt);
    EXPECT_EQ(alertTileNote(2), "2 sans règle active : aucune alerte");
    // The spoken label carries the same warning as the badge, so it is not left to sight alone.
    EXPECT_NE(zoneRowSpokenLabel(ssh, true).find("Niveau : Alerter · sans règle"), std::string::npos);
}

TEST_F(ZonesLogicTest, LastObservedChangeTakesTheLatestEventOrAlertInTheZone) {
    // The path ends with a slash on purpose: a change to "~/Projets" itself, without one, must
    // still count as inside the zone.
    const SensitiveZone zone = makeZone("Projets", "~/Projets/");
    auto ev = [](std::string target, double at) {
        return test::event(ActivityEvent::Kind::fileWrite, std::move(target), DSStatusKind::info, at);
    };
    auto alert = [](std::optional<std::string> target, double at) {
        SecurityAlert a;
        a.target = std::move(target);
        a.timestamp = at;
        return a;
    };
    EXPECT_EQ(lastObservedChange(zone, {}, {}), std::nullopt);
    // Neither change is in the zone. "~/Projets2" merely begins with the same letters, and an
    // absolute path is not matched with the zone's "~" form.
    EXPECT_EQ(lastObservedChange(zone, {ev("~/Projets2/x", 900), ev("/Users/name/Projets/a", 950)}, {}), std::nullopt);
    // The folder itself gives 100 and the file below it 200, so 200 is the latest. The later 900
    // belongs to the neighbouring folder and is ignored.
    EXPECT_EQ(lastObservedChange(zone, {ev("~/Projets", 100), ev("~/Projets/app/main.c", 200), ev("~/Projets2/x", 900)},
                                 {}),
              200);
    // Events and alerts compete on time alone, so the alert at 300 beats the event at 200. The
    // alert at 999 has no target and cannot be placed in any zone.
    EXPECT_EQ(lastObservedChange(zone, {ev("~/Projets/a", 200)}, {alert("~/Projets/b", 300), alert(std::nullopt, 999)}),
              300);
    EXPECT_EQ(lastObservedChange(zone, {}, {alert(std::nullopt, 999)}), std::nullopt);

    EXPECT_EQ(lastObservedChangeText(std::nullopt), "Aucun récemment");
}

TEST_F(ZonesLogicTest, SpokenRowLabelJoinsLabelPathAndLevel) {
    // The zone's label is looked up in the table too, so a zone stored under a French name is read
    // out in the current language; its path is left as it is.
    Localized::setTable({{"Clés SSH", "SSH keys"}, {"Bloquer", "Block"}, {"Niveau : %@", "Level: %@"}});
    EXPECT_EQ(zoneRowSpokenLabel(makeZone("Clés SSH", "~/.ssh", Category::credentials, Monitoring::block)),
              "SSH keys, ~/.ssh, Level: Block");
    Localized::setTable({});
    // An empty path is left out together with its comma, so the label is followed directly by the
    // level.
    EXPECT_EQ(zoneRowSpokenLabel(makeZone("Vide", "", Category::personal, Monitoring::observe)),
              "Vide, Niveau : Observer");
}

TEST_F(ZonesLogicTest, ShownPathUsesTheTildeFormInsideHomeOnly) {
    // The home folder itself becomes "~", and a slash at the end of the home path makes no
    // difference. "/Users/user2" shares a prefix with the home but lies outside it, and
    // "/Users/User" differs in case, so both stay as they are.
    struct Case {
        const char* path;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/Users/user", "/Users/user", "~"},
        {"/Users/user/Documents/Fiscal", "/Users/user", "~/Documents/Fiscal"},
        {"/Users/user/Documents/Fiscal", "/Users/user/", "~/Documents/Fiscal"},
        {"/Users/user2/Notes", "/Users/user", "/Users/user2/Notes"},
        {"/Volumes/Data/Notes", "/Users/user", "/Volumes/Data/Notes"},
        {"/Users/User/Notes", "/Users/user", "/Users/User/Notes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddSensitiveZoneForm::shownPath(c.path, c.home), c.expected) << c.path << " in " << c.home;
}

TEST_F(ZonesLogicTest, FormNeedsLabelAndPathAndStoresThemTrimmed) {
    AddSensitiveZoneForm form;
    EXPECT_EQ(form.category, Category::personal);
    EXPECT_EQ(form.monitoring, Monitoring::alert);
    // Both fields need something other than spaces and tabs. The form of the path is not checked,
    // so "relative" is accepted.
    struct Case {
        const char* label;
        const char* path;
        bool canSave;
    } cases[] = {
        {"", "", false},      {"  ", "~/x", false}, {"x", " \t ", false},
        {"x", "relative", true}, {"x", "~", true},
    };
    for (const auto& c : cases) {
        form.label = c.label;
        form.path = c.path;
        EXPECT_EQ(form.canSave(), c.canSave) << c.label << "|" << c.path;
    }

    form.label = "  Projets ";
    form.path = "\t ~/Projets  ";
    form.category = Category::codebase;
    form.monitoring = Monitoring::block;
    const SensitiveZone zone = form.makeZone();
    // Trimming happens when the zone is made, on the path and the label alike.
    EXPECT_EQ(zone.path, "~/Projets");
    EXPECT_EQ(zone.label, "Projets");
    EXPECT_EQ(zone.category, Category::codebase);
    EXPECT_EQ(zone.monitoring, Monitoring::block);
    EXPECT_EQ(zone.lastAccess, std::nullopt);
    // Each call makes a zone with a new id, so calling it twice on the same form gives two
    // distinct zones, not the same one again.
    EXPECT_NE(form.makeZone().id, zone.id);
}

TEST_F(ZonesLogicTest, ChosenFolderFillsOnlyAnEmptyLabel) {
    AddSensitiveZoneForm form;
    // A label of spaces counts as empty, so it is replaced by the name of the chosen folder.
    form.label = "   ";
    form.applyChosenFolder("/Users/user/Documents/Fiscal", "/Users/user");
    EXPECT_EQ(form.path, "~/Documents/Fiscal");
    EXPECT_EQ(form.label, "Fiscal");

    form.applyChosenFolder("/Volumes/Data/Notes", "/Users/user");
    EXPECT_EQ(form.path, "/Volumes/Data/Notes");
    // The second choice replaces the path but keeps the label, even though that label came from
    // the first folder and not from the user.
    EXPECT_EQ(form.label, "Fiscal");

    AddSensitiveZoneForm home;
    home.applyChosenFolder("/Users/user", "/Users/user");
    EXPECT_EQ(home.path, "~");
    // The label is taken from the full path, not from the shortened one, which would have given
    // "~".
    EXPECT_EQ(home.label, "user");
}

}  // namespace
}  // namespace quorrin

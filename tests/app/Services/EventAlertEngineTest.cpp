/*
 * Builds activity events, rules and sensitive zones by hand, passes them to
 * EventAlertEngine::generate and checks the alerts that come back. The event's kind, severity and
 * outcome count as much as the rules' trigger, action, scope and priority. A refused access needs
 * only one enabled rule, even one whose trigger does not match it. The fixture fixes HOME and the
 * translation table, because path patterns and alert texts depend on them.
 */
#include <gtest/gtest.h>

#include "Shared/App/AlertIdentity.hpp"
#include "app/Services/EventAlertEngine.hpp"
#include "app/Base/Localized.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using test::event;

// The defaults give a notify rule of normal priority for all AI apps; a test that wants the rule
// off clears enabled afterwards.
Rule rule(RuleTrigger trigger, RuleAction action = RuleAction::notify, RulePriority priority = RulePriority::normal,
          RuleScope scope = RuleScope::allAIApps()) {
    Rule r;
    r.name = "r";
    r.trigger = std::move(trigger);
    r.action = action;
    r.priority = priority;
    r.scope = std::move(scope);
    return r;
}

SensitiveZone zone(std::string path, SensitiveZone::Category category) {
    SensitiveZone z;
    z.path = std::move(path);
    z.label = "z";
    z.category = category;
    return z;
}

// The translation table is shared state. It is emptied before each test so that the French source
// texts are compared, and after it because one test loads English entries.
class EventAlertEngineTest : public ::testing::Test {
protected:
    void SetUp() override { Localized::setTable({}); }
    void TearDown() override { Localized::setTable({}); }
    test::ScopedEnv home{"HOME", "/Users/u"};
    const std::string ssh = "/Users/u/.ssh/config";
};

TEST_F(EventAlertEngineTest, NoEnabledRuleGivesNoAlertAtAll) {
    auto blocked = event(K::sensitiveAccess, ssh, DSStatusKind::critical);
    blocked.details = "Accès bloqué (mode Protection) : claude \u2192 " + ssh;
    EXPECT_TRUE(EventAlertEngine::generate({blocked}, {}, {}).empty());
    // The pattern covers the event's path, and the same rule left enabled alerts on a critical
    // access in KnownHostsAndZoneSeverities, so the cleared flag alone decides here.
    auto disabled = rule(RuleTrigger::pathAccess("~/.ssh/*"));
    disabled.enabled = false;
    EXPECT_TRUE(EventAlertEngine::generate({blocked}, {disabled}, {}).empty());
}

TEST_F(EventAlertEngineTest, BlockedAccessIsAlwaysACriticalAlert) {
    // Only the blocked flag can cause this alert: no zone is given, the severity is info and the
    // one rule waits for MCP calls. The alert is critical all the same.
    auto blocked = event(K::sensitiveAccess, "/elsewhere/x", DSStatusKind::info, 1000, "claude");
    blocked.blocked = true;
    const auto alerts = EventAlertEngine::generate({blocked}, {rule(RuleTrigger::mcpCall())}, {});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Accès bloqué dans une zone sensible");
    EXPECT_EQ(alerts[0].body, "claude a demandé l'accès à /elsewhere/x. Le mode Protection a refusé cette demande.");
    EXPECT_EQ(alerts[0].severity, DSStatusKind::critical);
    EXPECT_EQ(alerts[0].id, EventAlertEngine::alertID(blocked));
    EXPECT_EQ(alerts[0].status, SecurityAlert::Status::new_);
    // A blocked read gives nothing: only zone accesses and writes can.
    auto read = event(K::fileRead, ssh);
    read.blocked = true;
    EXPECT_TRUE(EventAlertEngine::generate({read}, {rule(RuleTrigger::pathAccess("~/.ssh/*"))}, {}).empty());
}

// A refusal's alert by how it ended: a change that stands (refused but not undone) is never
// told as an access blocked.
TEST_F(EventAlertEngineTest, ARefusalsAlertSaysWhetherTheChangeStands) {
    using O = ActivityFacts::Outcome;
    using Op = ActivityFacts::Operation;
    const std::string blockedBody = "claude a demandé l'accès à " + ssh + ". Le mode Protection a refusé cette demande.";
    const std::string standsBody =
        "claude a changé " + ssh + ". Le mode Protection a refusé ce changement mais n'a pas pu le défaire : il reste fait.";
    // The operation picks the title only for notUndone. The read and remove rows above those share
    // one title and body, because there the access did not take lasting effect or was never
    // granted.
    const struct {
        O outcome;
        Op operation;
        std::string title, body;
    } cases[] = {
        {O::refused, Op::read, "Accès bloqué dans une zone sensible", blockedBody},
        {O::unanswered, Op::read, "Accès bloqué dans une zone sensible", blockedBody},
        {O::undone, Op::remove, "Accès bloqué dans une zone sensible", blockedBody},
        {O::notUndone, Op::remove, "Suppression refusée, non défaite", standsBody},
        {O::notUndone, Op::create, "Création refusée, non défaite", standsBody},
        {O::notUndone, Op::write, "Changement refusé, non défait", standsBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto e = event(K::sensitiveAccess, ssh, DSStatusKind::critical, 1000, "claude");
        // The blocked flag is not set by this test and the rule does not match an access, so the
        // outcome alone makes the event a refusal.
        e.facts = ActivityFacts{.action = ActivityFacts::Action::access, .operations = {c.operation}, .outcome = c.outcome};
        const auto alerts = EventAlertEngine::generate({e}, {rule(RuleTrigger::mcpCall())}, {});
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, c.title);
        EXPECT_EQ(alerts[0].body, c.body);
        EXPECT_EQ(alerts[0].severity, DSStatusKind::critical);
    }
}

TEST_F(EventAlertEngineTest, FileWriteFollowsTheRuleOutcome) {
    const auto write = event(K::fileWrite, ssh, DSStatusKind::warning);
    const std::vector<SensitiveZone> zones{zone("/Users/u/.ssh", SensitiveZone::Category::credentials)};
    struct Case {
        Rule rule;
        std::optional<DSStatusKind> severity;
    };
    // The write is a warning: a normal rule keeps that severity and a critical one raises it.
    // Log-only rules and narrower scopes give no alert, not even the scope naming "Outil", the app
    // name found in such an event's identifier in the last test.
    const Case cases[] = {
        {rule(RuleTrigger::pathAccess("~/.ssh/*")), DSStatusKind::warning},
        {rule(RuleTrigger::pathAccess("~/.ssh/*"), RuleAction::notify, RulePriority::critical), DSStatusKind::critical},
        {rule(RuleTrigger::pathAccess("~/.ssh/*"), RuleAction::logOnly), std::nullopt},
        {rule(RuleTrigger::pathAccess("~/.ssh/*"), RuleAction::notify, RulePriority::normal,
              RuleScope::specificApps({"Outil"})),
         std::nullopt},
        {rule(RuleTrigger::pathAccess("~/.ssh/*"), RuleAction::notify, RulePriority::normal,
              RuleScope::byKind(AIAppKind::cli)),
         std::nullopt},
        {rule(RuleTrigger::pathAccess("~/Documents/*")), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto alerts = EventAlertEngine::generate({write}, {c.rule}, zones);
        if (!c.severity) {
            EXPECT_TRUE(alerts.empty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Modification dans une zone surveillée");
        EXPECT_EQ(alerts[0].body,
                  "Un changement a été observé sur " + ssh + ". Vérifiez-le si vous n'êtes pas à l'origine de cette action.");
        EXPECT_EQ(alerts[0].severity, *c.severity);
        EXPECT_EQ(alerts[0].target, ssh);
    }
    // This pattern covers any path, so the empty results come from the event's kind, then from its
    // severity: a write must be a warning, and even a critical one gives nothing.
    const auto always = rule(RuleTrigger::pathAccess("/**"));
    for (auto kind : {K::fileRead, K::processExec, K::networkOut, K::mcpCall})
        EXPECT_TRUE(EventAlertEngine::generate({event(kind, ssh, DSStatusKind::warning)}, {always}, zones).empty());
    for (auto severity : {DSStatusKind::critical, DSStatusKind::info})
        EXPECT_TRUE(EventAlertEngine::generate({event(K::fileWrite, ssh, severity)}, {always}, zones).empty());
}

TEST_F(EventAlertEngineTest, KnownHostsAndZoneSeverities) {
    const auto critical = rule(RuleTrigger::pathAccess("~/.ssh/*"), RuleAction::notify, RulePriority::critical);
    const auto knownHosts = event(K::sensitiveAccess, "/Users/u/.ssh/known_hosts", DSStatusKind::info);
    auto alerts = EventAlertEngine::generate({knownHosts}, {critical}, {});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].severity, DSStatusKind::info);
    EXPECT_EQ(alerts[0].body, "Activité observée dans /Users/u/.ssh/known_hosts (liste des serveurs SSH connus, modifiée "
                              "à chaque première connexion à un hôte).");
    // Same rule and same info severity as above, but another file: an info access is dropped here,
    // while known_hosts is still told, and at info despite the rule's critical priority.
    EXPECT_TRUE(EventAlertEngine::generate({event(K::sensitiveAccess, ssh, DSStatusKind::info)}, {critical}, {}).empty());

    const auto normal = rule(RuleTrigger::pathAccess("~/.ssh/*"));
    // Under a normal rule a warning stays a warning, while success and neutral are raised to
    // critical. Info is absent because it gives no alert for this path.
    for (auto [given, expected] : {std::pair{DSStatusKind::warning, DSStatusKind::warning},
                                   {DSStatusKind::critical, DSStatusKind::critical},
                                   {DSStatusKind::success, DSStatusKind::critical},
                                   {DSStatusKind::neutral, DSStatusKind::critical}}) {
        alerts = EventAlertEngine::generate({event(K::sensitiveAccess, ssh, given)}, {normal}, {});
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Changement dans une zone sensible");
        EXPECT_EQ(alerts[0].severity, expected);
    }
}

TEST_F(EventAlertEngineTest, CategoryRulesUseTheMostSpecificZone) {
    const std::string target = "/Users/u/Documents/Médical/scan.pdf";
    const auto medical = rule(RuleTrigger::sensitiveCategory(SensitiveZone::Category::medical));
    const auto access = event(K::sensitiveAccess, target, DSStatusKind::warning);
    // The broader work zone is listed first and also contains the file, so taking the first match
    // would give no alert; the longer path has to win.
    EXPECT_EQ(EventAlertEngine::generate({access}, {medical},
                                         {zone("/Users/u/Documents", SensitiveZone::Category::work),
                                          zone("/Users/u/Documents/Médical", SensitiveZone::Category::medical)})
                  .size(),
              1u);
    // Equal lengths: the first listed zone gives the category.
    EXPECT_TRUE(EventAlertEngine::generate({access}, {medical},
                                           {zone("/Users/u/Documents/Médical", SensitiveZone::Category::work),
                                            zone("/Users/u/Documents/Médical", SensitiveZone::Category::medical)})
                    .empty());
    // Without zones the target has no category, so a category rule cannot match.
    EXPECT_TRUE(EventAlertEngine::generate({access}, {medical}, {}).empty());
}

TEST_F(EventAlertEngineTest, PromptInjectionNeedsAnAlertingRuleForEveryApp) {
    auto injection = event(K::promptInjection, "https://example.com", DSStatusKind::critical);
    const auto alerting = rule(RuleTrigger::promptInjection());
    const auto logOnly = rule(RuleTrigger::promptInjection(), RuleAction::logOnly);
    const auto forSome = rule(RuleTrigger::promptInjection(), RuleAction::notify, RulePriority::normal,
                              RuleScope::specificApps({"Outil"}));
    EXPECT_TRUE(EventAlertEngine::generate({injection}, {logOnly, forSome}, {}).empty());
    // The log-only rule comes first and must not hide the alerting one after it.
    auto alerts = EventAlertEngine::generate({injection}, {logOnly, alerting}, {});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].severity, DSStatusKind::critical);
    EXPECT_EQ(alerts[0].target, std::nullopt);
    EXPECT_EQ(alerts[0].body, "Du contenu d'origine externe contient des instructions cachées pouvant détourner une IA.");
    // Empty details are not the same as unset ones: they give an empty body, not the general
    // sentence above.
    injection.details = "";
    EXPECT_EQ(EventAlertEngine::generate({injection}, {alerting}, {})[0].body, "");

    // Details can match a pattern: "Lancement de Cursor" fits "Lancement de %@", Cursor fills the
    // gap, and the English entry gives "Launch of Cursor". The title is looked up whole.
    Localized::setTable({{"Lancement de %@", "Launch of %@"}, {"Tentative d'injection de prompt", "Prompt injection"}});
    injection.details = "Lancement de Cursor";
    alerts = EventAlertEngine::generate({injection}, {alerting}, {});
    EXPECT_EQ(alerts[0].body, "Launch of Cursor");
    EXPECT_EQ(alerts[0].title, "Prompt injection");
}

TEST_F(EventAlertEngineTest, EqualEventsShareOneIdentifierAndBothStay) {
    // The times are 0.2 ms apart and the occurrences differ, yet the identifiers are equal:
    // neither difference reaches them. Code that keys alerts by identifier must allow for
    // duplicates, since generate keeps both alerts.
    auto a = event(K::fileWrite, ssh, DSStatusKind::warning, 1000.0001);
    auto b = event(K::fileWrite, ssh, DSStatusKind::warning, 1000.0003);
    b.occurrence = 1;
    const auto alerts = EventAlertEngine::generate({a, b}, {rule(RuleTrigger::pathAccess("~/.ssh/*"))}, {});
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].id, alerts[1].id);
    // The French label of the kind is part of the identifier, so rewording that label would change
    // the identifiers of such alerts.
    EXPECT_EQ(alerts[0].id, AlertIdentity::stableID(1000.0001, "Écriture fichier", ssh, "Outil"));
}

}  // namespace
}  // namespace quorrin

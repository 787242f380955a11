// The app's value types: identities, raw values, derived texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "app/Models/AIApp.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "app/Models/ProtectionMode.hpp"
#include "app/Models/RiskAssessment.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "app/Base/EventIdentity.hpp"
#include "app/Base/Localized.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using test::event;

// The identity is three parts joined by "|", with the kind written as its French raw value. It
// names the app, while equality also compares its current state.
TEST(AIAppModel, IdJoinsBundleKindAndNameAndStandsApartFromEquality) {
    AIApp a;
    a.bundleIdentifier = "chat-tool";
    a.kind = AIApp::Kind::cli;
    a.name = "Chat";
    EXPECT_EQ(a.id(), "chat-tool|Ligne de commande|Chat");

    AIApp b = a;
    // An app that starts or stops differs from its earlier value but keeps its id, so a list can
    // recognise it across updates.
    b.isRunning = !a.isRunning;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
    // Reset to a copy, so that isHidden is the only difference.
    b = a;
    b.isHidden = true;
    EXPECT_NE(a, b);

    AIApp empty;
    empty.kind = AIApp::Kind::cli;
    // Empty parts keep their separators, so the id still has three fields.
    EXPECT_EQ(empty.id(), "|Ligne de commande|");
}

TEST(AIAppModel, CategoryDescriptionFallsBackToFrench) {
    // The table is shared by the whole process. It is emptied here and again at the end, so that
    // no translation leaks into another test.
    Localized::setTable({});
    EXPECT_EQ(description(AIApp::Category::localModel), "Modèles exécutés entièrement sur votre ordinateur.");
    Localized::setTable({{"Modèles exécutés entièrement sur votre ordinateur.", "Models that run entirely on your computer."}});
    // The new table applies at the next call, so the description is looked up each time and not
    // kept.
    EXPECT_EQ(description(AIApp::Category::localModel), "Models that run entirely on your computer.");
    // The table has no entry for this text, so the French key itself is returned.
    EXPECT_EQ(description(AIApp::Category::chatbot), "Assistants conversationnels accessibles via app ou web.");
    Localized::setTable({});
}

TEST(AIAppModel, PermissionGrantDateCountsInEquality) {
    TCCPermission a{UUID::random(), TCCPermission::Service::camera, true, std::nullopt};
    // The copy keeps the random id, leaving the grant date as the only difference.
    TCCPermission b = a;
    b.grantedAt = 1.0;
    EXPECT_NE(a, b);
}

TEST(EventIdentity, MillisecondsRoundHalvesAwayFromZero) {
    struct Case {
        double seconds;
        std::int64_t ms;
    };
    // 0.0625 is exact in binary, so times 1000 it is a true half, 62.5. Rounding to even would
    // give 62, and adding a half and flooring would turn -62.5 into -62; the expected values are
    // 63 and -63.
    const Case cases[] = {
        {0.0625, 63},  {-0.0625, -63}, {0.0624, 62},     {-0.0626, -63},       {0.0004, 0},
        {-0.0004, 0},  {-1.5, -1500},  {1.0, 1000},       {1'736'899'200.25, 1'736'899'200'250},
    };
    for (const auto& c : cases) EXPECT_EQ(EventIdentity::milliseconds(c.seconds), c.ms) << c.seconds;
}

TEST(EventIdentity, OutOfRangeInstantsAreHeldAtTheBounds) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Converting a double outside the range straight to int64_t is undefined behaviour in C++, so
    // the value has to be held at the bounds before any cast.
    EXPECT_EQ(EventIdentity::milliseconds(1e300), max);
    EXPECT_EQ(EventIdentity::milliseconds(-1e300), min);
    EXPECT_EQ(EventIdentity::milliseconds(std::numeric_limits<double>::infinity()), max);
    EXPECT_EQ(EventIdentity::milliseconds(-std::numeric_limits<double>::infinity()), min);
    // NaN compares false with both bounds, so it needs a case of its own and becomes 0.
    EXPECT_EQ(EventIdentity::milliseconds(std::nan("")), 0);
    EXPECT_EQ(EventIdentity::milliseconds(9.3e15), max);  // 9.3e18 ms is past 2^63

    auto e = event(ActivityEvent::Kind::fileRead, "/x");
    e.timestamp = -1e300;
    // The bound goes into the id like any other number, so even an absurd instant has a stable
    // identity.
    EXPECT_EQ(e.id(), "-9223372036854775808|Outil|Lecture fichier|/x|0");
}

TEST(ActivityEventModel, IdIsMillisecondsAppKindTargetOccurrence) {
    auto e = event(ActivityEvent::Kind::fileWrite, "/tmp/a", DSStatusKind::info, 0.0625, "Tool");
    // 0.0625 seconds rounds to 63 ms; the last field is the occurrence number, 0 for a first
    // event.
    EXPECT_EQ(e.id(), "63|Tool|Écriture fichier|/tmp/a|0");
    e.timestamp = -0.0625;
    EXPECT_EQ(e.id(), "-63|Tool|Écriture fichier|/tmp/a|0");

    // Details, severity and the blocked flag count in equality but not in the id.
    auto other = e;
    other.details = "autre";
    other.severity = DSStatusKind::critical;
    other.blocked = true;
    EXPECT_EQ(e.id(), other.id());
    EXPECT_NE(e, other);

    // The second of two events with one key is numbered 1.
    const auto counts = EventIdentity::occurrences({e.identityKey(), "x", e.identityKey()});
    // Each key receives the number of equal keys before it, in input order: the first is 0, "x"
    // starts its own count at 0, and the repeated key gets 1.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 0, 1}));
    e.occurrence = counts[2];
    // The number ends the id, which keeps two otherwise identical events apart.
    EXPECT_TRUE(e.id().ends_with("|1"));
    EXPECT_TRUE(EventIdentity::occurrences({}).empty());
}

TEST(ActivityEventModel, BlockedAccessAndTitleKey) {
    struct Case {
        bool blocked;
        std::optional<std::string> details;
        bool expected;
    };
    // Either the flag or the opening words of the details are enough. The words are matched
    // exactly, with capital and trailing space: the text that stops after the space counts as
    // blocked, the one without that space does not.
    const Case cases[] = {
        {false, "Accès bloqué (mode Protection) : ~/.ssh", true},
        {false, "Accès bloqué (mode Protection) : ", true},
        {false, "accès bloqué (mode Protection) : ~/.ssh", false},
        {false, "Accès bloqué (mode Protection) :", false},
        {true, std::nullopt, true},
        {false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto e = event(ActivityEvent::Kind::fileRead);
        e.blocked = c.blocked;
        e.details = c.details;
        EXPECT_EQ(e.isBlockedAccess(), c.expected) << c.details.value_or("(none)");
        // The title follows the same decision: a blocked access hides the kind's own title.
        EXPECT_EQ(e.titleKey(), c.expected ? "Accès bloqué dans une zone sensible" : "Lecture fichier");
    }
}

// A removal or a rename, journaled as a write, is titled by what its details say.
TEST(ActivityEventModel, ARemovalOrRenameIsTitledSo) {
    using K = ActivityEvent::Kind;
    // The word has to open the details and the kind has to be a file write. "Création /
    // Suppression" therefore keeps the write title, and a sensitive access keeps its own whatever
    // its details say.
    const struct {
        K kind;
        std::optional<std::string> details;
        const char* title;
    } cases[] = {
        {K::fileWrite, "Suppression dans ~/.aws", "Suppression de fichier"},
        {K::fileWrite, "Renommage dans ~/.aws", "Renommage de fichier"},
        {K::fileWrite, "Création / Suppression dans ~/.aws", "Écriture fichier"},  // a file made, then gone
        {K::fileWrite, "Modification dans ~/.aws", "Écriture fichier"},
        {K::fileWrite, std::nullopt, "Écriture fichier"},
        {K::sensitiveAccess, "Suppression dans ~/.ssh", "Accès zone sensible"},
    };
    for (const auto& c : cases) {
        auto e = event(c.kind);
        e.details = c.details;
        EXPECT_EQ(e.titleKey(), c.title) << c.details.value_or("(none)");
    }
}

// The origin decides, not the name.
TEST(ActivityEventModel, AppDisplayNameOfActivityOfUnknownOrigin) {
    Localized::setTable({});
    // The origin is not known yet, so the name "Système" is not displayed; the same name appears
    // once the origin is an app.
    auto e = event(ActivityEvent::Kind::fileRead, "/x", DSStatusKind::info, 0, "Système");
    EXPECT_EQ(e.appDisplayName(), "Origine inconnue");
    e.origin = ActivityEventRecord::Origin::app;
    EXPECT_EQ(e.appDisplayName(), "Système");
    e.appName = "Claude Code";
    EXPECT_EQ(e.appDisplayName(), "Claude Code");
    // Only the whole name "Claude" is replaced; "Claude Code" above stays as it is.
    e.appName = "Claude";
    EXPECT_EQ(e.appDisplayName(), "Claude Desktop");
    // Withdrawing the origin hides even a name that was displayed a moment ago.
    e.origin = ActivityEventRecord::Origin::unknown;
    EXPECT_EQ(e.appDisplayName(), "Origine inconnue");
}

TEST(AlertAndModeModels, StatusesModesAndFreshIdentities) {
    EXPECT_EQ(fromRawValue<SecurityAlert::Status>("Résolu"), SecurityAlert::Status::resolved);
    // Raw values match letter for letter; without its accent the text yields no value rather than
    // the nearest one.
    EXPECT_EQ(fromRawValue<SecurityAlert::Status>("Resolu"), std::nullopt);
    SecurityAlert a;
    a.title = "t";
    SecurityAlert b;
    b.title = "t";
    EXPECT_NE(a, b);  // fresh random identities
    // With the id copied over, the two alerts are equal, so the random id was the only difference.
    b.id = a.id;
    EXPECT_EQ(a, b);

    // The order of the cases is part of the check, not just their number.
    EXPECT_EQ(allCases<ProtectionMode>(), (std::vector{ProtectionMode::observation, ProtectionMode::protection}));
    EXPECT_EQ(rawValue(ProtectionMode::protection), "Protection");
    EXPECT_EQ(icon(ProtectionMode::observation), "eye.fill");
}

TEST(SensitiveZoneModel, RawValuesAndEquality) {
    EXPECT_EQ(fromRawValue<SensitiveZone::Category>("Code source"), SensitiveZone::Category::codebase);
    // Case matters here too, for categories and monitoring levels alike.
    EXPECT_EQ(fromRawValue<SensitiveZone::Category>("code source"), std::nullopt);
    EXPECT_EQ(fromRawValue<SensitiveZone::Category>("Identifiants et clés"), std::nullopt);
    EXPECT_EQ(fromRawValue<SensitiveZone::Monitoring>("Bloquer"), SensitiveZone::Monitoring::block);
    EXPECT_EQ(fromRawValue<SensitiveZone::Monitoring>("bloquer"), std::nullopt);

    SensitiveZone z{UUID::random(), "~/.ssh", "Clés", SensitiveZone::Category::credentials,
                    SensitiveZone::Monitoring::alert, std::nullopt};
    // The copy shares the id, so the monitoring level alone must make both the equality and the
    // hash differ.
    SensitiveZone w = z;
    w.monitoring = SensitiveZone::Monitoring::block;
    EXPECT_NE(z, w);
    EXPECT_NE(std::hash<SensitiveZone>{}(z), std::hash<SensitiveZone>{}(w));
}

TEST(RuleModel, TriggerSummariesInsertPayloadsAsData) {
    Localized::setTable({});
    struct Case {
        RuleTrigger trigger;
        std::string summary;
    };
    // Payloads are data: "%@ %d %lld %%" comes out unchanged, even its doubled percent sign. An
    // empty payload differs from none: an empty host gives "Connexion vers " with nothing after
    // it, while no host gives the general "Connexion sortante".
    const Case cases[] = {
        {RuleTrigger::pathAccess("~/.ssh/*"), "Changement dans le chemin ~/.ssh/*"},
        {RuleTrigger::pathAccess("%@ %d %lld %%"), "Changement dans le chemin %@ %d %lld %%"},
        {RuleTrigger::sensitiveCategory(SensitiveZone::Category::financial),
         "Changement dans une zone « Fiscal & financier »"},
        {RuleTrigger::networkConnection("exemple.fr"), "Connexion vers exemple.fr"},
        {RuleTrigger::networkConnection(""), "Connexion vers "},
        {RuleTrigger::networkConnection(), "Connexion sortante"},
        {RuleTrigger::processExecution(""), "Exécution : "},
        {RuleTrigger::processExecution(), "Toute exécution de process"},
        {RuleTrigger::permissionGranted(TCCPermission::Service::camera), "Permission « Caméra » accordée"},
        {RuleTrigger::mcpCall("%@"), "Appel MCP %@"},
        {RuleTrigger::mcpCall(), "Tout appel MCP"},
        {RuleTrigger::promptInjection(), "Injection de prompt détectée"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.trigger.summary(), c.summary);
}

TEST(RuleModel, ScopeSummariesAndLocalisedLabels) {
    Localized::setTable({});
    // One app is shown by its name; no app or several are shown as a count. The name holds a
    // placeholder and must come out untouched.
    EXPECT_EQ(RuleScope::specificApps({"%@ app"}).summary(), "%@ app");
    EXPECT_EQ(RuleScope::specificApps({}).summary(), "0 applications");
    EXPECT_EQ(RuleScope::specificApps({"a", "b", "c"}).summary(), "3 applications");
    EXPECT_EQ(RuleScope::allAIApps().summary(), "Tous les assistants IA");
    EXPECT_EQ(RuleScope::byKind(AIApp::Kind::cli).summary(), "Type : Ligne de commande");
    EXPECT_EQ(RuleScope::byKind(AIApp::Kind::ide).icon(), "chevron.left.forwardslash.chevron.right");

    // Labels are translated before they are inserted; the template too.
    Localized::setTable({{"Ligne de commande", "Command line"}, {"Type : %@", "Kind: %@"},
                         {"%lld applications", "%lld apps"}});
    // Two lookups: "Ligne de commande" becomes "Command line", then goes into the translated
    // template "Kind: %@".
    EXPECT_EQ(RuleScope::byKind(AIApp::Kind::cli).summary(), "Kind: Command line");
    // An app name is not looked up, so it stays the same under any table.
    EXPECT_EQ(RuleScope::specificApps({"Solo"}).summary(), "Solo");
    // The table is keyed by the template "%lld applications", not by the finished text with its
    // number.
    EXPECT_EQ(RuleScope::specificApps({"a", "b"}).summary(), "2 apps");
    Localized::setTable({});
}

TEST(RuleModel, OperationalPrioritiesAndActions) {
    Rule r;
    r.trigger = RuleTrigger::pathAccess("~/.ssh");
    r.scope = RuleScope::specificApps({"Codex"});
    // The path trigger is not enough while the scope names specific apps; widening the scope to
    // all AI apps changes the answer.
    EXPECT_FALSE(r.isOperational());
    r.scope = RuleScope::allAIApps();
    r.enabled = false;
    // Being switched off makes no difference: the result depends on trigger and scope, not on
    // enabled.
    EXPECT_TRUE(r.isOperational());
    r.trigger = RuleTrigger::mcpCall();
    // The scope still covers all AI apps, so the MCP trigger alone turns the answer to false.
    EXPECT_FALSE(r.isOperational());

    EXPECT_EQ(fromRawValue<Rule::Priority>(std::int64_t{4}), Rule::Priority::critical);
    // Numbers outside the known priorities give no value and are not clamped to the nearest one.
    for (std::int64_t bad : {0, 5, -1}) EXPECT_EQ(fromRawValue<Rule::Priority>(bad), std::nullopt);
    EXPECT_EQ(badgeLabel(Rule::Priority::normal), "Priorité normale");
    EXPECT_EQ(fromRawValue<RuleAction>("notifier"), std::nullopt);
    // A trailing space is enough to be rejected; nothing is trimmed.
    EXPECT_EQ(fromRawValue<RuleAction>("Bloquer "), std::nullopt);
    EXPECT_EQ(fromRawValue<RuleAction>("Demander confirmation"), RuleAction::requireConfirmation);
    EXPECT_TRUE(requiresProtectionMode(RuleAction::block));
    EXPECT_FALSE(requiresProtectionMode(RuleAction::notify));

    Rule other = r;
    other.triggeredCount = 1;
    EXPECT_NE(r, other);
    // The trigger count enters the hash, so a Rule used as a key in an unordered container must
    // not be updated in place.
    EXPECT_NE(std::hash<Rule>{}(r), std::hash<Rule>{}(other));
}

TEST(LocalizedTexts, SubstitutionIsSinglePass) {
    // Arguments are taken in order: "%d" for %@, "%@" for %lld, "x" for %d. The inserted "%d" and
    // "%@" are not read again, and "%%" in the template becomes a single percent sign.
    EXPECT_EQ(Localized::substitute("a %@ b %lld c %d %%", {"%d", "%@", "x"}), "a %d b %@ c x %");
    // A placeholder without an argument becomes empty text.
    EXPECT_EQ(Localized::substitute("%@ et %@", {"seul"}), "seul et ");
    // A percent sign that starts no known placeholder is kept.
    EXPECT_EQ(Localized::substitute("100% sûr", {}), "100% sûr");
}

TEST(RiskAssessmentModel, VerdictBandsAndTopFactors) {
    struct Case {
        std::int64_t score;
        RiskVerdict verdict;
    };
    // Both edges of each band are covered: up to 24 legitimate, 25 to 54 unusual, 55 to 79
    // suspicious, from 80 dangerous. A negative score lands in the worst band, not the mildest.
    const Case cases[] = {{0, RiskVerdict::legitimate},  {24, RiskVerdict::legitimate}, {25, RiskVerdict::unusual},
                          {54, RiskVerdict::unusual},    {55, RiskVerdict::suspicious}, {79, RiskVerdict::suspicious},
                          {80, RiskVerdict::dangerous},  {100, RiskVerdict::dangerous}, {-1, RiskVerdict::dangerous},
                          {-100, RiskVerdict::dangerous}};
    for (const auto& c : cases) EXPECT_EQ(verdictFromScore(c.score), c.verdict) << c.score;

    RiskAssessment a;
    for (std::int64_t w : {8, -15, 0, 15}) a.factors.push_back(RiskFactor{UUID::random(), "f", std::nullopt, w, "i"});
    std::vector<std::int64_t> order;
    for (const auto& f : a.topFactors()) order.push_back(f.weight);
    // Sorted by size regardless of sign, largest first. -15 and 15 tie and keep the order in which
    // they were added.
    EXPECT_EQ(order, (std::vector<std::int64_t>{-15, 15, 8, 0}));
    // Index 2 still holds the weight 0, so topFactors() left the stored order alone, and zero does
    // not count as positive.
    EXPECT_FALSE(a.factors[2].isPositive());

    EXPECT_EQ(fromRawValue<Recommendation::Priority>(std::int64_t{1}), Recommendation::Priority::low);
    EXPECT_EQ(fromRawValue<Recommendation::Priority>(std::int64_t{5}), std::nullopt);
    EXPECT_EQ(fromRawValue<RiskVerdict>("Suspect"), RiskVerdict::suspicious);
    EXPECT_EQ(fromRawValue<RiskVerdict>("suspect"), std::nullopt);
    using A = RecommendationActionKind;
    // None of these actions is offered as available, and neither are the two engines checked after
    // them.
    for (auto action : {A::createRule, A::revokePermission, A::markLegitimate, A::investigate, A::auditMCP,
                        A::rotateCredentials, A::isolateApp, A::escalateToLocalLLM, A::escalateToRemoteLLM, A::ignore})
        EXPECT_FALSE(isAvailable(action));
    EXPECT_FALSE(isAvailable(AssessmentEngineKind::localLLM));
    EXPECT_FALSE(isAvailable(AssessmentEngineKind::remoteLLM));

    RiskAssessment b = a;
    // The copy matches in everything but the new id, which alone makes the assessments differ.
    b.id = UUID::random();
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quorrin

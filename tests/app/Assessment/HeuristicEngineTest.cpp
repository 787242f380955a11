// The heuristic engine on tables of cases, in a fixed time zone (UTC).
#include <gtest/gtest.h>

#include "app/Assessment/HeuristicEngine.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using test::event;
using test::utcInstant;

// Builds contexts that hold one event and nothing else, then lets each test add the app, zones,
// rules or recent events it is about. As the base score of a kind is known, the difference in the
// total is the weight of what was added.
class HeuristicEngineTest : public ::testing::Test {
protected:
    void SetUp() override { Localized::setTable({}); }

    // Calls the synchronous entry point, so these tests need no scheduler. The last test covers
    // the scheduled one.
    RiskAssessment run(const AssessmentContext& context) const { return engine_.evaluate(context); }
    // App, zones, rules and recent events stay at their defaults, which leaves the kind, the hour
    // and the severity as the only sources of points.
    static AssessmentContext context(ActivityEvent e) {
        AssessmentContext c;
        c.event = std::move(e);
        return c;
    }
    static SensitiveZone zone(std::string path, SensitiveZone::Category category, std::string label = "Zone") {
        return SensitiveZone{UUID::random(), std::move(path), std::move(label), category,
                             SensitiveZone::Monitoring::alert, std::nullopt};
    }
    // The icon is set to a recognisable value so that a test can see the app's own symbol copied
    // into the factor.
    static AIApp app(AIApp::RiskLevel level, std::string name = "Outil") {
        AIApp a;
        a.name = std::move(name);
        a.riskLevel = level;
        a.iconSymbol = "star";
        return a;
    }
    static Rule rule(RuleTrigger trigger, bool enabled = true, std::string name = "Ma règle") {
        Rule r;
        r.name = std::move(name);
        r.trigger = std::move(trigger);
        r.enabled = enabled;
        return r;
    }
    // `count` other events of the same app, `secondsBefore` the assessed event.
    static std::vector<ActivityEvent> burst(const ActivityEvent& e, int count, double secondsBefore = 60) {
        // The timestamps are in seconds, so the default of 60 lies well inside the five-minute
        // window. Each copy gets its own target, since one equal to the assessed event would not
        // be counted.
        std::vector<ActivityEvent> out;
        for (int i = 0; i < count; ++i) {
            auto other = e;
            other.timestamp = e.timestamp - secondsBefore;
            other.target = "/tmp/burst-" + std::to_string(i);
            out.push_back(other);
        }
        return out;
    }
    // Keeps the engine's order: kind, zone, app, hour, then severity. Expected lists depend on
    // that order.
    static std::vector<std::int64_t> weights(const RiskAssessment& a) {
        std::vector<std::int64_t> out;
        for (const auto& f : a.factors) out.push_back(f.weight);
        return out;
    }
    // Order matters here too: the engine's first recommendation must be the first in the expected
    // list.
    static std::vector<RecommendationActionKind> actions(const RiskAssessment& a) {
        std::vector<RecommendationActionKind> out;
        for (const auto& r : a.recommendations) out.push_back(r.action);
        return out;
    }

    test::ScopedTimeZone utc_{"UTC"};
    // A clock that stands still makes the latency and the evaluation time exact values.
    HeuristicEngine engine_{test::fixedClock()};
};

TEST_F(HeuristicEngineTest, BaseScoreOfEachKind) {
    const std::pair<K, std::int64_t> cases[] = {{K::fileRead, 8},        {K::fileWrite, 14}, {K::processExec, 22},
                                                {K::networkOut, 10},     {K::sensitiveAccess, 35},
                                                {K::mcpCall, 8}};
    // A bare context gives exactly one factor, so the score equals the base of the kind and the
    // verdict must follow from that number alone.
    for (const auto& [kind, base] : cases) {
        const auto a = run(context(event(kind)));
        EXPECT_EQ(a.score, base) << rawValue(kind);
        // Asserted, not expected: the test has to stop here before it reads an element that does
        // not exist.
        ASSERT_EQ(a.factors.size(), 1u);
        EXPECT_EQ(a.factors[0].label, "Type d'événement");
        EXPECT_EQ(a.factors[0].detail, std::string(rawValue(kind)) + " — score de base " + std::to_string(base));
        EXPECT_EQ(a.factors[0].icon, icon(kind));
        EXPECT_EQ(a.verdict, verdictFromScore(base));
    }
}

TEST_F(HeuristicEngineTest, EmptyContextFileReadAtNoon) {
    const auto a = run(context(event(K::fileRead)));
    EXPECT_EQ(a.score, 8);
    EXPECT_EQ(a.verdict, RiskVerdict::legitimate);
    EXPECT_EQ(a.confidence, Confidence::low);
    EXPECT_EQ(a.engine, AssessmentEngineKind::heuristic);
    EXPECT_EQ(actions(a), (std::vector{RecommendationActionKind::markLegitimate, RecommendationActionKind::ignore}));
    EXPECT_EQ(a.recommendations[0].priority, Recommendation::Priority::low);
    EXPECT_EQ(a.recommendations[1].label, "Ignorer définitivement");
    // The explanation quotes the strongest factor as its label, with a lower-case first letter,
    // followed by its detail in brackets.
    EXPECT_EQ(a.humanExplanation,
              "Cet événement présente un profil de risque faible. Le facteur le plus déterminant est : type "
              "d'événement (Lecture fichier — score de base 8).");
    // Zero elapsed time is reported as 1, so the latency has a lower bound of one millisecond.
    EXPECT_EQ(a.latencyMs, 1);  // no time passed on the fixed clock
    EXPECT_EQ(a.evaluatedAt, 1'750'000'000.0);
}

TEST_F(HeuristicEngineTest, ZoneWeightOfEachCategory) {
    using C = SensitiveZone::Category;
    const std::pair<C, std::int64_t> cases[] = {{C::credentials, 35}, {C::financial, 20}, {C::medical, 22},
                                                {C::personal, 8},     {C::work, 10},      {C::codebase, 12}};
    // The zone's weight is added to the 8 of a file read: credentials give 8 + 35 = 43, personal
    // files 8 + 8 = 16.
    for (const auto& [category, weight] : cases) {
        auto c = context(event(K::fileRead, "/Users/u/Zone/fichier.txt"));
        c.sensitiveZones = {zone("/Users/u/Zone", category, "Ma zone")};
        const auto a = run(c);
        EXPECT_EQ(a.score, 8 + weight);
        ASSERT_EQ(a.factors.size(), 2u);
        EXPECT_EQ(a.factors[1].label, "Zone sensible touchée");
        EXPECT_EQ(a.factors[1].detail, "Ma zone (catégorie : " + std::string(rawValue(category)) + ")");
        EXPECT_EQ(a.factors[1].icon, icon(category));
    }
}

TEST_F(HeuristicEngineTest, AppWeightOfEachRiskLevel) {
    using R = AIApp::RiskLevel;
    const std::pair<R, std::int64_t> cases[] = {{R::low, -4}, {R::medium, 2}, {R::high, 8}, {R::critical, 15}};
    // A process execution starts at 22, so a low-risk app brings it down to 18 and a critical one
    // up to 37.
    for (const auto& [level, weight] : cases) {
        auto c = context(event(K::processExec));
        c.app = app(level, "Codex");
        const auto a = run(c);
        EXPECT_EQ(a.score, 22 + weight);
        ASSERT_EQ(a.factors.size(), 2u);
        EXPECT_EQ(a.factors[1].detail, "Codex — niveau " + std::string(rawValue(level)));
        EXPECT_EQ(a.factors[1].icon, "star");
    }
    // A low-risk app is a mitigating factor.
    auto c = context(event(K::processExec));
    // Negative weights are not named in the text. They are counted, and the closing sentence gives
    // that count.
    c.app = app(R::low);
    EXPECT_EQ(run(c).humanExplanation,
              "Cet événement présente un profil de risque faible. Le facteur le plus déterminant est : type "
              "d'événement (Exécution process — score de base 22). À l'inverse, 1 facteurs atténuants ont réduit le "
              "score.");
}

TEST_F(HeuristicEngineTest, NightHoursAreBelowSevenOrAboveTwentyTwo) {
    // Minute 59 is used throughout to show that only the hour is compared: 6:59 is still night and
    // 22:59 is not yet. Night adds 8, hence 16 against 8.
    const std::pair<int, bool> cases[] = {{0, true},   {6, true},   {7, false}, {12, false},
                                          {22, false}, {23, true}};
    for (const auto& [hour, night] : cases) {
        const auto a = run(context(event(K::fileRead, "/x", DSStatusKind::info, utcInstant(hour, 59))));
        EXPECT_EQ(a.score, night ? 16 : 8) << hour;
        // No severity or burst factor follows in this context, which is why the night factor can
        // be read from the back.
        if (night) {
            EXPECT_EQ(a.factors.back().label, "Heure nocturne");
            EXPECT_EQ(a.factors.back().detail, "Événement à " + std::to_string(hour) +
                                                   " h, dans la plage de 23 h à 7 h retenue par cette règle");
        }
    }
    // The hour is that of the system's time zone.
    test::ScopedTimeZone paris("Europe/Paris");
    // The table above has 22 h UTC as daytime, so the extra 8 points can come only from the
    // conversion to local time.
    EXPECT_EQ(run(context(event(K::fileRead, "/x", DSStatusKind::info, utcInstant(22)))).score, 16);  // 23 h
}

TEST_F(HeuristicEngineTest, BurstOfTheSameAppInFiveMinutes) {
    // Nine events add nothing. From ten on the weight is the count itself, held at 20, so 25
    // events add no more than 20 do.
    const std::pair<int, std::int64_t> cases[] = {{9, 0}, {10, 10}, {20, 20}, {25, 20}};
    for (const auto& [count, added] : cases) {
        const auto e = event(K::fileRead);
        auto c = context(e);
        c.recentEventsForSameApp = burst(e, count);
        const auto a = run(c);
        EXPECT_EQ(a.score, 8 + added) << count;
        if (added) {
            EXPECT_EQ(a.factors.back().label, "Pic d'activité");
            EXPECT_EQ(a.factors.back().detail,
                      std::to_string(count) + " événements de la même app dans les 5 dernières minutes");
            EXPECT_EQ(a.factors.back().weight, added);
        }
    }

    // The window is strict, the assessed event itself does not count, later events do.
    const auto e = event(K::fileRead);
    auto c = context(e);
    // Nine countable events, one short of a burst. The assessed event and one exactly 300 seconds
    // old join them. If either counted, the total would be ten and the score 18 instead of 8.
    c.recentEventsForSameApp = burst(e, 9);
    c.recentEventsForSameApp.push_back(e);
    auto edge = e;
    edge.timestamp -= 300;
    edge.target = "/edge";
    c.recentEventsForSameApp.push_back(edge);
    EXPECT_EQ(run(c).score, 8);
    auto later = e;
    // An event 100 seconds after the assessed one is the tenth that counts, so the score moves
    // from 8 to 8 + 10 = 18. Only the lower end of the window cuts anything off here.
    later.timestamp += 100;
    later.target = "/later";
    c.recentEventsForSameApp.push_back(later);
    EXPECT_EQ(run(c).score, 18);

    // Events of the system's pseudo-app speak of an unknown origin.
    const auto s = event(K::fileRead, "/x", DSStatusKind::info, utcInstant(12), "Système");
    auto cs = context(s);
    cs.recentEventsForSameApp = burst(s, 12);
    EXPECT_EQ(run(cs).factors.back().detail, "12 événements d'origine inconnue dans les 5 dernières minutes");
}

TEST_F(HeuristicEngineTest, SeverityOfTheDaemon) {
    const std::pair<DSStatusKind, std::int64_t> cases[] = {{DSStatusKind::critical, 15},
                                                           {DSStatusKind::warning, 6},
                                                           {DSStatusKind::success, 0},
                                                           {DSStatusKind::info, 0},
                                                           {DSStatusKind::neutral, 0}};
    for (const auto& [severity, added] : cases) {
        const auto a = run(context(event(K::fileWrite, "/x", severity)));
        EXPECT_EQ(a.score, 14 + added);
        // A severity without weight leaves no factor at all, unlike a matching rule, which is
        // listed with weight 0. This matters because confidence is taken from the number of
        // factors.
        EXPECT_EQ(a.factors.size(), added ? 2u : 1u);
    }
    const auto critical = run(context(event(K::fileWrite, "/x", DSStatusKind::critical)));
    EXPECT_EQ(critical.factors[1].detail, "Le service en arrière-plan a déjà classé cet événement comme critique");
    const auto warning = run(context(event(K::fileWrite, "/x", DSStatusKind::warning)));
    EXPECT_EQ(warning.factors[1].detail, "Avertissement émis par le service en arrière-plan");
    EXPECT_EQ(warning.factors[1].icon, "exclamationmark.triangle.fill");
}

TEST_F(HeuristicEngineTest, PromptInjectionFloorsTheScoreAtEightyFive) {
    const auto a = run(context(event(K::promptInjection, "page Web : https://exemple.fr", DSStatusKind::critical)));
    EXPECT_EQ(a.score, 85);  // 60 + 15 = 75, raised
    // The floor shows up as a factor of weight 0, so the weights add up to 75 while the score is
    // 85. Code that shows both cannot expect the sum to match.
    EXPECT_EQ(weights(a), (std::vector<std::int64_t>{60, 15, 0}));
    EXPECT_EQ(a.verdict, RiskVerdict::dangerous);
    // Three factors, the weightless one included, make the confidence medium.
    EXPECT_EQ(a.confidence, Confidence::medium);
    EXPECT_EQ(a.factors[2].label, "Injection de prompt détectée");
    EXPECT_EQ(actions(a), (std::vector{RecommendationActionKind::isolateApp, RecommendationActionKind::createRule,
                                       RecommendationActionKind::revokePermission}));
    EXPECT_EQ(a.recommendations[0].priority, Recommendation::Priority::critical);
    // Only the severity is named as an addition: the weight-0 factor for the injection is left out
    // of the sentence.
    EXPECT_EQ(a.humanExplanation,
              "Cet événement est jugé dangereux et requiert une action. Le facteur le plus déterminant est : type "
              "d'événement (Injection de prompt détectée — score de base 60). S'ajoutent à cela : gravité système.");

    // Above the floor the score stays as counted (and is clamped).
    auto c = context(event(K::promptInjection, "/x", DSStatusKind::warning));
    // The warning is chosen to land between the floor and the ceiling. A critical severity would
    // give 60 + 10 + 15 + 15 = 100, where the clamp could hide a wrong sum.
    c.app = app(AIApp::RiskLevel::critical);
    c.sensitiveZones = {zone("/x", SensitiveZone::Category::work)};
    EXPECT_EQ(run(c).score, 91);  // 60 + 10 + 15 + 6
}

TEST_F(HeuristicEngineTest, CredentialCaseReachesOneHundred) {
    // Collects every factor a single access can have without a burst or a rule: kind, zone, app,
    // night hour and severity. The sum passes 100, so the clamp has to act.
    auto c = context(event(K::sensitiveAccess, "~/.ssh/id_ed25519", DSStatusKind::critical, utcInstant(23, 10),
                           "Codex"));
    c.sensitiveZones = {zone("~/.ssh", SensitiveZone::Category::credentials, "Clés SSH")};
    c.app = app(AIApp::RiskLevel::critical, "Codex");
    const auto a = run(c);
    EXPECT_EQ(a.score, 100);  // 35 + 35 + 15 + 8 + 15 = 108
    EXPECT_EQ(a.verdict, RiskVerdict::dangerous);
    // The factors keep their full weights. The clamp applies to the total and not to its parts.
    EXPECT_EQ(weights(a), (std::vector<std::int64_t>{35, 35, 15, 8, 15}));
    EXPECT_EQ(a.confidence, Confidence::high);
    EXPECT_EQ(actions(a), (std::vector{RecommendationActionKind::rotateCredentials,
                                       RecommendationActionKind::createRule,
                                       RecommendationActionKind::revokePermission}));
    EXPECT_EQ(a.recommendations[0].label, "Renouveler vos identifiants");
    EXPECT_EQ(a.recommendations[0].consequence,
              "Si une IA a lu ces secrets, révoquez-les et remplacez-les auprès du service concerné.");
    EXPECT_EQ(a.recommendations[1].consequence, "Prévu : bloquer définitivement ce type d'accès pour cette application.");
    EXPECT_EQ(a.recommendations[2].label, "Révoquer les permissions sensibles de l'app");
    // Kind and zone tie at 35, and the kind wins as the earlier factor. After it the text names
    // just two more, so the night hour and the severity, which ties with the app at 15, are not
    // mentioned.
    EXPECT_EQ(a.humanExplanation,
              "Cet événement est jugé dangereux et requiert une action. Le facteur le plus déterminant est : type "
              "d'événement (Accès zone sensible — score de base 35). S'ajoutent à cela : zone sensible touchée, profil "
              "de risque de l'application.");
}

TEST_F(HeuristicEngineTest, VerdictBandsAndConfidenceFromTheFactorCount) {
    // Scores reached with a burst, which adds any amount from 10 to 20.
    struct Case {
        K kind;
        DSStatusKind severity;
        std::optional<SensitiveZone::Category> zone;
        int burstCount;
        std::int64_t score;
        RiskVerdict verdict;
        Confidence confidence;
        std::vector<RecommendationActionKind> actions;
    };
    using A = RecommendationActionKind;
    using C = SensitiveZone::Category;
    // The cases come in pairs one point apart, on both sides of a limit: 24 and 25, 54 and 55, 79
    // and 80. In the last pair 22 for the process, 35 for the zone and 6 for the warning make 63,
    // and bursts of 16 and 17 do the rest.
    const std::vector<Case> cases = {
        {K::fileRead, DSStatusKind::info, std::nullopt, 16, 24, RiskVerdict::legitimate, Confidence::low,
         {A::markLegitimate, A::ignore}},
        {K::fileRead, DSStatusKind::info, std::nullopt, 17, 25, RiskVerdict::unusual, Confidence::low,
         {A::investigate, A::markLegitimate}},
        {K::sensitiveAccess, DSStatusKind::info, std::nullopt, 19, 54, RiskVerdict::unusual, Confidence::low,
         {A::investigate, A::markLegitimate}},
        {K::sensitiveAccess, DSStatusKind::info, std::nullopt, 20, 55, RiskVerdict::suspicious, Confidence::low,
         {A::createRule}},
        {K::processExec, DSStatusKind::warning, C::credentials, 16, 79, RiskVerdict::suspicious, Confidence::medium,
         {A::createRule}},
        {K::processExec, DSStatusKind::warning, C::credentials, 17, 80, RiskVerdict::dangerous, Confidence::medium,
         {A::rotateCredentials, A::createRule, A::revokePermission}},
    };
    for (const auto& k : cases) {
        const auto e = event(k.kind, "/Users/u/.aws/config", k.severity);
        auto c = context(e);
        // The cases without a zone have two factors, kind and burst. Those with one also carry a
        // severity factor, hence four and medium confidence.
        if (k.zone) c.sensitiveZones = {zone("/Users/u/.aws", *k.zone)};
        c.recentEventsForSameApp = burst(e, k.burstCount);
        const auto a = run(c);
        EXPECT_EQ(a.score, k.score);
        EXPECT_EQ(a.verdict, k.verdict) << k.score;
        EXPECT_EQ(a.confidence, k.confidence) << k.score;
        EXPECT_EQ(actions(a), k.actions) << k.score;
    }

    // 1–2 factors low, 3–4 medium, 5 and more high; weight-0 and negative factors count.
    auto c = context(event(K::mcpCall, "/x", DSStatusKind::info, utcInstant(12)));
    // The rule adds a second factor but no points. One more factor of whatever sign would already
    // raise the confidence.
    c.allRules = {rule(RuleTrigger::mcpCall())};
    EXPECT_EQ(run(c).confidence, Confidence::low);  // kind + rule
    c.app = app(AIApp::RiskLevel::low);
    EXPECT_EQ(run(c).confidence, Confidence::medium);  // + app (negative)
    c.event.severity = DSStatusKind::warning;
    EXPECT_EQ(run(c).confidence, Confidence::medium);  // 4
    // Three in the morning adds the night factor as the fifth, the first count that gives high
    // confidence. The score plays no part in this.
    c.event.timestamp = utcInstant(3);
    EXPECT_EQ(run(c).confidence, Confidence::high);  // 5
}

TEST_F(HeuristicEngineTest, ZoneMatching) {
    using C = SensitiveZone::Category;
    // The first two zones are nested, so a path inside the inner one matches both. The last two
    // have equal lengths and match none of the paths asked for.
    const std::vector<SensitiveZone> zones = {zone("~/Documents", C::personal, "Docs"),
                                              zone("~/Documents/Fiscal", C::financial, "Fiscal"),
                                              zone("~/abc", C::work, "abc"), zone("~/ABD", C::codebase, "abd")};
    // Letter case is ignored, and of several matching zones the one with the longest path wins,
    // wherever it stands in the list.
    EXPECT_EQ(HeuristicEngine::matchedSensitiveZone("~/documents/FISCAL/2024.pdf", zones)->label, "Fiscal");
    EXPECT_EQ(HeuristicEngine::matchedSensitiveZone("~/Documents/notes.md", zones)->label, "Docs");
    // No match is a null pointer, so a caller has to test the result before reading the label.
    EXPECT_EQ(HeuristicEngine::matchedSensitiveZone("/Users/u/Desktop", zones), nullptr);

    // Equal lengths: the first listed wins.
    const std::vector<SensitiveZone> twins = {zone("/a/x", C::work, "premier"), zone("/A/X", C::codebase, "second")};
    EXPECT_EQ(HeuristicEngine::matchedSensitiveZone("/a/x/f", twins)->label, "premier");
    // No separator check: a sibling that begins with the zone's name matches.
    const std::vector<SensitiveZone> ssh = {zone("~/.ssh", C::credentials)};
    EXPECT_NE(HeuristicEngine::matchedSensitiveZone("~/.sshkeys/id", ssh), nullptr);
    // Containment anywhere, and an empty zone path matches everything.
    EXPECT_NE(HeuristicEngine::matchedSensitiveZone("cat ~/.ssh/id", ssh), nullptr);
    const std::vector<SensitiveZone> empty = {zone("", C::personal)};
    EXPECT_NE(HeuristicEngine::matchedSensitiveZone("/n/importe/quoi", empty), nullptr);
}

TEST_F(HeuristicEngineTest, RuleMatchingReportsWithoutScoring) {
    struct Case {
        std::vector<Rule> rules;
        ActivityEvent e;
        std::optional<std::string> ruleName;
    };
    const auto sshRead = event(K::fileRead, "/Users/u/.ssh/id_rsa");
    const auto credential = event(K::sensitiveAccess, "~/.aws/credentials");
    // Each case pairs a rule list with an event and the rule name expected in the report, or none.
    // Path patterns are compared with letter case, unlike zones, and a lone asterisk matches
    // nothing although "*.ssh*" does find the folder.
    const std::vector<Case> cases = {
        {{rule(RuleTrigger::pathAccess("*.ssh*"), true, "SSH")}, sshRead, "SSH"},
        {{rule(RuleTrigger::pathAccess("*"), true, "Tout")}, sshRead, std::nullopt},
        {{rule(RuleTrigger::pathAccess(".SSH"), true, "Casse")}, sshRead, std::nullopt},
        // A disabled first match hides every later rule.
        {{rule(RuleTrigger::pathAccess(".ssh"), false, "Off"), rule(RuleTrigger::pathAccess(".ssh"), true, "On")},
         sshRead,
         std::nullopt},
        // The category is not compared.
        {{rule(RuleTrigger::sensitiveCategory(SensitiveZone::Category::medical), true, "Médical")}, credential,
         "Médical"},
        {{rule(RuleTrigger::permissionGranted(TCCPermission::Service::camera), true, "Caméra")}, credential,
         std::nullopt},
        {{rule(RuleTrigger::networkConnection("x.fr"), true, "Réseau")}, event(K::networkOut), "Réseau"},
        {{rule(RuleTrigger::processExecution(), true, "Exec")}, event(K::processExec), "Exec"},
        {{rule(RuleTrigger::promptInjection(), true, "Injection")}, event(K::fileRead), std::nullopt},
    };
    for (const auto& c : cases) {
        // The same event without rules is the reference, so an equal score proves that the rule
        // added nothing, whatever the kind is worth.
        const auto base = run(context(c.e));
        auto ctx = context(c.e);
        ctx.allRules = c.rules;
        const auto a = run(ctx);
        EXPECT_EQ(a.score, base.score);
        // A matching rule is the last factor in these contexts, so looking at the back is enough
        // to tell whether one was reported.
        const bool reported = a.factors.back().label == "Règle correspondante";
        EXPECT_EQ(reported, c.ruleName.has_value()) << c.ruleName.value_or("(none)");
        // Both conditions are needed: the name must exist to be read, and the last factor must be
        // the rule's. A mismatch has been recorded just above.
        if (c.ruleName && reported) {
            EXPECT_EQ(a.factors.back().detail, "La règle « " + *c.ruleName +
                                                   " » correspond à ce type d'événement ; elle n'est pas appliquée et "
                                                   "ne change pas le score");
            EXPECT_EQ(a.factors.back().weight, 0);
        }
    }
}

TEST_F(HeuristicEngineTest, CredentialRecommendationOnlyWhenDangerous) {
    auto dangerous = context(event(K::sensitiveAccess, "/Users/u/.aws/credentials", DSStatusKind::critical));
    dangerous.app = app(AIApp::RiskLevel::critical);
    // A work zone weighs 10 and keeps the total 5 points under the limit of 80, so the access to a
    // credentials file gets no advice to renew anything.
    dangerous.sensitiveZones = {zone("/Users/u/.aws", SensitiveZone::Category::work)};
    const auto d = run(dangerous);  // 35 + 10 + 15 + 15 = 75 → suspicious
    EXPECT_EQ(d.verdict, RiskVerdict::suspicious);
    EXPECT_EQ(actions(d), std::vector{RecommendationActionKind::createRule});
    dangerous.app = app(AIApp::RiskLevel::critical);
    // Changing only the zone's category lifts the total over the limit. The zone is medical, so
    // the advice to renew credentials does not depend on a credentials zone.
    dangerous.sensitiveZones = {zone("/Users/u/.aws", SensitiveZone::Category::medical)};
    const auto e = run(dangerous);  // 35 + 22 + 15 + 15 = 87
    EXPECT_EQ(e.verdict, RiskVerdict::dangerous);
    EXPECT_EQ(actions(e).front(), RecommendationActionKind::rotateCredentials);
}

TEST_F(HeuristicEngineTest, AssessRunsOnTheSchedulerAndNeverFails) {
    ManualScheduler pool;
    std::optional<AssessmentResult> got;
    // The null token means a run that cannot be cancelled. The callback writes to a local, which
    // is sound because the pool is pumped inside this test.
    engine_.assess(context(event(K::fileRead)), AssessmentTask{&pool, nullptr},
                   [&](AssessmentResult r) { got = std::move(r); });
    EXPECT_FALSE(got.has_value());
    pool.runPending();
    ASSERT_TRUE(got.has_value());
    // Two layers: the outer optional tells that the callback came, the inner one that it brought
    // an assessment and not an error.
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->score, 8);
}

}  // namespace
}  // namespace quorrin

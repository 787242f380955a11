// The two simulated language-model engines.
#include <gtest/gtest.h>

#include "app/Assessment/HeuristicEngine.hpp"
#include "app/Assessment/LocalLLMEngineStub.hpp"
#include "app/Assessment/RemoteLLMEngineStub.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using A = RecommendationActionKind;
using test::event;

// Checks the two simulated engines in two steps. Most tests call reshape directly with a hand-made
// heuristic result, which needs no scheduler. The last two go through assess, where a simulated
// wait comes before the heuristic run and can be cancelled.
class LLMEngineStubsTest : public ::testing::Test {
protected:
    void SetUp() override { Localized::setTable({}); }

    // One factor and a short text, so that whatever a stub adds stands out. The verdict follows
    // the score, but the factor's weight stays 8 whatever the score, as reshape is not expected to
    // add the weights up again.
    static RiskAssessment baseline(std::int64_t score, std::vector<Recommendation> recommendations = {}) {
        RiskAssessment b;
        b.score = score;
        b.verdict = verdictFromScore(score);
        b.factors = {RiskFactor{UUID::random(), "Type d'événement", std::nullopt, 8, "doc.text"}};
        b.humanExplanation = "Base.";
        b.recommendations = std::move(recommendations);
        return b;
    }
    static Recommendation rec(A action, Recommendation::Priority p) {
        return Recommendation{UUID::random(), action, "l", "c", p};
    }
    static AssessmentContext context(ActivityEvent e) {
        AssessmentContext c;
        c.event = std::move(e);
        return c;
    }

    test::ScopedTimeZone utc_{"UTC"};
    // The 500 here and the 1400 below are simulated latencies in milliseconds. They are both the
    // time assess waits and the latency shown in the result.
    LocalLLMEngineStub local_{"llama3.1:8b", 500, test::fixedClock()};
    RemoteLLMEngineStub remote_{RemoteLLMProvider::anthropic, true, true, 1400, test::fixedClock(), "/home/alice"};
};

TEST_F(LLMEngineStubsTest, RemoteDeltaFormula) {
    // These values fit (7 × score + 2) mod 11 - 5. For 25 that is 177 mod 11 = 1, hence -4; for
    // 100 it is 702 mod 11 = 9, hence 4.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, -3},  {2, 0},  {24, 0}, {25, -4}, {30, -2}, {50, -5},
                                                           {55, -3}, {79, 0}, {80, -4}, {85, -2}, {100, 4}};
    for (const auto& [score, delta] : cases) EXPECT_EQ(RemoteLLMEngineStub::secondOpinionDelta(score), delta) << score;
    std::vector<std::int64_t> zeros;
    for (std::int64_t s = 0; s <= 100; ++s) {
        const auto d = RemoteLLMEngineStub::secondOpinionDelta(s);
        EXPECT_GE(d, -5);
        EXPECT_LE(d, 5);
        if (d == 0) zeros.push_back(s);
    }
    // The shift repeats every 11 points, so the scores left unchanged start at 2 and are 11 apart.
    // The next would be 101, outside the range.
    EXPECT_EQ(zeros, (std::vector<std::int64_t>{2, 13, 24, 35, 46, 57, 68, 79, 90}));
}

TEST_F(LLMEngineStubsTest, RemoteSecondOpinionMovesTheScoreWithinBounds) {
    struct Case {
        std::int64_t baseline;
        std::int64_t score;
        RiskVerdict verdict;
        std::optional<std::string> detail;
    };
    // The first two cases would leave the range, with 100 + 4 and 0 - 3, and are clamped. In the
    // third, 25 - 4 = 21 crosses the limit of 25, so the verdict has to be worked out again. In
    // the last the shift is 0 and no factor is added.
    const Case cases[] = {
        {100, 100, RiskVerdict::dangerous, "Le modèle estime le risque légèrement supérieur"},
        {0, 0, RiskVerdict::legitimate, "Le modèle estime le risque légèrement inférieur"},
        {25, 21, RiskVerdict::legitimate, "Le modèle estime le risque légèrement inférieur"},
        {24, 24, RiskVerdict::legitimate, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = remote_.reshape(baseline(c.baseline), context(event(K::fileRead)));
        EXPECT_EQ(r.score, c.score);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.factors.size(), c.detail ? 2u : 1u);
        if (c.detail) {
            EXPECT_EQ(r.factors.back().label, "Second avis du LLM distant");
            EXPECT_EQ(r.factors.back().detail, c.detail);
            // The weight is the shift before clamping: at 100 the factor says 4 although the score
            // did not move.
            EXPECT_EQ(r.factors.back().weight, RemoteLLMEngineStub::secondOpinionDelta(c.baseline));
            EXPECT_EQ(r.factors.back().icon, "globe");
        }
        EXPECT_EQ(r.engine, AssessmentEngineKind::remoteLLM);
        // High even with one or two factors, where the heuristic engine would say low. The stub
        // sets it without counting.
        EXPECT_EQ(r.confidence, Confidence::high);
        EXPECT_EQ(r.latencyMs, 1400);
    }
}

TEST_F(LLMEngineStubsTest, RemoteTextAndRecommendations) {
    const auto b = baseline(60, {rec(A::createRule, Recommendation::Priority::high),
                                 rec(A::escalateToLocalLLM, Recommendation::Priority::medium),
                                 rec(A::escalateToRemoteLLM, Recommendation::Priority::medium),
                                 rec(A::ignore, Recommendation::Priority::critical)});
    // The text is built from three parts in a fixed order: a title with the provider, the
    // heuristic explanation unchanged, then a paragraph that depends on the event's kind.
    const auto r = remote_.reshape(b, context(event(K::sensitiveAccess)));
    EXPECT_TRUE(r.humanExplanation.starts_with("**Évaluation par Claude (Anthropic) (simulation)**\n\nBase.\n\n"
                                               "**Analyse approfondie.** Le pattern d'accès est cohérent"));
    std::vector<A> kept;
    // Both escalations are dropped, as the remote model is the last step. The critical entry stays
    // behind the high one, which shows that the remaining list keeps its order.
    for (const auto& x : r.recommendations) kept.push_back(x.action);
    EXPECT_EQ(kept, (std::vector{A::createRule, A::ignore}));  // no escalation, no re-sort
    const auto other = remote_.reshape(b, context(event(K::fileRead)));
    EXPECT_TRUE(other.humanExplanation.ends_with(
        "**Analyse approfondie.** Le baseline heuristique capture l'essentiel des signaux. Le LLM distant confirme "
        "l'analyse sans détecter de signal supplémentaire significatif."));
}

TEST_F(LLMEngineStubsTest, LocalSuggestsTheRemoteModelFromThirty) {
    // One point below the limit: the empty list stays empty, so the suggestion is not added for
    // lower risks.
    auto r = local_.reshape(baseline(29), context(event(K::fileRead)));
    EXPECT_TRUE(r.recommendations.empty());

    // The input has the low priority first. After the suggestion is added the list is sorted by
    // priority, which brings the high one to the front.
    r = local_.reshape(baseline(30, {rec(A::createRule, Recommendation::Priority::low),
                                     rec(A::investigate, Recommendation::Priority::high)}),
                       context(event(K::fileRead)));
    ASSERT_EQ(r.recommendations.size(), 3u);
    EXPECT_EQ(r.recommendations[0].action, A::investigate);
    EXPECT_EQ(r.recommendations[1].action, A::createRule);
    EXPECT_EQ(r.recommendations[2].action, A::escalateToRemoteLLM);  // low, after the stable sort
    EXPECT_EQ(r.recommendations[2].label, "Pour aller plus loin : LLM distant");
    EXPECT_EQ(r.recommendations[2].priority, Recommendation::Priority::low);

    // The suggestion is already in the list, so the stub must not add a second one, even at 90.
    r = local_.reshape(baseline(90, {rec(A::escalateToRemoteLLM, Recommendation::Priority::medium)}),
                       context(event(K::fileRead)));
    EXPECT_EQ(r.recommendations.size(), 1u);
    EXPECT_EQ(r.engine, AssessmentEngineKind::localLLM);
    EXPECT_EQ(r.confidence, Confidence::high);
    EXPECT_EQ(r.latencyMs, 500);
    // Unlike the remote stub, the local one leaves the score alone and changes only the text, the
    // recommendations and the labels of the result.
    EXPECT_EQ(r.score, 90);
}

TEST_F(LLMEngineStubsTest, LocalParagraphByKind) {
    const std::string fallback =
        "Aucun élément contextuel supplémentaire n'a été retenu. Le score se fonde principalement sur les facteurs "
        "heuristiques listés.";
    // Cuts off the heuristic text that comes first and returns only the paragraph chosen for the
    // event, which the checks below compare.
    auto paragraph = [&](AssessmentContext c) {
        const auto text = local_.reshape(baseline(10), c).humanExplanation;
        EXPECT_TRUE(text.starts_with("Base.\n\n"));
        return text.substr(std::string("Base.\n\n").size());
    };
    // A script is recognised by its ending, in lower case only, and just when it is written.
    // Reading one gives the general paragraph.
    EXPECT_TRUE(paragraph(context(event(K::fileWrite, "/tmp/x.sh"))).starts_with("L'écriture d'un script"));
    EXPECT_EQ(paragraph(context(event(K::fileWrite, "/tmp/x.SH"))), fallback);
    EXPECT_EQ(paragraph(context(event(K::fileRead, "/tmp/x.py"))), fallback);

    auto net = event(K::networkOut, "api.exemple.com:443");
    // The two details differ only in the case of the unit, and only "MB" brings up the paragraph
    // on volume. The test is on the text, so a change in how details are written would silence it.
    net.details = "TLS, 1.2 mb envoyés";
    EXPECT_EQ(paragraph(context(net)), fallback);
    net.details = "TLS, 1.2 MB envoyés";
    EXPECT_EQ(paragraph(context(net)),
              "Le volume de données sortantes est élevé pour cette session. Vérifiez si Outil a téléversé des "
              "fichiers ou un large contexte de conversation, et si ce qui a quitté votre machine était bien ce que "
              "vous vouliez partager.");
    // The name comes from the app in the context when there is one, and otherwise from the event,
    // which says Outil.
    auto withApp = context(net);
    withApp.app = AIApp{};
    withApp.app->name = "Cursor";
    EXPECT_TRUE(paragraph(withApp).find("Vérifiez si Cursor a") != std::string::npos);

    const auto ssh = paragraph(context(event(K::sensitiveAccess, "~/.ssh/id_rsa")));
    EXPECT_TRUE(ssh.ends_with("Cherchez à comprendre pourquoi Outil a tenté cet accès."));
    // A credentials file outside .ssh gets the general paragraph: the kind alone does not select
    // the text, the target counts too.
    EXPECT_EQ(paragraph(context(event(K::sensitiveAccess, "~/.aws/credentials"))), fallback);
    EXPECT_TRUE(paragraph(context(event(K::mcpCall))).starts_with("Les appels MCP étendent ce que Outil peut faire"));
    EXPECT_TRUE(paragraph(context(event(K::promptInjection)))
                    .ends_with("Considérez toute action effectuée par Outil dans les minutes suivantes comme "
                               "potentiellement compromise."));
}

TEST_F(LLMEngineStubsTest, AssessWaitsTheSimulatedLatency) {
    ManualScheduler pool;
    std::optional<AssessmentResult> got;
    local_.assess(context(event(K::sensitiveAccess, "~/.ssh/id")), AssessmentTask{&pool, nullptr},
                  [&](AssessmentResult r) { got = std::move(r); });
    // The clock stops 0.1 second short of the 500 ms wait, so a result at this point would mean
    // that the latency was skipped.
    pool.advance(Seconds(0.4));
    EXPECT_FALSE(got.has_value());
    pool.advance(Seconds(0.1));
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->engine, AssessmentEngineKind::localLLM);
    // The 35 is the base of a sensitive access. The context lists no zones, so the .ssh path
    // itself adds nothing.
    EXPECT_EQ((*got)->score, 35);
    EXPECT_EQ((*got)->latencyMs, 500);

    // Clears the first result, which would otherwise satisfy the check below even if the remote
    // engine never answered.
    got.reset();
    remote_.assess(context(event(K::fileRead)), AssessmentTask{&pool, nullptr},
                   [&](AssessmentResult r) { got = std::move(r); });
    pool.advance(Seconds(1.4));
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->engine, AssessmentEngineKind::remoteLLM);
    // The heuristic score of 8 is shifted by -2, which gives 6.
    EXPECT_EQ((*got)->score, 8 + RemoteLLMEngineStub::secondOpinionDelta(8));
}

TEST_F(LLMEngineStubsTest, CancellationEndsTheRunBeforeTheHeuristicRuns) {
    int heuristicRuns = 0;
    // A copy of the fixed clock in which only the monotonic reading is replaced. It counts its own
    // calls, so a heuristic run leaves a trace even if its result is thrown away.
    Clock counting = test::fixedClock();
    counting.monoNow = [&heuristicRuns] {
        ++heuristicRuns;  // the heuristic engine reads the monotonic clock when it starts
        return MonoTime{};
    };
    const LocalLLMEngineStub local("m", 1000, counting);
    const RemoteLLMEngineStub remote(RemoteLLMProvider::openai, true, true, 1000, counting, "/home/alice");

    // The casts give both elements one type, which the braced list needs. Both engines then go
    // through the same steps by way of the base class.
    for (const AssessmentEngine* engine : {static_cast<const AssessmentEngine*>(&local),
                                           static_cast<const AssessmentEngine*>(&remote)}) {
        ManualScheduler pool;
        auto token = CancellationToken::make();
        int calls = 0;
        std::optional<AssessmentResult> got;
        engine->assess(context(event(K::fileRead)), AssessmentTask{&pool, token}, [&](AssessmentResult r) {
            ++calls;
            got = std::move(r);
        });
        // Stops at 0.2 of the 1 second wait, so the cancellation falls in the middle of it.
        pool.advance(Seconds(0.2));
        token->cancel();
        pool.runPending();
        // Asserted, because the next lines read the result and it exists only if the callback has
        // come.
        ASSERT_EQ(calls, 1);
        ASSERT_FALSE(got->has_value());
        EXPECT_TRUE(std::holds_alternative<CancellationError>(got->error()));
        // Passes the moment when the wait would have ended. Neither that nor a second cancel may
        // call back again, and no work may be left in the pool.
        pool.advance(Seconds(5));
        token->cancel();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(pool.pendingCount(), 0u);

        // Cancelled before it starts.
        auto early = CancellationToken::make();
        // The token is spent before assess sees it. The caller must still get one answer, an
        // error, so the total goes from 1 to exactly 2.
        early->cancel();
        engine->assess(context(event(K::fileRead)), AssessmentTask{&pool, early}, [&](AssessmentResult r) {
            ++calls;
            got = std::move(r);
        });
        pool.advance(Seconds(5));
        EXPECT_EQ(calls, 2);
        EXPECT_FALSE(got->has_value());
    }
    // Covers four cancelled runs, two per engine. One single reading of the clock would mean that
    // a heuristic run had started despite the cancellation.
    EXPECT_EQ(heuristicRuns, 0);
}

}  // namespace
}  // namespace quorrin

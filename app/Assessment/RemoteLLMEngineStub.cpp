/*
 * Presents the heuristic result as a second opinion after the simulated wait. The latency helper
 * runs the evaluation and then reshape, which wraps the explanation in a header and an in-depth
 * paragraph, shifts the score by a small computed amount and derives the verdict again. The shift
 * depends on the baseline score alone, so equal baselines get equal shifts.
 */
#include "app/Assessment/RemoteLLMEngineStub.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/Assessment/HeuristicEngine.hpp"
#include "app/Assessment/SimulatedLatency.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

RemoteLLMEngineStub::RemoteLLMEngineStub(RemoteLLMProvider provider, bool anonymizePaths, bool anonymizeDomains,
                                         std::int64_t simulatedLatencyMs, Clock clock, std::string homeFolder)
    : provider_(provider),
      anonymizePaths_(anonymizePaths),
      anonymizeDomains_(anonymizeDomains),
      simulatedLatencyMs_(simulatedLatencyMs),
      clock_(std::move(clock)),
      homeFolder_(std::move(homeFolder)) {
    // The environment is read once, at construction, so a later change of HOME has no effect on
    // this object. The pointer is tested because building a string from null is undefined; without
    // HOME the folder stays empty.
    if (homeFolder_.empty())
        if (const char* home = std::getenv("HOME")) homeFolder_ = home;
}

void RemoteLLMEngineStub::assess(const AssessmentContext& context, const AssessmentTask& task,
                                 AssessmentCompletion completion) const {
    // Engine and context are captured by copy, so the delayed work does not rely on the caller's
    // objects.
    runAfterSimulatedLatency(
        task, simulatedLatencyMs_,
        [self = *this, context]() -> AssessmentResult {
            return self.reshape(HeuristicEngine(self.clock_).evaluate(context), context);
        },
        std::move(completion));
}

std::int64_t RemoteLLMEngineStub::secondOpinionDelta(std::int64_t score) {
    // Scores are 0 to 100; hold others where the arithmetic cannot overflow.
    const std::int64_t s = std::clamp<std::int64_t>(score, -1'000'000'000'000, 1'000'000'000'000);
    // The absolute value comes before the remainder because % keeps the sign of its left operand,
    // which would push the result below −5. A score of 50 gives 363, remainder 0, so −5; a score
    // of 100 gives 713, remainder 9, so +4.
    return std::llabs(7 * s + 13) % 11 - 5;
}

RiskAssessment RemoteLLMEngineStub::reshape(const RiskAssessment& baseline, const AssessmentContext& context) const {
    using A = Recommendation::ActionKind;
    std::string text = Localized::format("**Évaluation par %@ (simulation)**", {std::string(rawValue(provider_))});
    text += "\n\n";
    text += baseline.humanExplanation;
    text += "\n\n";
    text += deepDiveParagraph(context, baseline.score);

    const std::int64_t delta = secondOpinionDelta(baseline.score);
    std::vector<RiskFactor> factors = baseline.factors;
    // A zero shift adds no factor, as with a score of 2: 27 leaves remainder 5, and 5 − 5 is 0.
    if (delta != 0) {
        RiskFactor f;
        f.label = Localized::string("Second avis du LLM distant");
        f.detail = Localized::string(delta < 0 ? "Le modèle estime le risque légèrement inférieur"
                                               : "Le modèle estime le risque légèrement supérieur");
        // The weight is the shift before clamping. A baseline of 0 gets −3 as its factor, while
        // the final score stays at 0.
        f.weight = delta;
        f.icon = "globe";
        factors.push_back(std::move(f));
    }
    // Keeps the shifted score on the 0 to 100 scale, since a baseline near either end can be
    // pushed past it.
    const std::int64_t score = std::clamp<std::int64_t>(baseline.score + delta, 0, 100);

    std::vector<Recommendation> recommendations;
    // Suggestions to ask a language model are dropped, since this result is already presented as
    // coming from one. The others keep their order.
    for (const auto& r : baseline.recommendations)
        if (r.action != A::escalateToRemoteLLM && r.action != A::escalateToLocalLLM) recommendations.push_back(r);

    RiskAssessment result;
    result.score = score;
    // The verdict is derived from the shifted score, not copied, because a few points can carry it
    // across a verdict boundary.
    result.verdict = verdictFromScore(score);
    result.factors = std::move(factors);
    result.humanExplanation = std::move(text);
    result.recommendations = std::move(recommendations);
    result.engine = AssessmentEngineKind::remoteLLM;
    result.evaluatedAt = clock_.wallNow();
    result.confidence = Confidence::high;
    result.latencyMs = simulatedLatencyMs_;
    return result;
}

// The text is chosen by the kind of event alone.
std::string RemoteLLMEngineStub::deepDiveParagraph(const AssessmentContext& context, std::int64_t) const {
    switch (context.event.kind) {
        case ActivityEvent::Kind::sensitiveAccess:
            return Localized::string(
                "**Analyse approfondie.** Le pattern d'accès est cohérent avec un comportement d'agent explorant le "
                "filesystem. Sans preuve d'usage légitime explicite, le score reflète le principe de précaution. Si "
                "l'accès était attendu (configuration SSH demandée), une règle d'exception ciblée serait préférable à "
                "un blocage général.");
        case ActivityEvent::Kind::promptInjection:
            return Localized::string(
                "**Analyse approfondie.** L'injection de prompt observée présente les caractéristiques d'une attaque "
                "ciblée plutôt que d'un faux positif. Le pattern d'instructions cachées (texte invisible, ratio "
                "caractères/visibilité anormal) est typique des campagnes documentées dans la base CVE depuis 2024. "
                "Recommandation : isoler l'agent jusqu'à audit complet.");
        // Also catches any kind added to the enumeration later, without a compiler warning about a
        // missing case.
        default:
            return Localized::string(
                "**Analyse approfondie.** Le baseline heuristique capture l'essentiel des signaux. Le LLM distant "
                "confirme l'analyse sans détecter de signal supplémentaire significatif.");
    }
}

}  // namespace quorrin

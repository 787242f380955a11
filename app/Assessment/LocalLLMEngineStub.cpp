/*
 * Turns the heuristic engine's result into this engine's answer once the wait is over. The work
 * handed to the latency helper evaluates the context and passes the outcome to reshape, which
 * enrich supplies with text. Score, verdict and factors pass through untouched; what changes is
 * the explanation, the recommendations, the engine tag, the time and the confidence. No member is
 * altered along the way, so a run depends on its context, the clock and the settings given at
 * construction.
 */
#include "app/Assessment/LocalLLMEngineStub.hpp"

#include <algorithm>

#include "Shared/Core/TextServices.hpp"
#include "app/Assessment/HeuristicEngine.hpp"
#include "app/Assessment/SimulatedLatency.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

void LocalLLMEngineStub::assess(const AssessmentContext& context, const AssessmentTask& task,
                                AssessmentCompletion completion) const {
    // The work owns copies of the engine and of the context, so it can run after the wait without
    // needing the caller's objects to be alive still.
    runAfterSimulatedLatency(
        task, simulatedLatencyMs_,
        [self = *this, context]() -> AssessmentResult {
            // The heuristic engine gets this engine's clock, so a clock supplied by the caller
            // governs both steps.
            return self.reshape(HeuristicEngine(self.clock_).evaluate(context), context);
        },
        std::move(completion));
}

RiskAssessment LocalLLMEngineStub::reshape(const RiskAssessment& baseline, const AssessmentContext& context) const {
    using A = Recommendation::ActionKind;
    // A copy, because the baseline is read-only here and the list may grow and is reordered below.
    std::vector<Recommendation> recommendations = baseline.recommendations;
    const bool hasRemote = std::any_of(recommendations.begin(), recommendations.end(),
                                       [](const Recommendation& r) { return r.action == A::escalateToRemoteLLM; });
    // The suggestion is added from a score of 30 upwards, and only if the baseline has none with
    // the same action: 29 adds nothing, 30 adds one entry, and a list that already holds one keeps
    // just that.
    if (!hasRemote && baseline.score >= 30) {
        Recommendation r;
        r.action = A::escalateToRemoteLLM;
        r.label = Localized::string("Pour aller plus loin : LLM distant");
        r.consequence = Localized::string("Un modèle plus puissant peut fournir une analyse complémentaire.");
        r.priority = Recommendation::Priority::low;
        recommendations.push_back(std::move(r));
    }
    // Sorting has to follow the insertion; otherwise the new entry would stay last whatever its
    // priority.
    sortByPriorityDescending(recommendations);

    RiskAssessment result;
    result.score = baseline.score;
    result.verdict = baseline.verdict;
    result.factors = baseline.factors;
    result.humanExplanation = enrich(baseline.humanExplanation, context);
    result.recommendations = std::move(recommendations);
    result.engine = AssessmentEngineKind::localLLM;
    // The time is read again here, when the result is reshaped, and does not come from the
    // baseline. The latency reported below is the configured wait, not a measured duration.
    result.evaluatedAt = clock_.wallNow();
    result.confidence = Confidence::high;
    result.latencyMs = simulatedLatencyMs_;
    return result;
}

// Picks a paragraph by the kind of event and, for some kinds, by a piece of text in its target or
// details. A condition that does not hold leaves the paragraph empty, which leads to the closing
// fallback.
std::string LocalLLMEngineStub::enrich(const std::string& baseline, const AssessmentContext& context) const {
    using K = ActivityEvent::Kind;
    const ActivityEvent& event = context.event;
    // The name from the app record comes first; the one carried by the event serves when the
    // context has no app.
    const std::string& name = context.app ? context.app->name : event.appName;
    const std::string& target = event.target;
    std::string paragraph;
    switch (event.kind) {
        case K::fileWrite:
            if (TextServices::hasSuffix(target, ".py") || TextServices::hasSuffix(target, ".sh") ||
                TextServices::hasSuffix(target, ".js"))
                paragraph = Localized::string(
                    "L'écriture d'un script exécutable par une IA mérite toujours une revue. Examinez le contenu du "
                    "fichier avant son exécution, en particulier les appels système, les requêtes réseau, et toute "
                    "opération sur le système de fichiers.");
            break;
        case K::networkOut:
            // The test looks for the letters "MB" and parses no amount. Missing details count as
            // empty text and so lead to the fallback.
            if (TextServices::contains(event.details.value_or(""), "MB"))
                paragraph = Localized::format(
                    "Le volume de données sortantes est élevé pour cette session. Vérifiez si %@ a téléversé des "
                    "fichiers ou un large contexte de conversation, et si ce qui a quitté votre machine était bien ce "
                    "que vous vouliez partager.",
                    {name});
            break;
        case K::sensitiveAccess:
            // The name is passed twice because the message has two placeholders, filled one by
            // one.
            if (TextServices::contains(target, ".ssh"))
                paragraph = Localized::format(
                    "L'accès aux clés SSH représente l'un des vecteurs d'exfiltration les plus graves. Si %@ a "
                    "effectivement lu le contenu de ces fichiers, l'attaquant — humain ou agent — pourrait "
                    "s'authentifier sur vos serveurs, dépôts Git et machines distantes. Quorrin ne bloque pas cet "
                    "accès : il le signale seulement. Cherchez à comprendre pourquoi %@ a tenté cet accès.",
                    {name, name});
            break;
        case K::mcpCall:
            paragraph = Localized::format(
                "Les appels MCP étendent ce que %@ peut faire au-delà de la conversation. Pour un serveur MCP non "
                "vérifié, considérez chaque appel comme l'exécution de code tiers.",
                {name});
            break;
        case K::promptInjection:
            paragraph = Localized::format(
                "L'injection de prompt est l'attaque la plus prévalente contre les agents IA modernes. Le contenu "
                "chargé contenait des instructions cachées (typiquement en texte invisible, dans des balises HTML, des "
                "métadonnées ou des commentaires) destinées à détourner l'agent. Considérez toute action effectuée par "
                "%@ dans les minutes suivantes comme potentiellement compromise.",
                {name});
            break;
        // These kinds have no paragraph of their own and take the fallback.
        case K::fileRead:
        case K::processExec: break;
    }
    // An empty string means that no case supplied a text, so a new case needs only to fill the
    // paragraph to replace this one.
    if (paragraph.empty())
        paragraph = Localized::string(
            "Aucun élément contextuel supplémentaire n'a été retenu. Le score se fonde principalement sur les facteurs "
            "heuristiques listés.");
    return baseline + "\n\n" + paragraph;
}

}  // namespace quorrin

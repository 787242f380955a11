/*
 * Scores one event by fixed rules and words the outcome for the user. `assess` copies the context
 * and hands the work to the scheduler; `evaluate` then adds up weights for kind, zone, app, hour,
 * burst and severity, records a factor for each that applies, raises the total to a floor for a
 * prompt injection and clamps it to 0 to 100. The clamped score gives the verdict, from which the
 * recommendations and the explanation follow. No result is kept between runs; storing it is left
 * to the caller.
 */
#include "app/Assessment/HeuristicEngine.hpp"

#include <algorithm>

#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/TextServices.hpp"
#include "app/Assessment/TextCase.hpp"
#include "app/Models/LocalCalendar.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// A burst needs 10 other events in the window and adds its own count, up to 20; a prompt injection
// scores at least 85.
constexpr double kBurstWindowSeconds = 300;
constexpr std::int64_t kBurstThreshold = 10;
constexpr std::int64_t kBurstCap = 20;
constexpr std::int64_t kNightWeight = 8;
constexpr std::int64_t kInjectionFloor = 85;

std::string str(std::int64_t v) { return std::to_string(v); }

bool contains(std::string_view text, std::string_view needle) { return TextServices::contains(text, needle); }

bool matches(const RuleTrigger& trigger, const ActivityEvent& event) {
    using K = ActivityEvent::Kind;
    if (const auto* p = trigger.as<RuleTrigger::PathAccess>()) {
        std::string needle = p->pattern;
        std::erase(needle, '*');
        return !needle.empty() && contains(event.target, needle);
    }
    if (trigger.as<RuleTrigger::SensitiveCategory>()) return event.kind == K::sensitiveAccess;
    if (trigger.as<RuleTrigger::NetworkConnection>()) return event.kind == K::networkOut;
    if (trigger.as<RuleTrigger::ProcessExecution>()) return event.kind == K::processExec;
    // No event kind stands for a granted permission, so this trigger matches nothing.
    if (trigger.as<RuleTrigger::PermissionGranted>()) return false;
    if (trigger.as<RuleTrigger::McpCall>()) return event.kind == K::mcpCall;
    // Reached for whatever trigger is not tested above; a new trigger type needs its own test
    // before this line.
    return event.kind == K::promptInjection;
}

Recommendation recommendation(Recommendation::ActionKind action, std::string_view label, std::string_view consequence,
                              Recommendation::Priority priority) {
    Recommendation r;
    r.action = action;
    r.label = Localized::string(label);
    r.consequence = Localized::string(consequence);
    r.priority = priority;
    return r;
}

}  // namespace

// Starting score, given to each event before the weights below are added; a prompt injection
// starts highest, at 60.
std::int64_t HeuristicEngine::baseScore(ActivityEvent::Kind kind) {
    using K = ActivityEvent::Kind;
    switch (kind) {
        case K::fileRead: return 8;
        case K::fileWrite: return 14;
        case K::processExec: return 22;
        case K::networkOut: return 10;
        case K::sensitiveAccess: return 35;
        case K::mcpCall: return 8;
        case K::promptInjection: return 60;
    }
    return 0;
}

// Added once, for the zone that `matchedSensitiveZone` picks, however many zones contain the
// target.
std::int64_t HeuristicEngine::zoneWeight(SensitiveZone::Category category) {
    using C = SensitiveZone::Category;
    switch (category) {
        case C::credentials: return 35;
        case C::financial: return 20;
        case C::medical: return 22;
        case C::personal: return 8;
        case C::work: return 10;
        case C::codebase: return 12;
    }
    return 0;
}

// A low-risk app lowers the score; this -4 is the one negative weight and so the sole source of
// the mitigating sentence in the explanation.
std::int64_t HeuristicEngine::appWeight(AIApp::RiskLevel level) {
    switch (level) {
        case AIApp::RiskLevel::low: return -4;
        case AIApp::RiskLevel::medium: return 2;
        case AIApp::RiskLevel::high: return 8;
        case AIApp::RiskLevel::critical: return 15;
    }
    return 0;
}

// Picks the longest zone path contained in the target, so the most specific zone decides: for
// "/a/docs/tax/f", a zone "/a/docs/tax" beats "/a/docs". Both sides are lowercased, so letter case
// does not matter. The pointer leads into `zones` and lives no longer than that vector's elements;
// null means no zone matched.
const SensitiveZone* HeuristicEngine::matchedSensitiveZone(const std::string& path,
                                                           const std::vector<SensitiveZone>& zones) {
    const std::string lowerPath = TextServices::lowercased(path);
    const SensitiveZone* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& zone : zones) {
        // Containment covers a path that begins with the zone's path.
        if (!contains(lowerPath, TextServices::lowercased(zone.path))) continue;
        const std::size_t length = TextServices::characterCount(zone.path);
        // Strictly longer: of two paths of equal length the first in the list stays.
        if (!best || length > bestLength) {
            best = &zone;
            bestLength = length;
        }
    }
    return best;
}

const Rule* HeuristicEngine::matchedRule(const ActivityEvent& event, const std::optional<AIApp>&,
                                         const std::vector<Rule>& rules) {
    for (const auto& rule : rules)
        if (matches(rule.trigger, event)) return &rule;
    return nullptr;
}

void HeuristicEngine::assess(const AssessmentContext& context, const AssessmentTask& task,
                             AssessmentCompletion completion) const {
    // The task may run after the caller has returned, so it owns copies of the engine and the
    // context; `ensureHeuristic` in the coordinator relies on this, as its engine is a temporary.
    auto run = [self = *this, context, completion = std::move(completion)] { completion(self.evaluate(context)); };
    if (task.scheduler) task.scheduler->async(std::move(run));
    else run();
}

RiskAssessment HeuristicEngine::evaluate(const AssessmentContext& context) const {
    const MonoTime start = clock_.monoNow();
    const ActivityEvent& event = context.event;
    std::vector<RiskFactor> factors;
    // Only records a factor. The caller adds the weight to `score` itself, so each step must use
    // the same number in both places.
    auto addFactor = [&](std::string_view label, std::optional<std::string> detail, std::int64_t weight,
                         std::string_view icon) {
        RiskFactor f;
        f.label = Localized::string(label);
        f.detail = std::move(detail);
        f.weight = weight;
        f.icon = std::string(icon);
        factors.push_back(std::move(f));
    };

    // Kind.
    const std::int64_t base = baseScore(event.kind);
    std::int64_t score = base;
    addFactor("Type d'événement",
              Localized::format("%@ — score de base %lld", {Localized::known(rawValue(event.kind)), str(base)}), base,
              icon(event.kind));

    // Zone.
    if (const auto* zone = matchedSensitiveZone(event.target, context.sensitiveZones)) {
        const std::int64_t w = zoneWeight(zone->category);
        score += w;
        addFactor("Zone sensible touchée",
                  Localized::format("%@ (catégorie : %@)",
                                    {Localized::known(zone->label), Localized::known(rawValue(zone->category))}),
                  w, icon(zone->category));
    }

    // App.
    if (context.app) {
        const std::int64_t w = appWeight(context.app->riskLevel);
        score += w;
        addFactor("Profil de risque de l'application",
                  Localized::format("%@ — niveau %@",
                                    {context.app->name, Localized::known(rawValue(context.app->riskLevel))}),
                  w, context.app->iconSymbol);
    }

    // Hour.
    if (const auto hour = LocalCalendar::hour(event.timestamp); hour && (*hour < 7 || *hour > 22)) {
        score += kNightWeight;
        addFactor("Heure nocturne",
                  Localized::format("Événement à %lld h, dans la plage de 23 h à 7 h retenue par cette règle",
                                    {str(*hour)}),
                  kNightWeight, "moon.fill");
    }

    // Burst.
    const std::string eventID = event.id();
    std::int64_t burst = 0;
    // Strictly later than 300 seconds before the event, so one exactly 300 seconds older is left
    // out. The event itself is skipped by id, since the context's list may hold it.
    for (const auto& other : context.recentEventsForSameApp)
        if (other.timestamp > event.timestamp - kBurstWindowSeconds && other.id() != eventID) ++burst;
    if (burst >= kBurstThreshold) {
        // The weight is capped but the text shows the true count: 9 events add nothing, 12 add 12,
        // and 35 add 20 while the detail says 35.
        const std::int64_t w = std::min(burst, kBurstCap);
        score += w;
        const std::string_view key = event.origin == ActivityEventRecord::Origin::unknown
                                         ? "%lld événements d'origine inconnue dans les 5 dernières minutes"
                                         : "%lld événements de la même app dans les 5 dernières minutes";
        addFactor("Pic d'activité", Localized::format(key, {str(burst)}), w, "waveform.path.ecg");
    }

    // Severity.
    if (event.severity == DSStatusKind::critical) {
        score += 15;
        addFactor("Gravité système", Localized::string("Le service en arrière-plan a déjà classé cet événement comme critique"), 15,
                  "flame.fill");
    } else if (event.severity == DSStatusKind::warning) {
        score += 6;
        addFactor("Gravité système", Localized::string("Avertissement émis par le service en arrière-plan"), 6,
                  "exclamationmark.triangle.fill");
    }

    // Prompt injection.
    if (event.kind == ActivityEvent::Kind::promptInjection) {
        // Must follow every addition, because it lifts the total and not one weight: 60 + 2
        // becomes 85, while 60 + 35 stays 95. The factor carries weight 0, so it never ranks among
        // the reasons in the explanation.
        score = std::max(score, kInjectionFloor);
        addFactor("Injection de prompt détectée",
                  Localized::string("Le contenu chargé contenait des instructions cachées destinées à un agent IA"), 0,
                  "exclamationmark.bubble.fill");
    }

    // Rule (reported only).
    if (const auto* rule = matchedRule(event, context.app, context.allRules); rule && rule->enabled) {
        // Though it leaves the score alone, this factor still counts towards the confidence below.
        addFactor("Règle correspondante",
                  Localized::format("La règle « %@ » correspond à ce type d'événement ; elle n'est pas appliquée et "
                                    "ne change pas le score",
                                    {Localized::known(rule->name)}),
                  0, "info.circle.fill");
    }

    // Clamped before the verdict is derived, since the weights can exceed 100: a critical app's
    // sensitive access to credentials at night, in a burst and with critical severity, gives 35 +
    // 35 + 15 + 8 + 20 + 15 = 128.
    score = std::clamp<std::int64_t>(score, 0, 100);
    const RiskVerdict verdict = verdictFromScore(score);
    // Confidence counts factors, not their weights: the kind always gives one, 3 or 4 give medium,
    // 5 or more high.
    const Confidence confidence = factors.size() <= 2   ? Confidence::low
                                  : factors.size() <= 4 ? Confidence::medium
                                                        : Confidence::high;

    RiskAssessment result;
    result.score = score;
    result.verdict = verdict;
    result.recommendations = makeRecommendations(score, verdict, context);
    // Reads `factors`, so it has to come before the move on the next line.
    result.humanExplanation = makeHumanExplanation(score, verdict, factors, event);
    result.factors = std::move(factors);
    result.engine = AssessmentEngineKind::heuristic;
    result.confidence = confidence;
    result.evaluatedAt = clock_.wallNow();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monoNow() - start).count();
    result.latencyMs = std::max<std::int64_t>(elapsed, 1);
    return result;
}

std::vector<Recommendation> HeuristicEngine::makeRecommendations(std::int64_t score, RiskVerdict verdict,
                                                                 const AssessmentContext& context) const {
    using A = Recommendation::ActionKind;
    using P = Recommendation::Priority;
    std::vector<Recommendation> out;
    switch (verdict) {
        case RiskVerdict::legitimate:
            out.push_back(recommendation(A::markLegitimate, "Marquer comme légitime",
                                         "Prévu : afficher discrètement les événements similaires à l'avenir.", P::low));
            out.push_back(recommendation(A::ignore, "Ignorer définitivement",
                                         "Prévu : ne plus journaliser ce type d'événement pour cette application.",
                                         P::low));
            break;
        case RiskVerdict::unusual:
            out.push_back(recommendation(A::investigate, "Approfondir l'analyse",
                                         "Prévu : lancer une évaluation par LLM local pour obtenir plus de contexte.",
                                         P::medium));
            out.push_back(recommendation(A::markLegitimate, "Si c'était vous : marquer comme légitime",
                                         "Prévu : ajuster les seuils pour réduire les faux positifs.", P::low));
            break;
        case RiskVerdict::suspicious:
            out.push_back(recommendation(A::createRule, "Créer une règle bloquante",
                                         "Prévu : empêcher à l'avenir ce type d'accès depuis cette application.",
                                         P::high));
            out.push_back(recommendation(A::escalateToLocalLLM, "Analyser plus finement (LLM local)",
                                         "Demande une seconde évaluation détaillée au LLM local.", P::medium));
            break;
        case RiskVerdict::dangerous: {
            const auto& target = context.event.target;
            if (context.event.kind == ActivityEvent::Kind::promptInjection)
                out.push_back(recommendation(
                    A::isolateApp, "Suspendre temporairement l'application",
                    "Prévu : suspendre toute nouvelle action de l'agent jusqu'à votre vérification.", P::critical));
            // Checked independently of the prompt injection test above, so an event can bring both
            // critical recommendations.
            if (contains(target, ".ssh") || contains(target, ".aws") || contains(target, "Keychain"))
                out.push_back(recommendation(
                    A::rotateCredentials, "Renouveler vos identifiants",
                    "Si une IA a lu ces secrets, révoquez-les et remplacez-les auprès du service concerné.",
                    P::critical));
            out.push_back(recommendation(A::createRule, "Créer une règle bloquante",
                                         "Prévu : bloquer définitivement ce type d'accès pour cette application.",
                                         P::high));
            out.push_back(recommendation(
                A::revokePermission, "Révoquer les permissions sensibles de l'app",
                "Prévu : retirer les permissions TCC à risque (Full Disk Access, Accessibilité, etc.).", P::high));
            break;
        }
    }
    // Tests the score and not the verdict, so the offer is the same whichever case ran above; 39
    // gets none.
    if (score >= 40)
        out.push_back(recommendation(A::escalateToRemoteLLM, "Demander un second avis (LLM distant)",
                                     "Envoi anonymisé à un fournisseur IA externe pour analyse approfondie.",
                                     P::medium));
    // Runs after all insertions, so that an escalation whose engine is not available is never
    // offered, whichever branch added it; other actions pass untested.
    std::erase_if(out, [](const Recommendation& r) {
        const bool escalation = r.action == A::escalateToLocalLLM || r.action == A::escalateToRemoteLLM;
        return escalation && !isAvailable(r.action);
    });
    sortByPriorityDescending(out);
    return out;
}

// Builds up to four sentences: the verdict, the heaviest factor, up to two more, and the number of
// mitigating ones. With weights 14, 35, -4 and 8, the 35 is the main reason, 14 and 8 follow, and
// one factor mitigates.
std::string HeuristicEngine::makeHumanExplanation(std::int64_t, RiskVerdict verdict,
                                                  const std::vector<RiskFactor>& factors, const ActivityEvent&) const {
    // Pointers into `factors`, which stays unchanged for the whole call. Factors of weight 0 enter
    // neither group.
    std::vector<const RiskFactor*> positive;
    std::size_t mitigating = 0;
    for (const auto& f : factors) {
        if (f.weight > 0) positive.push_back(&f);
        else if (f.weight < 0) ++mitigating;
    }
    // Stable, so equal weights keep the order in which `evaluate` added them: a kind and a zone of
    // 35 each name the kind first.
    std::stable_sort(positive.begin(), positive.end(),
                     [](const RiskFactor* a, const RiskFactor* b) { return a->weight > b->weight; });

    std::vector<std::string> sentences;
    switch (verdict) {
        case RiskVerdict::legitimate:
            sentences.push_back(Localized::string("Cet événement présente un profil de risque faible."));
            break;
        case RiskVerdict::unusual:
            sentences.push_back(Localized::string(
                "Cet événement sort légèrement de l'usage habituel sans pour autant être alarmant."));
            break;
        case RiskVerdict::suspicious:
            sentences.push_back(Localized::string("Cet événement présente des caractéristiques préoccupantes."));
            break;
        case RiskVerdict::dangerous:
            sentences.push_back(Localized::string("Cet événement est jugé dangereux et requiert une action."));
            break;
    }
    if (!positive.empty()) {
        const RiskFactor& top = *positive.front();
        const std::string label = lowercasedForCurrentLocale(top.label);
        if (top.detail)
            sentences.push_back(Localized::format("Le facteur le plus déterminant est : %@ (%@).", {label, *top.detail}));
        else
            sentences.push_back(Localized::format("Le facteur le plus déterminant est : %@.", {label}));
    }
    if (positive.size() >= 2) {
        std::string named;
        // Starts at 1, as the first was named above, and stops at 2: a fourth positive factor is
        // not mentioned.
        for (std::size_t i = 1; i < positive.size() && i <= 2; ++i) {
            if (i > 1) named += ", ";
            named += lowercasedForCurrentLocale(positive[i]->label);
        }
        sentences.push_back(Localized::format("S'ajoutent à cela : %@.", {named}));
    }
    if (mitigating > 0)
        sentences.push_back(Localized::format("À l'inverse, %lld facteurs atténuants ont réduit le score.",
                                              {std::to_string(mitigating)}));

    std::string out;
    for (const auto& s : sentences) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

}  // namespace quorrin

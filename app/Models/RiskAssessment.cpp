/*
 * Maps the enums of a risk assessment to what the interface shows, and puts factors and
 * recommendations in display order. A score becomes a verdict, and verdicts, confidences, engines,
 * actions and priorities become icon names, status levels, colors or localized labels. These
 * display lookups are switches without a default case, which lets a compiler warn about an
 * enumerator left out; the return after each switch serves only a value outside the enumerators,
 * such as one cast from an integer.
 */
#include "app/Models/RiskAssessment.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/Base/Localized.hpp"

namespace quorrin {

// The bands adjoin with no gap between integers: 24 is legitimate, 25 and 54 unusual, 55 and 79
// suspicious, 80 dangerous. A negative total, say -5 after mitigating weights, fails all three
// tests and comes out dangerous, so a caller who wants it read as harmless has to raise it to 0
// first.
RiskVerdict verdictFromScore(std::int64_t score) {
    if (score >= 0 && score <= 24) return RiskVerdict::legitimate;
    if (score >= 25 && score <= 54) return RiskVerdict::unusual;
    if (score >= 55 && score <= 79) return RiskVerdict::suspicious;
    return RiskVerdict::dangerous;
}

std::string_view icon(RiskVerdict verdict) {
    switch (verdict) {
        case RiskVerdict::legitimate: return "checkmark.shield.fill";
        case RiskVerdict::unusual: return "questionmark.circle.fill";
        case RiskVerdict::suspicious: return "exclamationmark.triangle.fill";
        case RiskVerdict::dangerous: return "flame.fill";
    }
    return "";
}

DSStatusKind statusKind(RiskVerdict verdict) {
    switch (verdict) {
        case RiskVerdict::legitimate: return DSStatusKind::success;
        case RiskVerdict::unusual: return DSStatusKind::info;
        case RiskVerdict::suspicious: return DSStatusKind::warning;
        case RiskVerdict::dangerous: return DSStatusKind::critical;
    }
    return DSStatusKind::neutral;
}

// Runs the opposite way to the verdict's scale: the lowest value gives the warning and the highest
// the success, since a judgement made with little confidence is the one to treat with care.
DSStatusKind statusKind(Confidence confidence) {
    switch (confidence) {
        case Confidence::low: return DSStatusKind::warning;
        case Confidence::medium: return DSStatusKind::info;
        case Confidence::high: return DSStatusKind::success;
    }
    return DSStatusKind::neutral;
}

std::string_view icon(AssessmentEngineKind kind) {
    switch (kind) {
        case AssessmentEngineKind::heuristic: return "function";
        case AssessmentEngineKind::localLLM: return "cpu.fill";
        case AssessmentEngineKind::remoteLLM: return "globe";
    }
    return "";
}

DSColorToken color(AssessmentEngineKind kind) {
    switch (kind) {
        case AssessmentEngineKind::heuristic: return DSColorToken::info;
        case AssessmentEngineKind::localLLM: return DSColorToken::accent;
        case AssessmentEngineKind::remoteLLM: return DSColorToken::accentSecondary;
    }
    return DSColorToken::info;
}

// The durations are fixed estimates within the text, unrelated to the `latencyMs` that an
// assessment carries.
std::string costDescription(AssessmentEngineKind kind) {
    switch (kind) {
        case AssessmentEngineKind::heuristic: return Localized::string("Instantané · gratuit · 100% local");
        case AssessmentEngineKind::localLLM: return Localized::string("≈ 1-5 s · gratuit · 100% local");
        case AssessmentEngineKind::remoteLLM:
            return Localized::string("≈ 1-3 s · facturé à l'usage · données anonymisées envoyées");
    }
    return {};
}

bool isAvailable(AssessmentEngineKind kind) {
    // The heuristic engine always runs; the language-model engines are simulations only.
    return kind == AssessmentEngineKind::heuristic;
}

std::string_view icon(RecommendationActionKind action) {
    using A = RecommendationActionKind;
    switch (action) {
        case A::createRule: return "plus.rectangle.fill";
        case A::revokePermission: return "minus.circle.fill";
        case A::markLegitimate: return "checkmark.circle.fill";
        case A::investigate: return "magnifyingglass";
        case A::auditMCP: return "antenna.radiowaves.left.and.right";
        case A::rotateCredentials: return "key.fill";
        case A::isolateApp: return "lock.shield.fill";
        case A::escalateToLocalLLM: return "cpu.fill";
        case A::escalateToRemoteLLM: return "globe";
        case A::ignore: return "eye.slash.fill";
    }
    return "";
}

// An escalation is available exactly when the engine it would start is, so enabling an engine
// above enables its action too. The other actions share the default, and so would an action added
// later, until it gets a case of its own.
bool isAvailable(RecommendationActionKind action) {
    switch (action) {
        case RecommendationActionKind::escalateToLocalLLM: return isAvailable(AssessmentEngineKind::localLLM);
        case RecommendationActionKind::escalateToRemoteLLM: return isAvailable(AssessmentEngineKind::remoteLLM);
        default: return false;
    }
}

std::string badgeLabel(RecommendationPriority priority) {
    switch (priority) {
        case RecommendationPriority::low: return Localized::string("Priorité faible");
        case RecommendationPriority::medium: return Localized::string("Priorité moyenne");
        case RecommendationPriority::high: return Localized::string("Priorité haute");
        case RecommendationPriority::critical: return Localized::string("Priorité critique");
    }
    return {};
}

// Each step up in priority raises the status by one: neutral, info, warning, critical. Unlike the
// verdict's scale, it has no success level.
DSStatusKind statusKind(RecommendationPriority priority) {
    switch (priority) {
        case RecommendationPriority::low: return DSStatusKind::neutral;
        case RecommendationPriority::medium: return DSStatusKind::info;
        case RecommendationPriority::high: return DSStatusKind::warning;
        case RecommendationPriority::critical: return DSStatusKind::critical;
    }
    return DSStatusKind::neutral;
}

// Sorts a copy, so `factors` keeps its stored order, which equality depends on.
std::vector<RiskFactor> RiskAssessment::topFactors() const {
    std::vector<RiskFactor> out = factors;
    std::stable_sort(out.begin(), out.end(), [](const RiskFactor& a, const RiskFactor& b) {
        // Ranks a strong mitigation alongside a strong aggravation: weights 10, -30, 20 come out
        // as -30, 20, 10. The comparison is strict, as the sort requires.
        return std::llabs(a.weight) > std::llabs(b.weight);
    });
    return out;
}

// Works in place, unlike topFactors. The comparison swaps its operands so that operator< yields
// descending order: critical (4) comes before low (1), and two recommendations of equal priority
// stay in the order they arrived.
void sortByPriorityDescending(std::vector<Recommendation>& recommendations) {
    std::stable_sort(recommendations.begin(), recommendations.end(),
                     [](const Recommendation& a, const Recommendation& b) { return b.priority < a.priority; });
}

}  // namespace quorrin


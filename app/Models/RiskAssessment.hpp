/*
 * Plain value types that hold a judgement, the enums they are built from, the raw values of those
 * enums and the display lookups defined in the .cpp. An assessment owns its factors and
 * recommendations by value, so copying it copies them too. Score and verdict are separate fields
 * that nothing here keeps in step: whoever fills an assessment sets both, with verdictFromScore
 * giving the band. Equality and the hashes cover the same fields, ids included, so two assessments
 * built separately from the same event differ.
 */
#pragma once
// The outcome of judging one activity event: score, verdict, factors, explanation,
// recommendations, engine, completion date, confidence and latency. In memory only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Core/Hashing.hpp"
#include "app/Base/RawValue.hpp"
#include "app/Models/UUID.hpp"
#include "app/Base/DSColorToken.hpp"
#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

// Listed from mildest to gravest, the order in which the score bands rise.
enum class RiskVerdict { legitimate, unusual, suspicious, dangerous };
enum class Confidence { low, medium, high };
enum class AssessmentEngineKind { heuristic, localLLM, remoteLLM };
// The order carries no rank. The two escalate entries are tied to an engine through isAvailable.
enum class RecommendationActionKind {
    createRule, revokePermission, markLegitimate, investigate, auditMCP, rotateCredentials, isolateApp,
    escalateToLocalLLM, escalateToRemoteLLM, ignore
};
// Ordered: low < medium < high < critical.
enum class RecommendationPriority { low = 1, medium = 2, high = 3, critical = 4 };

// The row count is written out in each of these tables, so a new enumerator needs a new row and a
// larger count. Too many rows fail to compile, but a count larger than the rows leaves a zeroed
// entry, here a second `legitimate` with empty text.
template <>
struct RawValues<RiskVerdict> {
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<RiskVerdict, std::string_view>, 4> table{{
        {RiskVerdict::legitimate, "Probablement légitime"},
        {RiskVerdict::unusual, "Inhabituel"},
        {RiskVerdict::suspicious, "Suspect"},
        {RiskVerdict::dangerous, "Dangereux"},
    }};
};
template <>
struct RawValues<Confidence> {
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<Confidence, std::string_view>, 3> table{{
        {Confidence::low, "Faible"}, {Confidence::medium, "Moyenne"}, {Confidence::high, "Élevée"},
    }};
};
template <>
struct RawValues<AssessmentEngineKind> {
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<AssessmentEngineKind, std::string_view>, 3> table{{
        {AssessmentEngineKind::heuristic, "Heuristique"},
        {AssessmentEngineKind::localLLM, "LLM local"},
        {AssessmentEngineKind::remoteLLM, "LLM distant"},
    }};
};
template <>
struct RawValues<RecommendationActionKind> {
    using A = RecommendationActionKind;
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<A, std::string_view>, 10> table{{
        {A::createRule, "Créer une règle"},
        {A::revokePermission, "Révoquer une permission"},
        {A::markLegitimate, "Marquer comme légitime"},
        {A::investigate, "Approfondir l'analyse"},
        {A::auditMCP, "Auditer le serveur MCP"},
        {A::rotateCredentials, "Renouveler les identifiants"},
        {A::isolateApp, "Isoler l'application"},
        {A::escalateToLocalLLM, "Analyser avec LLM local"},
        {A::escalateToRemoteLLM, "Analyser avec LLM distant"},
        {A::ignore, "Ignorer cet événement"},
    }};
};
// The raw values are integers here, not text as in the tables above. They repeat the enumerators'
// own numbers, so the two have to change together.
template <>
struct RawValues<RecommendationPriority> {
    using P = RecommendationPriority;
    static constexpr bool listed = false;
    static constexpr std::array<std::pair<P, std::int64_t>, 4> table{{
        {P::low, 1}, {P::medium, 2}, {P::high, 3}, {P::critical, 4},
    }};
};

// 0–24 legitimate, 25–54 unusual, 55–79 suspicious, anything else (80 and above, negatives) dangerous.
RiskVerdict verdictFromScore(std::int64_t score);
// The views returned by the icon functions point at string literals, so they remain valid for the
// whole run and need no owner.
std::string_view icon(RiskVerdict verdict);
DSStatusKind statusKind(RiskVerdict verdict);
DSStatusKind statusKind(Confidence confidence);
std::string_view icon(AssessmentEngineKind kind);
DSColorToken color(AssessmentEngineKind kind);
std::string costDescription(AssessmentEngineKind kind);
// Whether the engine may be run: neither language-model engine is.
bool isAvailable(AssessmentEngineKind kind);
std::string_view icon(RecommendationActionKind action);
// Whether the recommended action can be carried out (none can yet).
bool isAvailable(RecommendationActionKind action);
std::string badgeLabel(RecommendationPriority priority);
DSStatusKind statusKind(RecommendationPriority priority);
// Ranks by the numbers given in the enum, not by the raw-value table; sortByPriorityDescending
// relies on it.
inline bool operator<(RecommendationPriority a, RecommendationPriority b) {
    return static_cast<int>(a) < static_cast<int>(b);
}

struct RiskFactor {
    // Made afresh for each new object, so two factors with the same text and weight still compare
    // unequal, while a copy keeps the id and stays equal.
    UUID id = UUID::random();
    std::string label;
    std::optional<std::string> detail;
    std::int64_t weight = 0;  // points added to the score; negative mitigates, 0 informs
    std::string icon;

    // Positive means that the factor raises the score, and with it the risk; a weight of 0 and a
    // mitigating weight both give false.
    bool isPositive() const { return weight > 0; }
    bool operator==(const RiskFactor&) const = default;
};

// Whether the action can be carried out is not stored but asked of isAvailable(action), so a
// change there also applies to recommendations already made.
struct Recommendation {
    using ActionKind = RecommendationActionKind;
    using Priority = RecommendationPriority;

    UUID id = UUID::random();
    ActionKind action = ActionKind::investigate;
    std::string label;
    std::string consequence;
    Priority priority = Priority::low;

    bool operator==(const Recommendation&) const = default;
};

struct RiskAssessment {
    UUID id = UUID::random();
    // The defaults agree: 0 lies in the 0 to 24 band, hence the legitimate verdict below. When the
    // score changes, the verdict has to be computed again.
    std::int64_t score = 0;
    RiskVerdict verdict = RiskVerdict::legitimate;
    std::vector<RiskFactor> factors;
    std::string humanExplanation;
    std::vector<Recommendation> recommendations;
    AssessmentEngineKind engine = AssessmentEngineKind::heuristic;
    double evaluatedAt = 0;  // seconds since 1970
    Confidence confidence = Confidence::low;
    std::int64_t latencyMs = 0;

    // Every factor, largest absolute weight first; equal weights keep their order.
    std::vector<RiskFactor> topFactors() const;

    // The order of factors and recommendations counts, and the date is compared as an exact
    // double, so a NaN there would make an assessment unequal to itself.
    bool operator==(const RiskAssessment&) const = default;
};

// Stable sort by priority, highest first.
void sortByPriorityDescending(std::vector<Recommendation>& recommendations);

}  // namespace quorrin

// Hashes the fields that equality compares. A field added to the struct joins == by itself but has
// to be listed here by hand; leaving it out keeps lookups correct and only adds collisions.
template <>
struct std::hash<quorrin::RiskFactor> {
    std::size_t operator()(const quorrin::RiskFactor& f) const {
        return quorrin::hashFields(f.id, f.label, f.detail, f.weight, f.icon);
    }
};
template <>
struct std::hash<quorrin::Recommendation> {
    std::size_t operator()(const quorrin::Recommendation& r) const {
        return quorrin::hashFields(r.id, r.action, r.label, r.consequence, r.priority);
    }
};
// Placed after the two specializations above because its vectors hold those types, and a std::hash
// specialization has to be declared before anything instantiates it.
template <>
struct std::hash<quorrin::RiskAssessment> {
    std::size_t operator()(const quorrin::RiskAssessment& a) const {
        return quorrin::hashFields(a.id, a.score, a.verdict, a.factors, a.humanExplanation, a.recommendations,
                                   a.engine, a.evaluatedAt, a.confidence, a.latencyMs);
    }
};

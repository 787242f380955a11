#pragma once
// Judges one activity event by fixed rules: points for the kind of event, the sensitive
// zone it touched, the app's risk profile, the hour, a burst of activity and the daemon's
// severity; a floor for prompt injections; a note for a matching user rule. Reads nothing
// but its context and the system's time zone.
#include <cstdint>
#include <optional>

#include "app/Assessment/AssessmentEngine.hpp"

namespace quorrin {

class HeuristicEngine final : public AssessmentEngine {
public:
    explicit HeuristicEngine(Clock clock = Clock::live()) : clock_(std::move(clock)) {}

    AssessmentEngineKind kind() const override { return AssessmentEngineKind::heuristic; }
    // Never fails.
    void assess(const AssessmentContext& context, const AssessmentTask& task,
                AssessmentCompletion completion) const override;
    // The same work, on the caller's thread.
    RiskAssessment evaluate(const AssessmentContext& context) const;

    static std::int64_t baseScore(ActivityEvent::Kind kind);
    static std::int64_t zoneWeight(SensitiveZone::Category category);
    static std::int64_t appWeight(AIApp::RiskLevel level);
    // The zone whose path (lower-cased) the path (lower-cased) begins with or contains,
    // the longest first, the earliest on equal lengths.
    static const SensitiveZone* matchedSensitiveZone(const std::string& path, const std::vector<SensitiveZone>& zones);
    // The first rule whose trigger matches the event, enabled or not.
    static const Rule* matchedRule(const ActivityEvent& event, const std::optional<AIApp>& app,
                                   const std::vector<Rule>& rules);

private:
    std::vector<Recommendation> makeRecommendations(std::int64_t score, RiskVerdict verdict,
                                                    const AssessmentContext& context) const;
    std::string makeHumanExplanation(std::int64_t score, RiskVerdict verdict, const std::vector<RiskFactor>& factors,
                                     const ActivityEvent& event) const;

    Clock clock_;
};

}  // namespace quorrin

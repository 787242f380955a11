#pragma once
// Stands in for a language model running on the Mac: waits a simulated latency, runs the
// heuristic engine and rewrites its result as such a model's answer would read (a
// contextual paragraph, a suggestion to ask a stronger model). No model is contacted.
#include <cstdint>
#include <string>

#include "app/Assessment/AssessmentEngine.hpp"

namespace quorrin {

class LocalLLMEngineStub final : public AssessmentEngine {
public:
    LocalLLMEngineStub(std::string model, std::int64_t simulatedLatencyMs, Clock clock = Clock::live())
        : model_(std::move(model)), simulatedLatencyMs_(simulatedLatencyMs), clock_(std::move(clock)) {}

    AssessmentEngineKind kind() const override { return AssessmentEngineKind::localLLM; }
    // Waits on `task.scheduler`; a cancellation before the wait ends fails the run with
    // CancellationError before the heuristic engine runs.
    void assess(const AssessmentContext& context, const AssessmentTask& task,
                AssessmentCompletion completion) const override;
    // The heuristic result as this engine reports it.
    RiskAssessment reshape(const RiskAssessment& baseline, const AssessmentContext& context) const;

    const std::string& model() const { return model_; }
    std::int64_t simulatedLatencyMs() const { return simulatedLatencyMs_; }

private:
    std::string enrich(const std::string& baseline, const AssessmentContext& context) const;

    std::string model_;
    std::int64_t simulatedLatencyMs_;
    Clock clock_;
};

}  // namespace quorrin

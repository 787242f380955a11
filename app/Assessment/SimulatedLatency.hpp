#pragma once
// The simulated wait of the language-model engines: waits on the run's scheduler, then does
// the work, unless the run is cancelled first; the completion is called exactly once.
#include <cstdint>
#include <functional>

#include "app/Assessment/AssessmentEngine.hpp"

namespace quorrin {

void runAfterSimulatedLatency(const AssessmentTask& task, std::int64_t latencyMs,
                              std::function<AssessmentResult()> work, AssessmentCompletion completion);

}  // namespace quorrin

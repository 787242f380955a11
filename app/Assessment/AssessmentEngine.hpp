#pragma once
// What every assessment engine takes (AssessmentContext), offers (AssessmentEngine) and may
// fail with (AssessmentError, or the cancellation of its run).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/Assessment/CancellationToken.hpp"
#include "app/Models/AIApp.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "app/Models/RiskAssessment.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "platform/core/Clock.hpp"

namespace quorrin {

// A copy of everything an engine may read about one event; later changes of the app's
// state do not reach it.
struct AssessmentContext {
    ActivityEvent event;
    std::optional<AIApp> app;                    // first detected app named like the event's app
    std::vector<SensitiveZone> sensitiveZones;   // all of the user's zones
    std::vector<ActivityEvent> recentEventsForSameApp;
    std::vector<Rule> allRules;                  // enabled or not
    std::string userTimeZone;                    // the system's zone when the context was built

    bool operator==(const AssessmentContext&) const = default;
};

class AssessmentError {
public:
    enum class Kind { missingConfiguration, llmUnreachable, engineDisabled, llmTimeout, llmInvalidResponse, excludedByPolicy };

    static AssessmentError missingConfiguration(std::string what) { return {Kind::missingConfiguration, std::move(what)}; }
    static AssessmentError llmUnreachable(std::string why) { return {Kind::llmUnreachable, std::move(why)}; }
    static AssessmentError engineDisabled() { return {Kind::engineDisabled, {}}; }
    static AssessmentError llmTimeout() { return {Kind::llmTimeout, {}}; }
    static AssessmentError llmInvalidResponse() { return {Kind::llmInvalidResponse, {}}; }
    static AssessmentError excludedByPolicy() { return {Kind::excludedByPolicy, {}}; }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    // The French text for the user, through the current language's table.
    std::string errorDescription() const;
    std::string description() const { return errorDescription(); }

    bool operator==(const AssessmentError&) const = default;

private:
    AssessmentError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

// The run was cancelled before it produced a result.
struct CancellationError {
    std::string description() const;
    bool operator==(const CancellationError&) const = default;
};

using AssessmentFailure = std::variant<AssessmentError, CancellationError>;
std::string description(const AssessmentFailure& failure);

using AssessmentResult = std::expected<RiskAssessment, AssessmentFailure>;
using AssessmentCompletion = std::function<void(AssessmentResult)>;

// Where a run does its work and waits, and how it may be cancelled (no token: never). The
// scheduler must outlive the run.
// Without a scheduler the run does its work at once, on the caller's thread, with no wait.
struct AssessmentTask {
    Scheduler* scheduler = nullptr;
    std::shared_ptr<CancellationToken> cancellation;
};

class AssessmentEngine {
public:
    virtual ~AssessmentEngine() = default;
    virtual AssessmentEngineKind kind() const = 0;
    // Runs on `task.scheduler` and calls `completion` exactly once, from that scheduler.
    // A successful result's `engine` is this engine's kind.
    virtual void assess(const AssessmentContext& context, const AssessmentTask& task,
                        AssessmentCompletion completion) const = 0;
};

}  // namespace quorrin

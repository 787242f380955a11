#pragma once
// The app's single keeper of risk assessments. Builds an event's context from the app
// state, runs the heuristic engine once per event, keeps every result for the run of the
// app by (event, engine), refuses the language-model escalations and produces the preview
// of what a remote model would be sent. Confined to the main thread.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "app/Assessment/AssessmentEngine.hpp"

namespace quorrin {

class AppState;

class AssessmentCoordinator {
public:
    // `mainThread` runs the coordinator's own work and receives results; `pool` runs the
    // engines. Both outlive the coordinator.
    AssessmentCoordinator(std::shared_ptr<AppState> appState, Scheduler& mainThread, Scheduler& pool,
                          Clock clock = Clock::live());
    AssessmentCoordinator(const AssessmentCoordinator&) = delete;
    AssessmentCoordinator& operator=(const AssessmentCoordinator&) = delete;

    // Holds the state weakly from now on.
    void attach(const std::shared_ptr<AppState>& state);

    std::optional<RiskAssessment> assessment(const ActivityEvent& event, AssessmentEngineKind engine) const;
    // Starts a heuristic assessment of the event unless one is stored; returns at once.
    // Without app state nothing happens.
    void ensureHeuristic(const ActivityEvent& event);
    // Neither language-model engine can be run: both fail with engineDisabled, attached or not.
    std::expected<void, AssessmentError> escalateToLocalLLM(const ActivityEvent& event);
    std::expected<void, AssessmentError> escalateToRemoteLLM(const ActivityEvent& event);
    // What a remote model would receive for the event, by the current settings; empty
    // without app state.
    std::string remotePayloadPreview(const ActivityEvent& event) const;

    // Ids of the events whose heuristic run is under way.
    const std::set<std::string>& inFlight() const { return inFlight_; }
    // Told after every change of the stored results, of inFlight and of the attached state.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    struct CacheKey {
        std::string eventID;
        AssessmentEngineKind engine;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& k) const;
    };

    AssessmentContext buildContext(const ActivityEvent& event, const AppState& state) const;
    void finishRun(const std::string& eventID, AssessmentResult result);
    void notify() const;

    std::unordered_map<CacheKey, RiskAssessment, CacheKeyHash> cache_;
    std::set<std::string> inFlight_;
    std::unordered_map<std::string, int> runsUnderWay_;
    std::weak_ptr<AppState> appState_;
    Scheduler& mainThread_;
    Scheduler& pool_;
    Clock clock_;
    std::function<void()> observer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // results of runs outliving us are dropped
};

}  // namespace quorrin

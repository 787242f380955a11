/*
 * Runs the heuristic engine for events and keeps the results in a cache that callers can query.
 * `ensureHeuristic` copies what the engine needs out of the app state on the main thread, the pool
 * evaluates the copy, and the result comes back to the main thread, where `finishRun` stores it.
 * `cache_`, `inFlight_` and `runsUnderWay_` are touched on the main thread alone, which is why
 * they have no lock. Changes to them end in `notify`.
 */
#include "app/Assessment/AssessmentCoordinator.hpp"

#include "Shared/Core/TextServices.hpp"
#include "app/AppState/AppState.hpp"
#include "app/Assessment/HeuristicEngine.hpp"
#include "app/Assessment/RemoteLLMEngineStub.hpp"
#include "app/Models/LocalCalendar.hpp"

namespace quorrin {

namespace {
constexpr std::int64_t kPreviewLatencyMs = 1400;
}

std::size_t AssessmentCoordinator::CacheKeyHash::operator()(const CacheKey& k) const {
    return hashFields(k.eventID, std::string(rawValue(k.engine)));
}

AssessmentCoordinator::AssessmentCoordinator(std::shared_ptr<AppState> appState, Scheduler& mainThread,
                                             Scheduler& pool, Clock clock)
    : appState_(appState), mainThread_(mainThread), pool_(pool), clock_(std::move(clock)) {}

void AssessmentCoordinator::attach(const std::shared_ptr<AppState>& state) {
    appState_ = state;
    notify();
}

std::optional<RiskAssessment> AssessmentCoordinator::assessment(const ActivityEvent& event,
                                                                AssessmentEngineKind engine) const {
    if (auto it = cache_.find(CacheKey{event.id(), engine}); it != cache_.end()) return it->second;
    return std::nullopt;
}

void AssessmentCoordinator::ensureHeuristic(const ActivityEvent& event) {
    const std::string eventID = event.id();
    // Only a stored result stops a new run; a call made while one is under way starts another,
    // which `runsUnderWay_` counts.
    if (cache_.contains(CacheKey{eventID, AssessmentEngineKind::heuristic})) return;
    const auto state = appState_.lock();
    if (!state) return;

    const AssessmentContext context = buildContext(event, *state);
    ++runsUnderWay_[eventID];
    inFlight_.insert(eventID);
    notify();

    // The pool task must not touch `this`, which may be gone by then: it uses only the copied
    // scheduler pointer, and the main-thread task checks `alive` before calling `finishRun`.
    std::weak_ptr<int> alive = alive_;
    Scheduler* mainThread = &mainThread_;
    HeuristicEngine(clock_).assess(context, AssessmentTask{&pool_, nullptr},
                                   [this, alive, mainThread, eventID](AssessmentResult result) {
                                       // On the pool: hand the result back to the main thread.
                                       mainThread->async([this, alive, eventID, result = std::move(result)]() mutable {
                                           if (alive.lock()) finishRun(eventID, std::move(result));
                                       });
                                   });
}

void AssessmentCoordinator::finishRun(const std::string& eventID, AssessmentResult result) {
    // A failed run stores nothing, so a later `ensureHeuristic` tries again.
    if (result) cache_.insert_or_assign(CacheKey{eventID, AssessmentEngineKind::heuristic}, std::move(*result));
    // With two runs of one event the count goes 2, 1, 0, and the id leaves `inFlight_` only at 0.
    if (auto it = runsUnderWay_.find(eventID); it != runsUnderWay_.end() && --it->second <= 0) {
        runsUnderWay_.erase(it);
        inFlight_.erase(eventID);
    }
    notify();
}

std::expected<void, AssessmentError> AssessmentCoordinator::escalateToLocalLLM(const ActivityEvent&) {
    // The local model engine is not available (isAvailable(localLLM) is false).
    return std::unexpected(AssessmentError::engineDisabled());
}

std::expected<void, AssessmentError> AssessmentCoordinator::escalateToRemoteLLM(const ActivityEvent&) {
    return std::unexpected(AssessmentError::engineDisabled());
}

std::string AssessmentCoordinator::remotePayloadPreview(const ActivityEvent& event) const {
    const auto state = appState_.lock();
    if (!state) return {};
    const AppSettings& settings = state->settings();
    // Built afresh for each call, so changed provider or anonymization settings show in the next
    // preview.
    const RemoteLLMEngineStub engine(settings.remoteLLMProvider, settings.remoteLLMAnonymizePaths,
                                     settings.remoteLLMAnonymizeDomains, kPreviewLatencyMs, clock_);
    return engine.payloadPreview(buildContext(event, *state));
}

AssessmentContext AssessmentCoordinator::buildContext(const ActivityEvent& event, const AppState& state) const {
    AssessmentContext context;
    context.event = event;
    // The first app with the event's name wins; later ones of the same name are ignored.
    for (const auto& app : state.aiApps()) {
        if (TextServices::canonicallyEqual(app.name, event.appName)) {
            context.app = app;
            break;
        }
    }
    // The event itself may be in this list; the engine leaves it out by id when it counts a burst.
    for (const auto& other : state.recentEvents())
        if (TextServices::canonicallyEqual(other.appName, event.appName)) context.recentEventsForSameApp.push_back(other);
    context.sensitiveZones = state.sensitiveZones();
    context.allRules = state.rules();
    context.userTimeZone = LocalCalendar::currentTimeZoneName();
    return context;
}

void AssessmentCoordinator::notify() const {
    if (observer_) observer_();
}

}  // namespace quorrin

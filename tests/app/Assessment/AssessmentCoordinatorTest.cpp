// The coordinator: contexts from the app state, one heuristic run per event, the cache,
// the refused escalations and the payload preview.
#include <gtest/gtest.h>

#include "app/AppState/AppState.hpp"
#include "app/Assessment/AssessmentCoordinator.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using test::event;

// Holds an app state plus two hand-pumped schedulers, one for the main thread and one for the
// worker pool. Nothing queued runs until a test pumps them, so a test can look at the coordinator
// between the start of a run, its end on the pool and its arrival on the main thread.
class AssessmentCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Texts go through a global table. With an empty one they come out as the French literals
        // that the expectations compare with.
        Localized::setTable({});
        state_ = std::make_shared<AppState>();
        AIApp claude;
        claude.name = "Claude";
        claude.vendor = "Anthropic";
        claude.riskLevel = AIApp::RiskLevel::critical;
        // Same name, lower risk: the lookup by name has two candidates. Taking this one instead of
        // the first would turn the 85 expected below into 35 + 35 - 4 = 66.
        AIApp second = claude;
        second.riskLevel = AIApp::RiskLevel::low;
        state_->setAIApps({claude, second});
        state_->setSensitiveZones({SensitiveZone{UUID::random(), "~/.ssh", "Clés SSH",
                                                 SensitiveZone::Category::credentials,
                                                 SensitiveZone::Monitoring::block, std::nullopt}});
    }

    std::unique_ptr<AssessmentCoordinator> make(std::shared_ptr<AppState> state) {
        return std::make_unique<AssessmentCoordinator>(std::move(state), main_, pool_, test::fixedClock());
    }
    // Pool first, because a finished run posts its result to the main scheduler. Several rounds
    // let work queued by one side reach the other.
    void runAll() {
        for (int i = 0; i < 4; ++i) {
            pool_.runPending();
            main_.runPending();
        }
    }

    // The night rule reads the local hour, so without a fixed zone the noon events could gain 8
    // points on some machines.
    test::ScopedTimeZone utc_{"UTC"};
    ManualScheduler main_;
    ManualScheduler pool_;
    std::shared_ptr<AppState> state_;
};

TEST_F(AssessmentCoordinatorTest, OneRunPerEventAndTheResultStays) {
    auto coordinator = make(state_);
    int changes = 0;
    coordinator->setObserver([&] { ++changes; });
    const auto e = event(K::sensitiveAccess, "~/.ssh/id_rsa", DSStatusKind::info, test::utcInstant(12), "Claude");

    // Only queues the run: until the pool is pumped there is no result, and the event's id sits in
    // the in-flight set.
    coordinator->ensureHeuristic(e);
    EXPECT_FALSE(coordinator->assessment(e, AssessmentEngineKind::heuristic).has_value());
    EXPECT_TRUE(coordinator->inFlight().contains(e.id()));
    EXPECT_EQ(pool_.pendingCount(), 1u);
    runAll();

    const auto first = coordinator->assessment(e, AssessmentEngineKind::heuristic);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->score, 85);  // 35 + 35 (zone) + 15 (first app named Claude: critical)
    EXPECT_TRUE(coordinator->inFlight().empty());
    EXPECT_GE(changes, 2);

    // A cached event must queue nothing. The id is compared, not just the score, to show that the
    // stored result itself came back.
    coordinator->ensureHeuristic(e);
    EXPECT_EQ(pool_.pendingCount(), 0u);
    EXPECT_EQ(coordinator->assessment(e, AssessmentEngineKind::heuristic)->id, first->id);
    // Results are kept per engine: a heuristic one does not answer for either language model.
    EXPECT_FALSE(coordinator->assessment(e, AssessmentEngineKind::localLLM).has_value());
    EXPECT_FALSE(coordinator->assessment(e, AssessmentEngineKind::remoteLLM).has_value());

    // Another occurrence is another event.
    auto again = e;
    // All other fields are equal, so the miss below shows that the occurrence takes part in the
    // cache key.
    again.occurrence = 1;
    EXPECT_FALSE(coordinator->assessment(again, AssessmentEngineKind::heuristic).has_value());

    // Later changes of the state leave the stored result alone.
    state_->setSensitiveZones({});
    // A fresh run without the zone would score 35 + 15 = 50 under a new id.
    coordinator->ensureHeuristic(e);
    runAll();
    EXPECT_EQ(coordinator->assessment(e, AssessmentEngineKind::heuristic)->id, first->id);
}

TEST_F(AssessmentCoordinatorTest, ContextTakesTheExactAppNameAndTheSameAppsEvents) {
    auto coordinator = make(state_);
    const auto lower = event(K::fileRead, "/x", DSStatusKind::info, test::utcInstant(12), "claude");
    std::vector<ActivityEvent> recent;
    // Ten is the smallest burst that scores. The targets differ so that these count as events
    // other than the assessed one.
    for (int i = 0; i < 10; ++i) {
        auto other = lower;
        other.target = "/y" + std::to_string(i);
        recent.push_back(other);
    }
    recent.push_back(lower);  // the assessed event itself is in the state
    auto stranger = lower;
    stranger.appName = "Claude";
    // Differs from the assessed event's app only by a capital letter. If it or the assessed event
    // were counted, the burst would be 11 or 12 and the score 19 or 20.
    recent.push_back(stranger);
    state_->setRecentEvents(recent);

    coordinator->ensureHeuristic(lower);
    runAll();
    const auto a = coordinator->assessment(lower, AssessmentEngineKind::heuristic);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->score, 8 + 10);  // no app factor ("claude" is not "Claude"); burst of 10
    EXPECT_EQ(a->factors.size(), 2u);
}

TEST_F(AssessmentCoordinatorTest, EscalationsAreRefusedAttachedOrNot) {
    auto detached = make(nullptr);
    const auto e = event(K::fileRead);
    for (auto* c : {detached.get()}) {
        // Without a state the refusal comes back as an error value, straight from the call.
        const auto local = c->escalateToLocalLLM(e);
        ASSERT_FALSE(local.has_value());
        EXPECT_EQ(local.error(), AssessmentError::engineDisabled());
        EXPECT_EQ(local.error().errorDescription(), "Le moteur est désactivé dans les réglages.");
        EXPECT_FALSE(c->escalateToRemoteLLM(e).has_value());
    }
    AppSettings settings;
    settings.localLLMEnabled = true;
    settings.remoteLLMEnabled = true;
    // Both switches are on, so the refusals below do not come from the settings. The empty pool
    // shows that nothing was queued before refusing.
    state_->setSettings(settings);
    auto attached = make(state_);
    EXPECT_EQ(attached->escalateToLocalLLM(e).error().kind(), AssessmentError::Kind::engineDisabled);
    EXPECT_EQ(attached->escalateToRemoteLLM(e).error().kind(), AssessmentError::Kind::engineDisabled);
    EXPECT_EQ(pool_.pendingCount(), 0u);
}

TEST_F(AssessmentCoordinatorTest, WithoutStateNothingRunsAndThePreviewIsEmpty) {
    auto coordinator = make(nullptr);
    const auto e = event(K::fileRead);
    coordinator->ensureHeuristic(e);
    EXPECT_EQ(pool_.pendingCount(), 0u);
    EXPECT_EQ(coordinator->remotePayloadPreview(e), "");

    // Attaching later is enough: the event ignored above was not marked as done or in flight, so
    // the same call now starts a run.
    coordinator->attach(state_);
    coordinator->ensureHeuristic(e);
    runAll();
    EXPECT_TRUE(coordinator->assessment(e, AssessmentEngineKind::heuristic).has_value());

    // The state is held weakly: once it is gone, the coordinator answers from its cache only.
    state_.reset();
    EXPECT_EQ(coordinator->remotePayloadPreview(e), "");
    EXPECT_TRUE(coordinator->assessment(e, AssessmentEngineKind::heuristic).has_value());
}

TEST_F(AssessmentCoordinatorTest, PreviewFollowsTheSettingsWhateverRemoteEnabled) {
    // Makes the target a path under the home directory, which the anonymised preview has to
    // recognise.
    test::ScopedEnv home("HOME", "/home/alice");
    AppSettings settings;
    settings.remoteLLMEnabled = false;
    settings.remoteLLMAnonymizePaths = false;
    state_->setSettings(settings);
    auto coordinator = make(state_);
    const auto e = event(K::fileRead, "/home/alice/.ssh/id_rsa", DSStatusKind::info, test::utcInstant(12), "Claude");
    const auto plain = coordinator->remotePayloadPreview(e);
    EXPECT_NE(plain.find("\"target\": \"/home/alice/.ssh/id_rsa\","), std::string::npos);
    EXPECT_NE(plain.find("\"app\": {"), std::string::npos);

    // The same coordinator must give a different preview, so settings are read at each call. The
    // home directory becomes <USER>, the .ssh folder its category, and the file name stays.
    settings.remoteLLMAnonymizePaths = true;
    state_->setSettings(settings);
    EXPECT_NE(coordinator->remotePayloadPreview(e).find("\"target\": \"<USER>/<CAT:credentials>/id_rsa\","),
              std::string::npos);
}

TEST_F(AssessmentCoordinatorTest, ResultsArrivingAfterTheCoordinatorIsGoneAreDropped) {
    auto coordinator = make(state_);
    int changes = 0;
    coordinator->setObserver([&] { ++changes; });
    coordinator->ensureHeuristic(event(K::fileRead));
    // Pumps the pool alone, which leaves the finished result queued for the main thread while its
    // receiver is destroyed.
    pool_.runPending();
    ASSERT_EQ(main_.pendingCount(), 1u) << "the result waits for the main thread";
    // Starting the run may already have notified the observer, so the count is compared with this
    // value and not with zero.
    const int before = changes;
    coordinator.reset();
    main_.runPending();  // must not touch the destroyed coordinator
    EXPECT_EQ(main_.pendingCount(), 0u);
    EXPECT_EQ(changes, before) << "a result reached a coordinator that is gone";
}

}  // namespace
}  // namespace quorrin

#include <gtest/gtest.h>

#include <tuple>

#include "app/Features/Onboarding/OnboardingLogic.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {
namespace {

using Step = OnboardingStep;
using L = OnboardingLogic;
using Auth = notifications::AuthorizationStatus;
using ES = EndpointSecurityState;

TEST(OnboardingLogicTest, SequenceDropsTheExtensionStepWhenItIsNotBundled) {
    const auto six = L::steps(true);
    const auto five = L::steps(false);
    EXPECT_EQ(six, (std::vector<Step>{Step::welcome, Step::daemon, Step::fda, Step::programs, Step::notifications,
                                      Step::done}));
    EXPECT_EQ(five, (std::vector<Step>{Step::welcome, Step::daemon, Step::fda, Step::notifications, Step::done}));

    EXPECT_EQ(L::stepAfter(Step::fda, six), Step::programs);
    EXPECT_EQ(L::stepAfter(Step::fda, five), Step::notifications);
    EXPECT_EQ(L::stepBefore(Step::notifications, five), Step::fda);
    EXPECT_EQ(L::stepAfter(Step::done, six), std::nullopt);
    EXPECT_EQ(L::stepBefore(Step::welcome, six), std::nullopt);
    // A step outside the sequence has no neighbours and counts as the first.
    EXPECT_EQ(L::stepAfter(Step::programs, five), std::nullopt);
    EXPECT_EQ(L::stepBefore(Step::programs, five), std::nullopt);
    EXPECT_EQ(L::stepIndex(Step::programs, five), 1);
    EXPECT_EQ(L::stepIndex(Step::fda, five), 3);
    EXPECT_EQ(L::stepIndex(Step::done, six), 6);

    EXPECT_EQ(L::back(Step::welcome, six), Step::welcome);
    EXPECT_EQ(L::skip(Step::done, six), Step::done);
    EXPECT_EQ(L::skip(Step::daemon, five), Step::fda);
}

TEST(OnboardingLogicTest, CounterIsOneLocalizedTemplate) {
    Localized::setTable({{"Étape %lld sur %lld", "Step %lld of %lld"}});
    EXPECT_EQ(L::counterText(3, 5), "Step 3 of 5");
    Localized::setTable({});
    EXPECT_EQ(L::counterText(6, 6), "Étape 6 sur 6");
}

// The last step's title says "terminée" only when every row of its summary is in place, and
// otherwise counts the steps left, in French singular and plural.
TEST(OnboardingLogicTest, TheLastStepTellsHowManyStepsAreLeft) {
    OnboardingFacts all;
    all.extensionBundled = true;
    all.daemonStatus = AppServiceStatus::enabled;
    all.fdaStatus = FullDiskAccessStatus::granted;
    all.extensionState = ES::enabledLinked;
    all.notificationStatus = Auth::authorized;
    OnboardingFacts oneLeft = all;
    oneLeft.notificationStatus = Auth::denied;
    OnboardingFacts skipped;  // the service, the system service and notifications skipped
    skipped.extensionBundled = true;
    skipped.fdaOffered = false;
    OnboardingFacts waiting = skipped;  // the system service runs, the background service does not
    waiting.extensionState = ES::enabledUnconfirmed;
    for (const auto& [facts, left, title] : std::vector<std::tuple<OnboardingFacts, int, std::string>>{
             {all, 0, "Configuration terminée"},
             {oneLeft, 1, "Configuration incomplète : 1 étape à faire plus tard"},
             {skipped, 3, "Configuration incomplète : 3 étapes à faire plus tard"},
             {waiting, 3, "Configuration incomplète : 3 étapes à faire plus tard"}}) {
        EXPECT_EQ(L::stepsLeft(facts), left) << title;
        EXPECT_EQ(L::doneTitle(facts), title);
    }
}

TEST(OnboardingLogicTest, PrimaryActionOfEachStep) {
    OnboardingFacts facts;
    EXPECT_EQ(L::primaryAction(Step::welcome, facts), (L::PrimaryAction{"Commencer", true, Step::daemon}));
    EXPECT_TRUE(L::primaryAction(Step::done, facts).completes());
    EXPECT_EQ(L::primaryAction(Step::done, facts).label, "Terminer");

    // "Suivant" of the daemon step waits for the launch agent to be enabled.
    for (auto [status, enabled] : std::vector<std::pair<AppServiceStatus, bool>>{
             {AppServiceStatus::notRegistered, false},
             {AppServiceStatus::requiresApproval, false},
             {AppServiceStatus::notFound, false},
             {static_cast<AppServiceStatus>(7), false},
             {AppServiceStatus::enabled, true}}) {
        facts.daemonStatus = status;
        EXPECT_EQ(L::primaryAction(Step::daemon, facts), (L::PrimaryAction{"Suivant", enabled, Step::fda}))
            << static_cast<int>(status);
    }

    // One word for moving on. Full Disk Access never blocks; its button leads to the extension
    // only when bundled.
    facts.fdaStatus = FullDiskAccessStatus::undetermined;
    EXPECT_EQ(L::primaryAction(Step::fda, facts), (L::PrimaryAction{"Suivant", true, Step::notifications}));
    facts.extensionBundled = true;
    facts.fdaStatus = FullDiskAccessStatus::granted;
    EXPECT_EQ(L::primaryAction(Step::fda, facts), (L::PrimaryAction{"Suivant", true, Step::programs}));
    for (ES state : {ES::disabled, ES::awaitingApproval, ES::enabledUnlinked, ES::enabledUnconfirmed, ES::enabledLinked}) {
        facts.extensionState = state;
        EXPECT_EQ(L::primaryAction(Step::programs, facts), (L::PrimaryAction{"Suivant", true, Step::notifications}));
    }

    // "Suivant" of the notifications step waits for an answer, a refusal counting as one.
    for (auto [status, enabled] : std::vector<std::pair<Auth, bool>>{
             {Auth::notDetermined, false}, {Auth::denied, true}, {Auth::authorized, true}, {Auth::provisional, true}}) {
        facts.notificationStatus = status;
        EXPECT_EQ(L::primaryAction(Step::notifications, facts), (L::PrimaryAction{"Suivant", enabled, Step::done}));
    }
}

TEST(OnboardingLogicTest, StatusBadgesAndPageButtons) {
    EXPECT_EQ(L::daemonBadge(AppServiceStatus::enabled), (L::Badge{DSStatusKind::success, "Service actif", false}));
    EXPECT_EQ(L::daemonBadge(AppServiceStatus::requiresApproval),
              (L::Badge{DSStatusKind::warning, "Action requise", true}));
    EXPECT_EQ(L::registerButton(AppServiceStatus::enabled), (L::Button{"Enregistré", false}));
    EXPECT_EQ(L::registerButton(AppServiceStatus::requiresApproval), (L::Button{"Enregistrer", true}));

    EXPECT_EQ(L::fdaBadge(FullDiskAccessStatus::granted), (L::Badge{DSStatusKind::success, "Accès accordé", false}));
    EXPECT_EQ(L::fdaBadge(FullDiskAccessStatus::notGranted),
              (L::Badge{DSStatusKind::warning, "Accès non accordé", true}));
    EXPECT_EQ(L::fdaBadge(FullDiskAccessStatus::undetermined),
              (L::Badge{DSStatusKind::neutral, "Accès indéterminé", false}));

    EXPECT_EQ(L::notificationsBadge(Auth::provisional), (L::Badge{DSStatusKind::success, "Accordées", false}));
    EXPECT_EQ(L::notificationsBadge(Auth::denied), (L::Badge{DSStatusKind::warning, "Refusées", true}));
    EXPECT_EQ(L::notificationsBadge(Auth::notDetermined), (L::Badge{DSStatusKind::warning, "Non demandées", true}));
    EXPECT_FALSE(L::activateNotificationsButton(Auth::provisional).enabled);
    EXPECT_FALSE(L::activateNotificationsButton(Auth::authorized).enabled);
    EXPECT_TRUE(L::activateNotificationsButton(Auth::notDetermined).enabled);
    EXPECT_TRUE(L::offersNotificationSettings(Auth::denied));
    EXPECT_FALSE(L::offersNotificationSettings(Auth::notDetermined));

    // The instructions say "click Activer": only while the panel offers that button.
    for (ES state : {ES::enabledLinked, ES::enabledUnconfirmed, ES::awaitingApproval, ES::enabledUnlinked})
        EXPECT_FALSE(L::showsExtensionInstructions(state, true)) << static_cast<int>(state);
    EXPECT_TRUE(L::showsExtensionInstructions(ES::disabled, true));
    EXPECT_FALSE(L::showsExtensionInstructions(ES::disabled, false));
}

TEST(OnboardingLogicTest, SummaryRowsAndClosingNotice) {
    OnboardingFacts facts;
    auto rows = L::summary(facts);
    EXPECT_EQ(rows, (std::vector<L::SummaryRow>{
                        {"gearshape.2.fill", "Service en arrière-plan", "Non activé", DSStatusKind::warning},
                        {"externaldrive.fill", "Accès complet au disque", "Indéterminé", DSStatusKind::neutral},
                        {"bell.badge.fill", "Notifications", "Non demandées", DSStatusKind::warning}}));
    EXPECT_TRUE(L::showsClosingNotice(facts));

    facts.notificationStatus = Auth::denied;
    facts.fdaStatus = FullDiskAccessStatus::notGranted;
    rows = L::summary(facts);
    EXPECT_EQ(rows[1].value, "Non accordé");
    EXPECT_EQ(rows[1].kind, DSStatusKind::warning);
    EXPECT_EQ(rows[2], (L::SummaryRow{"bell.badge.fill", "Notifications", "Refusées", DSStatusKind::warning}));

    // Everything granted but the extension off: no notice, the extension's row says so.
    facts = {};
    facts.extensionBundled = true;
    facts.daemonStatus = AppServiceStatus::enabled;
    facts.fdaStatus = FullDiskAccessStatus::granted;
    facts.notificationStatus = Auth::authorized;
    facts.extensionState = ES::disabled;
    rows = L::summary(facts);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].value, "Activé");
    EXPECT_EQ(rows[1], (L::SummaryRow{"externaldrive.fill", "Accès complet au disque", "Accordé", DSStatusKind::success}));
    EXPECT_EQ(rows[2], (L::SummaryRow{"person.badge.shield.checkmark.fill", "Identification des programmes",
                                      "Non activée", DSStatusKind::neutral}));
    EXPECT_EQ(rows[3].value, "Accordées");
    EXPECT_FALSE(L::showsClosingNotice(facts));
    facts.extensionState = ES::enabledUnconfirmed;
    EXPECT_EQ(L::summary(facts)[2].value, "Active");
    EXPECT_EQ(L::summary(facts)[2].kind, DSStatusKind::success);
    // The background service skipped: a running system service identifies nothing yet, in
    // whichever state it runs.
    facts.daemonStatus = AppServiceStatus::notRegistered;
    for (ES state : {ES::enabledLinked, ES::enabledUnconfirmed, ES::enabledUnlinked}) {
        facts.extensionState = state;
        EXPECT_EQ(L::summary(facts)[2], (L::SummaryRow{"person.badge.shield.checkmark.fill", "Identification des programmes",
                                                       "En attente du service en arrière-plan", DSStatusKind::warning}))
            << static_cast<int>(state);
    }
    facts.extensionState = ES::disabled;
    EXPECT_EQ(L::summary(facts)[2].value, "Non activée");
    facts.daemonStatus = AppServiceStatus::enabled;
    facts.extensionState = ES::enabledUnconfirmed;

    // Any one of the three missing brings the notice back.
    facts.fdaStatus = FullDiskAccessStatus::undetermined;
    EXPECT_TRUE(L::showsClosingNotice(facts));
}

}  // namespace
}  // namespace quorrin

namespace quorrin {
namespace {

// Where the system has no full-disk-access permission (Linux), the wizard has no such step:
// the daemon step leads on, the summary has no row for it and the closing notice does not
// wait for it.
TEST(OnboardingLogicTest, NoFullDiskAccessStepWhereTheSystemGrantsNone) {
    EXPECT_EQ(L::steps(true, false),
              (std::vector<Step>{Step::welcome, Step::daemon, Step::programs, Step::notifications, Step::done}));
    EXPECT_EQ(L::steps(false, false), (std::vector<Step>{Step::welcome, Step::daemon, Step::notifications, Step::done}));
    OnboardingFacts facts;
    facts.fdaOffered = false;
    facts.daemonStatus = AppServiceStatus::enabled;
    facts.notificationStatus = Auth::authorized;
    for (bool bundled : {true, false}) {
        facts.extensionBundled = bundled;
        EXPECT_EQ(L::primaryAction(Step::daemon, facts).next, bundled ? Step::programs : Step::notifications);
        for (const auto& row : L::summary(facts)) EXPECT_NE(row.label, "Accès complet au disque");
        // Full Disk Access undetermined, as the daemon reports it here: nothing is missing.
        EXPECT_FALSE(L::showsClosingNotice(facts));
    }
    facts.fdaOffered = true;
    EXPECT_TRUE(L::showsClosingNotice(facts));
}

}  // namespace
}  // namespace quorrin

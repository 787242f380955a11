/*
 * Drives the onboarding wizard as a user would, by clicking its buttons, and checks the page,
 * counter, badges and summary that result. The fixture stands in-memory services behind the
 * wizard, so a test changes what the system or daemon would answer, triggers a refresh, then reads
 * the widgets again. Those changes show up only after something makes the wizard look: a click, a
 * ping, an extension reply, being shown or the app becoming active. Each test builds its own view
 * over the fixture's shared state and must prepare that state, such as the bundled extension,
 * before the step that reads it.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include <QPushButton>

#include <filesystem>

#include "app/DesignSystem/Components/DSDot.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/Features/EndpointSecurity/EndpointSecurityPanel.hpp"
#include "app/Features/Onboarding/OnboardingPages.hpp"
#include "app/Features/Onboarding/OnboardingView.hpp"
#include "app/Services/AlertNotificationCenter.hpp"
#include "app/Services/DaemonRegistration.hpp"
#include "platform/workspace/Workspace.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"
#include "tests/app/Features/Rules/RulesTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using Step = OnboardingStep;
using Auth = notifications::AuthorizationStatus;
using ES = EndpointSecurityState;
using test::flushDeletes;


// Members are built in the order they are declared and destroyed in reverse, and several are
// handed to later ones: the directory to the defaults and the bundle path, and the manager,
// defaults and path to the extension. Reordering them would pass objects that do not exist yet.
class OnboardingViewTest : public test::ShellTest {
protected:
    test::Shell shell{false, /*onboarded=*/false};
    test::TempDir dir{"/tmp/onb-XXXXXX"};
    UserDefaults defaults{"fr.quorrin.app", dir.path()};
    InMemoryServiceManager services;
    InMemorySystemExtensionManager extensionManager;
    // Only a path at this point: nothing exists there until bundleExtension() creates it, so by
    // default the wizard has five steps.
    std::string bundled = dir / "SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension";
    std::shared_ptr<EndpointSecurityExtension> ext =
        std::make_shared<EndpointSecurityExtension>(extensionManager, defaults, bundled);
    std::shared_ptr<notifications::InMemoryUserNotificationCenter> system =
        std::make_shared<notifications::InMemoryUserNotificationCenter>();
    std::unique_ptr<AlertNotificationCenter> center;
    // URLs passed to the workspace opener, in order, recorded instead of being opened; a test can
    // thus assert that nothing was launched.
    std::vector<std::string> opened;

    void SetUp() override {
        test::ShellTest::SetUp();
        AlertNotificationCenter::Environment env;
        env.center = system;
        env.defaults = &defaults;
        // A constant clock and a constant hour of 12 keep the results independent of when the
        // tests run.
        env.now = [] { return 1'750'000'000.0; };
        env.hourOf = [](double) { return std::optional<int>(12); };
        // Runs the task at once on the caller's stack, so the effect of a click can be checked on
        // the very next line without an event loop.
        env.onMain = [](std::function<void()> task) { task(); };
        center = std::make_unique<AlertNotificationCenter>(env);
        // The opener is set through a static call and captures this fixture, so TearDown must
        // replace it before the fixture is destroyed; otherwise later code could call into a dead
        // object.
        Workspace::setOpener([this](const std::string& url) { opened.push_back(url); });
    }
    void TearDown() override {
        Workspace::setOpener({});
        test::ShellTest::TearDown();
    }

    // The environment carries raw pointers to the fixture's members, which keep ownership. The
    // returned view must therefore go first, as it does when a test holds it in a local variable.
    std::unique_ptr<OnboardingView> makeView() {
        OnboardingEnvironment env;
        env.serviceManager = &services;
        env.defaults = &defaults;
        env.extension = ext.get();
        env.notifications = center.get();
        // The whole sequence, with the full-disk-access step of a system that grants one.
        env.fullDiskAccessOffered = [] { return true; };
        return std::make_unique<OnboardingView>(*shell.state, env);
    }
    // Returns a reference to the in-memory service's own record, so writing to it changes what the
    // wizard sees the next time it reads the registration.
    InMemoryServiceManager::Service& agent() { return services.agentState(DaemonRegistration::plistName); }
    // An empty directory at the path is enough to count as bundled. Call it before makeView(),
    // since the tests expect six steps as soon as the view is built.
    void bundleExtension() { std::filesystem::create_directories(bundled); }
    // The system's view of the extension: enabled or not.
    void setExtensionEnabled(bool enabled) {
        // This must come first: it submits the request that is answered below. Without it
        // submitted could be empty, and back() on an empty vector is undefined.
        ext->refreshSystemState();
        SystemExtensionProperties properties;
        properties.bundleVersion = "1";
        properties.isEnabled = enabled;
        // Plays the system's reply by hand. An enabled reply alone gives enabledUnconfirmed; the
        // daemon's ping decides between linked and unlinked.
        ext->foundProperties(*extensionManager.submitted.back(), {properties});
    }
    // The daemon answers pings with this Full Disk Access status and extension link.
    void answerPings(FullDiskAccessStatus fda, std::optional<bool> linked = std::nullopt) {
        // Starts from the ping of a protecting daemon and overrides just the two fields under
        // test. Leaving linked out means the daemon says nothing about the extension, which
        // differs from passing false.
        DaemonPing ping = test::protectingPing();
        ping.fdaStatus = fda;
        ping.endpointSecurityLinked = linked;
        *shell.ping = ping;
        // The new ping is in place before this refresh asks for it, and the shell settles before
        // the caller checks any widget.
        shell.state->refreshFullDiskAccess();
        shell.settle();
    }

    static QString counter(const OnboardingView& view) { return view.counterLabel()->text(); }
    // One flag per step, in order, true up to and including the current step: step 3 of 5 gives
    // true, true, true, false, false.
    static std::vector<bool> capsules(const OnboardingView& view) {
        std::vector<bool> out;
        for (auto* capsule : view.capsules()) out.push_back(capsule->filled());
        return out;
    }
    template <typename T = QWidget>
    static T* part(const OnboardingView& view, const char* name) {
        // Pages replace their widgets when a status changes. Pending deletions run first so that a
        // widget already replaced is not found in place of its successor, or found when it should
        // be gone. The result is null when the current page has no such child, and a pointer kept
        // across a rebuild must be looked up again.
        flushDeletes();
        return view.page()->findChild<T*>(QString::fromLatin1(name));
    }
    static OnboardingStatusBadge* badge(const OnboardingView& view) {
        return part<OnboardingStatusBadge>(view, "stepStatusBadge");
    }
    static QString stepTitle(const OnboardingView& view) { return part<DSLabel>(view, "stepTitle")->text(); }
};

// Opened at the size it asks for, the wizard shows its first step whole, without scrolling.
TEST_F(OnboardingViewTest, AsksForRoomForItsFirstStep) {
    auto view = makeView();
    const QSize hint = view->sizeHint();
    EXPECT_GE(hint.width(), OnboardingView::kMinimumWidth);
    view->resize(hint);
    view->show();
    // Showing and resizing only queue layout work, so a few rounds of events run before the scroll
    // bar is measured. A maximum of 0 means that the content fits.
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << hint.width() << "×" << hint.height();
}

TEST_F(OnboardingViewTest, FiveStepsWithoutTheExtension) {
    auto view = makeView();
    EXPECT_EQ(view->minimumSize(), QSize(720, 560));
    EXPECT_EQ(view->currentStep(), Step::welcome);
    EXPECT_EQ(counter(*view), "Étape 1 sur 5");
    EXPECT_EQ(capsules(*view), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_FALSE(view->backButton()->isEnabled());
    EXPECT_TRUE(view->backButton()->isHidden());
    EXPECT_FALSE(view->skipButton()->isHidden());
    EXPECT_EQ(view->primaryButton()->text(), "Commencer");
    EXPECT_EQ(stepTitle(*view), "Bienvenue dans Quorrin");

    view->primaryButton()->click();
    EXPECT_EQ(view->currentStep(), Step::daemon);
    EXPECT_EQ(counter(*view), "Étape 2 sur 5");
    EXPECT_TRUE(view->backButton()->isEnabled());
    // The agent is not registered: "Suivant" waits, skipping does not.
    EXPECT_EQ(view->primaryButton()->text(), "Suivant");
    EXPECT_FALSE(view->primaryButton()->isEnabled());
    view->skipButton()->click();
    EXPECT_EQ(view->currentStep(), Step::fda);
    EXPECT_EQ(counter(*view), "Étape 3 sur 5");
    EXPECT_EQ(capsules(*view), (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(view->primaryButton()->text(), "Suivant");

    // Full Disk Access is still undetermined here, yet the button leads on: this step never
    // blocks.
    view->primaryButton()->click();
    EXPECT_EQ(view->currentStep(), Step::notifications);
    EXPECT_FALSE(view->primaryButton()->isEnabled());
    view->backButton()->click();
    EXPECT_EQ(view->currentStep(), Step::fda);
    // Two skips, from fda to notifications and from notifications to done, although no answer was
    // given on either page.
    view->skipButton()->click();
    view->skipButton()->click();
    EXPECT_EQ(view->currentStep(), Step::done);
    EXPECT_EQ(capsules(*view), (std::vector<bool>{true, true, true, true, true}));
    EXPECT_TRUE(view->skipButton()->isHidden());
    view->skipStep();  // nothing after the last step
    EXPECT_EQ(view->currentStep(), Step::done);

    // The summary without the extension, and the notice since nothing was granted.
    std::vector<std::string> labels;
    for (auto* row : view->page()->findChildren<OnboardingSummaryRow*>()) labels.push_back(row->row().label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Service en arrière-plan", "Accès complet au disque", "Notifications"}));
    EXPECT_NE(part(*view, "closingNotice"), nullptr);

    // "Terminer" ends the wizard whatever was skipped, and the flag is stored.
    EXPECT_EQ(view->primaryButton()->text(), "Terminer");
    view->primaryButton()->click();
    EXPECT_TRUE(shell.state->hasOnboarded());
}

TEST_F(OnboardingViewTest, SixStepsWithTheExtensionAndItsStepFollowsItsState) {
    bundleExtension();
    auto view = makeView();
    EXPECT_EQ(counter(*view), "Étape 1 sur 6");
    EXPECT_EQ(view->capsules().size(), 6u);
    // From welcome to daemon, then to fda; the primary button would have stopped at daemon because
    // the agent is not registered.
    view->skipStep();
    view->skipStep();
    EXPECT_EQ(view->currentStep(), Step::fda);
    view->performPrimaryAction();
    EXPECT_EQ(view->currentStep(), Step::programs);
    EXPECT_EQ(counter(*view), "Étape 4 sur 6");
    EXPECT_EQ(stepTitle(*view), "Savoir quel programme modifie vos fichiers");

    // Off: instructions follow the panel, and the button moves on without it.
    EXPECT_FALSE(part(*view, "extensionInstructions")->isHidden());
    EXPECT_EQ(view->primaryButton()->text(), "Suivant");

    // Enabled but the daemon has not answered: unconfirmed, no instructions; with no
    // background service running, the panel does not call it working.
    setExtensionEnabled(true);
    EXPECT_EQ(view->facts().extensionState, ES::enabledUnconfirmed);
    EXPECT_TRUE(part(*view, "extensionInstructions")->isHidden());
    // The extension stays enabled while the daemon's status changes, so the warning on the panel
    // can come only from the stopped service. The status goes back to running below, before the
    // pings.
    shell.setStatus(DaemonStatus::stopped);
    auto* panel = view->page()->findChild<EndpointSecurityPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->badge()->text(), "En attente du service en arrière-plan");
    EXPECT_EQ(panel->badge()->kind(), DSStatusKind::warning);
    shell.setStatus(DaemonStatus::running);
    EXPECT_EQ(view->primaryButton()->text(), "Suivant");

    // The daemon confirms its link: active.
    answerPings(FullDiskAccessStatus::granted, true);
    EXPECT_EQ(view->primaryButton()->text(), "Suivant");
    // Running, not reached by the daemon: no "click Activer" beside a panel without it.
    answerPings(FullDiskAccessStatus::granted, false);
    EXPECT_EQ(view->facts().extensionState, ES::enabledUnlinked);
    EXPECT_TRUE(part(*view, "extensionInstructions")->isHidden());
    EXPECT_EQ(view->primaryButton()->text(), "Suivant");

    view->performPrimaryAction();
    EXPECT_EQ(view->currentStep(), Step::notifications);
    EXPECT_EQ(counter(*view), "Étape 5 sur 6");
}

TEST_F(OnboardingViewTest, TheExtensionObserverSlotIsSharedAndGivenBack) {
    bundleExtension();
    int earlier = 0;
    // Takes the single observer slot before the wizard exists. The wizard has to pass each change
    // on to this callback, so the count rises by exactly one per reply: 1 on the extension's page,
    // 2 after leaving it, 3 once the view is destroyed.
    ext->changed = [&earlier] { ++earlier; };
    {
        auto view = makeView();
        view->skipStep();
        view->skipStep();
        view->skipStep();
        ASSERT_EQ(view->currentStep(), Step::programs);
        setExtensionEnabled(true);
        EXPECT_EQ(earlier, 1);
        EXPECT_TRUE(part(*view, "extensionInstructions")->isHidden());
        view->skipStep();  // leaves the page and its panel
        // The page and its panel are gone but the view still lives, so this reply would reach a
        // deleted panel if the page had left its observer behind.
        setExtensionEnabled(false);
        EXPECT_EQ(earlier, 2);
    }
    flushDeletes();
    setExtensionEnabled(true);  // the wizard is gone: only the earlier observer is told
    EXPECT_EQ(earlier, 3);
}

TEST_F(OnboardingViewTest, DaemonPageFollowsTheRegistration) {
    auto view = makeView();
    view->performPrimaryAction();
    ASSERT_EQ(view->currentStep(), Step::daemon);
    EXPECT_EQ(badge(*view)->text(), "Action requise");
    EXPECT_EQ(part(*view, "registrationError"), nullptr);

    // A refused registration: the system's text verbatim, another attempt possible.
    agent().registerFailure = "L'opération n'est pas autorisée.";
    part<QPushButton>(*view, "registerButton")->click();
    EXPECT_EQ(agent().registerCalls, 1);
    ASSERT_NE(part(*view, "registrationError"), nullptr);
    EXPECT_EQ(part<DSLabel>(*view, "noticeText")->text(), "L'opération n'est pas autorisée.");
    EXPECT_EQ(badge(*view)->badge().kind, DSStatusKind::warning);
    EXPECT_TRUE(badge(*view)->dot()->pulsing());
    // Looked up after the click, because the page was rebuilt to show the error; the same is done
    // again once the approval arrives.
    auto* registerButton = part<QPushButton>(*view, "registerButton");
    EXPECT_EQ(registerButton->text(), "Enregistrer");
    EXPECT_TRUE(registerButton->isEnabled());
    EXPECT_FALSE(view->primaryButton()->isEnabled());

    // Accepted but waiting for the user's approval: still incomplete, the error line gone.
    agent().registerFailure.reset();
    // Registering now succeeds without enabling the agent, which is why "Suivant" stays disabled.
    agent().statusAfterRegister = AppServiceStatus::requiresApproval;
    registerButton->click();
    EXPECT_EQ(part(*view, "registrationError"), nullptr);
    EXPECT_EQ(badge(*view)->text(), "Action requise");
    EXPECT_TRUE(part<QPushButton>(*view, "registerButton")->isEnabled());
    EXPECT_FALSE(view->primaryButton()->isEnabled());

    // No settings pane approves services on this system: no button offers one.
    EXPECT_EQ(part(*view, "openSettingsButton"), nullptr);

    // The user allows it in System Settings and comes back to the app.
    agent().status = AppServiceStatus::enabled;
    // The status changed outside the app, so nothing on the page moves until this call makes the
    // wizard read it again.
    view->applicationDidBecomeActive();
    EXPECT_EQ(badge(*view)->badge(), (OnboardingLogic::Badge{DSStatusKind::success, "Service actif", false}));
    EXPECT_FALSE(badge(*view)->dot()->pulsing());
    registerButton = part<QPushButton>(*view, "registerButton");
    EXPECT_EQ(registerButton->text(), "Enregistré");
    EXPECT_FALSE(registerButton->isEnabled());
    EXPECT_TRUE(view->primaryButton()->isEnabled());
    view->primaryButton()->click();
    EXPECT_EQ(view->currentStep(), Step::fda);
}

TEST_F(OnboardingViewTest, FullDiskAccessPageReadsTheDaemonsAnswer) {
    auto view = makeView();
    view->skipStep();
    view->skipStep();
    ASSERT_EQ(view->currentStep(), Step::fda);
    // No ping has been requested yet, so the status is unknown: a neutral badge, not a warning.
    EXPECT_EQ(badge(*view)->badge(), (OnboardingLogic::Badge{DSStatusKind::neutral, "Accès indéterminé", false}));

    answerPings(FullDiskAccessStatus::notGranted);
    EXPECT_EQ(badge(*view)->text(), "Accès non accordé");
    EXPECT_EQ(view->primaryButton()->text(), "Suivant");
    answerPings(FullDiskAccessStatus::granted);
    EXPECT_EQ(badge(*view)->text(), "Accès accordé");
    EXPECT_EQ(view->primaryButton()->text(), "Suivant");

    EXPECT_NE(part(*view, "openFDAButton"), nullptr);
    EXPECT_TRUE(opened.empty());
}

TEST_F(OnboardingViewTest, NotificationsPageAfterARefusal) {
    auto view = makeView();
    for (int i = 0; i < 3; ++i) view->skipStep();
    ASSERT_EQ(view->currentStep(), Step::notifications);
    EXPECT_EQ(badge(*view)->text(), "Non demandées");
    EXPECT_EQ(part(*view, "openNotificationSettingsButton"), nullptr);

    // Both are set before the click: the request is refused, and the status read afterwards agrees
    // with the refusal.
    system->grant = false;
    system->status = Auth::denied;
    part<QPushButton>(*view, "activateNotificationsButton")->click();
    EXPECT_EQ(system->authorizationRequests().size(), 1u);
    EXPECT_EQ(view->notificationStatus(), Auth::denied);
    EXPECT_EQ(badge(*view)->text(), "Refusées");
    // Once refused, the button is removed, not merely disabled as it is when notifications are
    // allowed.
    EXPECT_EQ(part(*view, "activateNotificationsButton"), nullptr);
    // A refusal is an answer: the wizard moves on.
    EXPECT_TRUE(view->primaryButton()->isEnabled());

    // Nothing here opens notification settings: the page says what to do instead.
    EXPECT_EQ(part(*view, "openNotificationSettingsButton"), nullptr);
    EXPECT_TRUE(opened.empty());
}

TEST_F(OnboardingViewTest, NotificationsProvisionallyAllowedOnReturnToTheApp) {
    auto view = makeView();
    for (int i = 0; i < 3; ++i) view->skipStep();
    system->status = Auth::provisional;
    // No request is made in this test: the permission is picked up purely by reading the status on
    // return.
    view->applicationDidBecomeActive();
    EXPECT_EQ(badge(*view)->badge().kind, DSStatusKind::success);
    EXPECT_EQ(badge(*view)->text(), "Accordées");
    EXPECT_FALSE(part<QPushButton>(*view, "activateNotificationsButton")->isEnabled());
    EXPECT_TRUE(view->primaryButton()->isEnabled());
}

TEST_F(OnboardingViewTest, ShowingTheWizardReadsEveryStatus) {
    agent().status = AppServiceStatus::enabled;
    system->status = Auth::authorized;
    DaemonPing ping = test::protectingPing();
    ping.fdaStatus = FullDiskAccessStatus::granted;
    *shell.ping = ping;
    auto view = makeView();
    // Building the view reads nothing: the agent is already enabled, but the facts keep their
    // initial value until the view is shown.
    EXPECT_EQ(view->facts().daemonStatus, AppServiceStatus::notRegistered);
    view->show();
    shell.settle();
    const OnboardingFacts facts = view->facts();
    EXPECT_EQ(facts.daemonStatus, AppServiceStatus::enabled);
    EXPECT_EQ(facts.fdaStatus, FullDiskAccessStatus::granted);
    EXPECT_EQ(facts.notificationStatus, Auth::authorized);

    // Everything in place: no closing notice.
    for (int i = 0; i < 4; ++i) view->skipStep();
    ASSERT_EQ(view->currentStep(), Step::done);
    // The extension is not bundled here, and its absence does not bring the notice back: the
    // service, disk access and notifications are enough.
    EXPECT_EQ(part(*view, "closingNotice"), nullptr);
}

}  // namespace
}  // namespace quorrin

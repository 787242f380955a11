/*
 * Tests how requests to install, remove and query a system extension turn into a phase, a
 * remembered activation and a removal verdict. The in-memory manager only collects submitted
 * requests; the test then plays the system by calling didFinish, didFail or foundProperties with
 * one of them. A finished activation sends a properties request of its own, and the enabled state
 * is known only after that is answered. The activation flag lives in the defaults, so it outlasts
 * the object and drives reactivation after launch.
 */
#include <gtest/gtest.h>

#include "app/Services/EndpointSecurityExtension.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using Case = EndpointSecurityExtension::Phase::Case;
using Removal = AppUninstaller::ExtensionRemoval;
using Kind = SystemExtensionRequestKind;

SystemExtensionProperties props(std::string version, bool enabled, bool awaiting = false, bool uninstalling = false) {
    SystemExtensionProperties p;
    p.bundleVersion = std::move(version);
    p.isEnabled = enabled;
    p.isAwaitingUserApproval = awaiting;
    p.isUninstalling = uninstalling;
    return p;
}

class EndpointSecurityExtensionTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{"fr.quorrin.app", dir.path()};
    InMemorySystemExtensionManager manager;
    std::string bundled = dir / "fr.quorrin.app.endpointsecurity.systemextension";
    std::shared_ptr<EndpointSecurityExtension> ext =
        std::make_shared<EndpointSecurityExtension>(manager, defaults, bundled);

    // An extension whose folder does not exist counts as not bundled and submits nothing. ext is
    // built before this runs, so the tests rely on the folder being looked up at the time of use.
    void SetUp() override { std::filesystem::create_directories(bundled); }
    // Means whatever was submitted most recently, so its target can change in the middle of a
    // test. Keep a reference to a request that is needed after another may have followed.
    SystemExtensionRequest& last() { return *manager.submitted.back(); }
    // Empty when no flag was ever written, which differs from a stored false.
    std::optional<bool> activated() { return defaults.boolean(EndpointSecurityExtension::activatedKey); }
};

TEST_F(EndpointSecurityExtensionTest, ActivationCompletesRemembersAndAsksProperties) {
    ext->activate();
    EXPECT_EQ(ext->phase().kind, Case::requesting);
    // Held by reference because didFinish below submits a properties request, after which last()
    // would name that one.
    auto& activation = last();
    EXPECT_EQ(activation.identifier(), "fr.quorrin.app.endpointsecurity");
    ext->requestNeedsUserApproval(activation);
    EXPECT_EQ(ext->phase().kind, Case::needsApproval);
    EXPECT_EQ(ext->state(true), EndpointSecurityState::awaitingApproval);
    ext->didFinish(activation, SystemExtensionResult::completed);
    EXPECT_EQ(ext->phase().kind, Case::activated);
    EXPECT_EQ(activated(), true);
    ASSERT_EQ(manager.submitted.size(), 2u);
    EXPECT_EQ(last().kind(), Kind::properties);
    EXPECT_EQ(ext->systemEnabled(), std::nullopt);
    // The activation has completed, but the system has not yet said whether the extension is
    // enabled, and unknown is shown as disabled.
    EXPECT_EQ(ext->state(true), EndpointSecurityState::disabled);
    ext->foundProperties(last(), {props("1.9", false), props("1.10", true), props("1.10", false)});
    EXPECT_EQ(ext->systemEnabled(), true);  // 1.10 ranks above 1.9; the earlier 1.10 wins
    EXPECT_EQ(ext->phase().kind, Case::activated);
}

TEST_F(EndpointSecurityExtensionTest, AnOlderExtensionNeverReplacesANewerOne) {
    struct Row {
        const char* installed;
        const char* replacement;
        SystemExtensionReplacementAction action;
    };
    using A = SystemExtensionReplacementAction;
    // Versions are compared number by number, not as text, so 1.10 is newer than 1.9. An equal
    // version is replaced, which lets a rebuilt extension with the same number be installed.
    for (const Row& row : {Row{"2", "1", A::cancel}, Row{"1.10", "1.9", A::cancel}, Row{"1.9", "1.10", A::replace},
                           Row{"1.2", "1.2", A::replace}, Row{"1", "2", A::replace}}) {
        ext->activate();
        EXPECT_EQ(ext->actionForReplacing(last(), props(row.installed, true), props(row.replacement, true)), row.action)
            << row.installed << " → " << row.replacement;
    }
    // The cancelled request fails; the failure says why.
    ext->activate();
    ASSERT_EQ(ext->actionForReplacing(last(), props("3", true), props("2", true)), A::cancel);
    // The system reports only a cancelled request here. The extension remembers that it cancelled
    // because of the older version, and so gives the downgrade text in place of the general one
    // for this code.
    ext->didFail(last(), {kSystemExtensionErrorDomain, SystemExtensionErrorCode::requestCanceled, "annulé"});
    EXPECT_EQ(ext->phase(), EndpointSecurityExtension::Phase::failed(EndpointSecurityExtension::downgradeText()));
}

TEST_F(EndpointSecurityExtensionTest, ADeactivationWithAnUnknownResultIsNeverCalledARemoval) {
    defaults.set(EndpointSecurityExtension::activatedKey, PlistValue(true));
    std::vector<Removal> verdicts;
    ext->deactivateAndWait([&](Removal r) { verdicts.push_back(r); });
    // 7 stands for a result value the code does not know. It yields an unknown verdict and a
    // failed phase, and the activation flag stays true because removal was not confirmed.
    ext->didFinish(last(), static_cast<SystemExtensionResult>(7));
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].kind, Removal::Case::unknown);
    EXPECT_EQ(ext->phase().kind, Case::failed);
    EXPECT_EQ(activated(), true);
}

TEST_F(EndpointSecurityExtensionTest, PropertiesIgnoreUninstallingEntriesAndFailures) {
    ext->refreshSystemState();
    // The entry is enabled and awaiting approval, but being uninstalled it is skipped. That leaves
    // an answer with nothing usable, hence false and not the empty value that means "not asked
    // yet".
    ext->foundProperties(last(), {props("3", true, true, /*uninstalling=*/true)});
    EXPECT_EQ(ext->systemEnabled(), false);
    EXPECT_FALSE(ext->systemAwaitingApproval());
    ext->refreshSystemState();
    ext->didFail(last(), {kSystemExtensionErrorDomain, 1, "x"});
    // A failed properties query is only a missed reading: it leaves the phase alone and, as the
    // count below shows, is not retried.
    EXPECT_EQ(ext->phase().kind, Case::idle);
    EXPECT_EQ(manager.submitted.size(), 2u);
}

TEST_F(EndpointSecurityExtensionTest, RebootResultsAndDeactivationVerdicts) {
    defaults.set(EndpointSecurityExtension::activatedKey, PlistValue(true));
    ext->activate();
    ext->didFinish(last(), SystemExtensionResult::willCompleteAfterReboot);
    EXPECT_EQ(ext->phase().kind, Case::willCompleteAfterReboot);
    // An activation that waits for a reboot is already accepted, so it is remembered like a
    // completed one.
    EXPECT_EQ(activated(), true);

    std::vector<Removal> verdicts;
    ext->deactivateAndWait([&](Removal r) { verdicts.push_back(r); });
    EXPECT_EQ(ext->phase().kind, Case::requesting);
    auto& deactivation = last();
    ext->didFinish(deactivation, SystemExtensionResult::willCompleteAfterReboot);
    // The waiter gets its answer now and is not kept until the reboot. The flag is cleared as
    // well, so the next launch does not activate the extension again.
    EXPECT_EQ(verdicts, std::vector<Removal>{Removal::afterRestart()});
    EXPECT_EQ(activated(), false);
    ext->didFinish(deactivation, SystemExtensionResult::completed);  // a second callback finds no waiter
    EXPECT_EQ(verdicts.size(), 1u);

    ext->deactivateAndWait([&](Removal r) { verdicts.push_back(r); });
    ext->didFail(last(), {kSystemExtensionErrorDomain, SystemExtensionErrorCode::requestCanceled, "annulé"});
    // A cancelled request, when not caused by a downgrade, is explained with the same text as a
    // missing authorization.
    const std::string text = EndpointSecurityExtension::explain(
        {kSystemExtensionErrorDomain, SystemExtensionErrorCode::authorizationRequired, ""});
    EXPECT_EQ(ext->phase(), EndpointSecurityExtension::Phase::failed(text));
    EXPECT_EQ(verdicts.back(), Removal::refused(text));

    // Set to true again so that the final check can show that this path clears it.
    defaults.set(EndpointSecurityExtension::activatedKey, PlistValue(true));
    ext->deactivateAndWait([&](Removal r) { verdicts.push_back(r); });
    // Removal of an extension the system does not have has reached its goal, so this failure
    // counts as removed.
    ext->didFail(last(), {kSystemExtensionErrorDomain, SystemExtensionErrorCode::extensionNotFound, "absente"});
    EXPECT_EQ(verdicts.back(), Removal::removed());
    EXPECT_EQ(ext->phase().kind, Case::deactivated);
    EXPECT_EQ(activated(), false);
}

TEST_F(EndpointSecurityExtensionTest, FailedActivationKeepsTheRememberedActivation) {
    defaults.set(EndpointSecurityExtension::activatedKey, PlistValue(true));
    // With the flag set, a launch asks for the properties first and then requests activation, in
    // that order.
    ext->reactivateAfterLaunch();
    ASSERT_EQ(manager.submitted.size(), 2u);
    EXPECT_EQ(manager.submitted[0]->kind(), Kind::properties);
    EXPECT_EQ(manager.submitted[1]->kind(), Kind::activation);
    // An error from another domain is not interpreted by its code; its own message becomes the
    // failure text.
    ext->didFail(last(), {"NSCocoaErrorDomain", 10, "erreur du système"});
    EXPECT_EQ(ext->phase(), EndpointSecurityExtension::Phase::failed("erreur du système"));
    // One failed attempt keeps the flag, so a later launch tries again.
    EXPECT_EQ(activated(), true);
}

TEST_F(EndpointSecurityExtensionTest, NotBundledAsksNothing) {
    auto missing = std::make_shared<EndpointSecurityExtension>(manager, defaults, dir / "absent");
    // The flag alone would cause a reactivation; the missing bundle is what prevents it.
    defaults.set(EndpointSecurityExtension::activatedKey, PlistValue(true));
    missing->reactivateAfterLaunch();
    missing->refreshSystemState();
    EXPECT_TRUE(manager.submitted.empty());
    EXPECT_FALSE(missing->isBundled());
    EXPECT_EQ(missing->state(true), EndpointSecurityState::disabled);
}

TEST_F(EndpointSecurityExtensionTest, ExplainAndDerive) {
    EXPECT_EQ(EndpointSecurityExtension::explain(
                  {kSystemExtensionErrorDomain, SystemExtensionErrorCode::forbiddenBySystemPolicy, "x"}),
              "Une règle de cet ordinateur (gestion par une organisation) interdit ce changement du service système.");
    // A code without a text of its own falls back to the message that came with the error.
    EXPECT_EQ(EndpointSecurityExtension::explain({kSystemExtensionErrorDomain, 8, "texte"}), "texte");
    using S = EndpointSecurityState;
    struct Row {
        std::optional<bool> enabled;
        bool awaiting;
        std::optional<bool> linked;
        S expected;
    };
    // The first matching rule decides. Awaiting approval wins even over enabled and linked; then
    // anything but a confirmed enabled gives disabled; only after that does linked choose between
    // unconfirmed, linked and unlinked.
    for (const Row& r : std::vector<Row>{{true, true, true, S::awaitingApproval},
                                         {std::nullopt, false, true, S::disabled},
                                         {false, false, true, S::disabled},
                                         {true, false, std::nullopt, S::enabledUnconfirmed},
                                         {true, false, true, S::enabledLinked},
                                         {true, false, false, S::enabledUnlinked}})
        EXPECT_EQ(EndpointSecurityStateRules::derive(r.enabled, r.awaiting, r.linked), r.expected);
}

TEST(UnsupportedSystemExtensionManagerTest, AnswersSoftly) {
    test::TempDir dir;
    UserDefaults defaults{"fr.quorrin.app", dir.path()};
    std::filesystem::create_directories(dir / "ext");
    // Runs the manager's deferred work inline, so each answer has arrived by the time the call
    // returns.
    UnsupportedSystemExtensionManager manager([](std::function<void()> work) { work(); });
    auto ext = std::make_shared<EndpointSecurityExtension>(manager, defaults, dir / "ext");
    ext->activate();
    EXPECT_EQ(ext->phase().kind, Case::failed);
    std::optional<Removal> verdict;
    ext->deactivateAndWait([&](Removal r) { verdict = r; });
    // Activation fails on such a system, but removal succeeds, so an uninstall is not held up by
    // an extension that cannot be there.
    EXPECT_EQ(verdict, Removal::removed());
    ext->refreshSystemState();
    // A definite false, not an empty value: the query was answered, with nothing found.
    EXPECT_EQ(ext->systemEnabled(), false);
}

}  // namespace
}  // namespace quorrin

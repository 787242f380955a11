/*
 * Checks what an endpoint security panel displays as two separate inputs change: the system's
 * answer about the extension, and the daemon's ping saying whether it is linked. The fixture feeds
 * the first through a fake extension manager and the second through the shell's ping, and the
 * tests then read the panel's badge, labels and buttons. Both inputs persist within a test, so
 * each step builds on the ones before it and their order matters. Clicks on the panel are checked
 * through the last request the manager received.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include <filesystem>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/Features/EndpointSecurity/EndpointSecurityPanel.hpp"
#include "platform/workspace/Workspace.hpp"
#include "tests/app/Features/Rules/RulesTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using test::flushDeletes;
using RequestKind = SystemExtensionRequestKind;

class EndpointSecurityPanelTest : public test::ShellTest {
protected:
    test::Shell shell;
    test::TempDir dir;
    // Members are initialised in declaration order, so dir must stay above defaults and bundled,
    // which both read it. ext is released before the manager and defaults it was built from
    // because it is declared after them.
    UserDefaults defaults{"fr.quorrin.app", dir.path()};
    InMemorySystemExtensionManager manager;
    std::string bundled = dir / "fr.quorrin.app.endpointsecurity.systemextension";
    std::shared_ptr<EndpointSecurityExtension> ext;
    std::vector<std::string> opened;

    void SetUp() override {
        test::ShellTest::SetUp();
        std::filesystem::create_directories(bundled);
        ext = std::make_shared<EndpointSecurityExtension>(manager, defaults, bundled);
        // The lambda captures this, so TearDown has to replace it before the fixture is destroyed.
        // URLs are recorded in opened instead of being launched.
        Workspace::setOpener([this](const std::string& url) { opened.push_back(url); });
    }
    void TearDown() override {
        Workspace::setOpener({});
        test::ShellTest::TearDown();
    }
    // The system's answer to a properties request.
    void systemReports(bool enabled, bool awaiting = false) {
        // Must come before the answer below, which is addressed to the last submitted request;
        // calling back() on an empty list would be undefined.
        ext->refreshSystemState();
        SystemExtensionProperties p;
        p.bundleIdentifier = EndpointSecurityExtension::identifier;
        p.bundleVersion = "1";
        p.isEnabled = enabled;
        p.isAwaitingUserApproval = awaiting;
        ext->foundProperties(*manager.submitted.back(), {p});
        flushDeletes();
    }
    void daemonLinked(std::optional<bool> linked) {
        DaemonPing ping;
        ping.version = "1.0";
        ping.endpointSecurityLinked = linked;
        *shell.ping = ping;
        // The refresh runs after the new ping is stored, and settle comes before any expectation,
        // so the panel is read once the new value has been handled.
        shell.state->refreshFullDiskAccess();
        shell.settle();
        flushDeletes();
    }
    // The tests never show the panel, so isVisible() would be false for every widget.
    // isVisibleTo() asks whether the widget would appear if its window were shown, which leaves
    // only explicit hiding to detect.
    static bool visible(QWidget* w) { return w->isVisibleTo(w->window()); }
};

TEST_F(EndpointSecurityPanelTest, StatesShowTheirBadgeExplanationAndActions) {
    EndpointSecurityPanel panel(*shell.state, *ext, true);
    // Before the first properties answer: off.
    EXPECT_EQ(panel.badge()->text(), "Désactivée");
    EXPECT_EQ(panel.badge()->kind(), DSStatusKind::neutral);
    EXPECT_TRUE(visible(panel.activateButton()));
    EXPECT_FALSE(visible(panel.deactivateButton()));

    systemReports(true);  // enabled, no ping
    EXPECT_EQ(panel.badge()->text(), "Activée");
    EXPECT_EQ(panel.badge()->kind(), DSStatusKind::success);
    EXPECT_EQ(panel.explanationLabel()->text(),
              "Le service système de Quorrin tourne ; le service en arrière-plan n'a pas encore dit s'il le joint.");
    EXPECT_TRUE(visible(panel.deactivateButton()));

    daemonLinked(true);
    EXPECT_EQ(panel.badge()->text(), "Active");
    // Running, not reached by the daemon: said as such, with no other system's settings pane.
    daemonLinked(false);
    // Only the ping changed here: the extension is still enabled from systemReports(true), so the
    // linked value alone moves the badge from "Active" to this text.
    EXPECT_EQ(panel.badge()->text(), "Non reliée au service en arrière-plan");
    EXPECT_TRUE(panel.explanationLabel()->text().startsWith(
        "Le service système de Quorrin tourne, mais le service en arrière-plan ne le joint pas"));
    EXPECT_FALSE(visible(panel.openFullDiskAccessButton()));
    EXPECT_FALSE(visible(panel.activateButton()));
    EXPECT_TRUE(visible(panel.deactivateButton()));

    // A pending approval wins even over an enabled extension; there is no pane to open here.
    systemReports(true, true);
    EXPECT_EQ(panel.badge()->text(), "En attente de votre accord");
    EXPECT_EQ(panel.badge()->kind(), DSStatusKind::warning);
    EXPECT_FALSE(visible(panel.openApprovalButton()));
    EXPECT_FALSE(visible(panel.deactivateButton()));
    // Covers the whole test: none of the state changes above may open a URL by themselves.
    EXPECT_TRUE(opened.empty());
}

// Where nothing can start the program, "Activer" is not offered and the panel says why.
TEST_F(EndpointSecurityPanelTest, NoActivationWhereNothingCanStartTheProgram) {
    // Set before the panel is built, so the reason has to show from construction, without any
    // system report.
    manager.unavailable = "pkexec (polkit) n'est pas installé : le service système de Quorrin ne peut démarrer qu'avec "
                          "Quorrin lancé en root (sudo ./run.sh).";
    EndpointSecurityPanel panel(*shell.state, *ext, true);
    EXPECT_EQ(panel.badge()->text(), "Désactivée");
    EXPECT_FALSE(visible(panel.activateButton()));
    EXPECT_TRUE(panel.explanationLabel()->text().endsWith(QString::fromStdString(*manager.unavailable)));
    manager.unavailable.reset();
    // Clearing the reason is followed by a fresh report, still disabled, before the button is
    // expected back.
    systemReports(false);
    EXPECT_TRUE(visible(panel.activateButton()));
}

TEST_F(EndpointSecurityPanelTest, RequestsDisableTheRunningStatesButtonsAndFailuresAreShown) {
    EndpointSecurityPanel panel(*shell.state, *ext, true);
    panel.activateButton()->click();
    EXPECT_EQ(manager.submitted.back()->kind(), RequestKind::activation);
    EXPECT_FALSE(panel.activateButton()->isEnabled());
    // The request stays pending until this failure arrives, which is what enables the button
    // again. The label is expected to open with a sentence for the error code, not with the raw
    // message "x".
    ext->didFail(*manager.submitted.back(), {kSystemExtensionErrorDomain, SystemExtensionErrorCode::requestCanceled, "x"});
    EXPECT_TRUE(panel.activateButton()->isEnabled());
    EXPECT_TRUE(visible(panel.failureLabel()));
    EXPECT_TRUE(panel.failureLabel()->text().startsWith("Échec : Le système n'a pas reçu l'autorisation demandée"));

    daemonLinked(false);
    systemReports(true);
    panel.deactivateButton()->click();
    EXPECT_EQ(manager.submitted.back()->kind(), RequestKind::deactivation);
    // While the daemon does not reach the running program the button stays available.
    EXPECT_TRUE(panel.deactivateButton()->isEnabled());
    // The deactivation has had no answer yet, so the same pending request now disables the button
    // once the ping reports a link. The earlier activation failure must be gone too.
    daemonLinked(true);
    EXPECT_FALSE(panel.deactivateButton()->isEnabled());
    EXPECT_FALSE(visible(panel.failureLabel()));
}

TEST_F(EndpointSecurityPanelTest, TheWizardHidesTheExplanationWhileRunning) {
    // Both panels share one extension and one shell state, so each report below drives the two
    // together and only the last constructor argument can explain a difference.
    EndpointSecurityPanel wizard(*shell.state, *ext, false);
    EndpointSecurityPanel page(*shell.state, *ext, true);
    EXPECT_TRUE(visible(wizard.explanationLabel()));  // off: always explained
    systemReports(true);
    EXPECT_FALSE(visible(wizard.explanationLabel()));
    EXPECT_TRUE(visible(page.explanationLabel()));
    daemonLinked(true);
    EXPECT_FALSE(visible(wizard.explanationLabel()));
    EXPECT_TRUE(page.explanationLabel()->text().startsWith("Quorrin indique quel programme"));
}

}  // namespace
}  // namespace quorrin

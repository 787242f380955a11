#include <gtest/gtest.h>

#include <QPushButton>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/Features/Settings/AdvancedSettingsView.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"
#include "app/Features/Settings/SettingsControls.hpp"
#include "app/DesignSystem/Components/DSDot.hpp"
#include "app/Services/EndpointSecurityExtension.hpp"
#include "platform/servicemanagement/ServiceManagement.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/app/Features/Rules/RulesTestSupport.hpp"

namespace quorrin {
namespace {

using test::flushDeletes;

// Some fields are answers a test sets before it clicks, others record what the view asked for. The
// hooks read them at the moment of the call, so an answer can be changed after the view is built.
class AdvancedSettingsTest : public test::ShellTest {
protected:
    test::Shell shell;
    InMemoryServiceManager services;
    // Empty means that the service does not reply: the ping hook then reports a noReply error.
    std::optional<DaemonPing> pingAnswer;
    std::optional<std::string> chosenFile;
    // Completion of the export in progress. Until the test calls it, the view stays in its
    // exporting state.
    std::function<void(bool)> pendingWrite;
    std::string writtenTo;
    std::optional<bool> clearAnswer;
    // Three cases: empty for a cancelled dialog, false to keep the data, true to erase it.
    std::optional<bool> uninstallAnswer;
    std::function<void(AppUninstaller::Outcome)> pendingUninstall;
    // Empty until the uninstaller is called, then holds the choice it was given. This tells "not
    // called" from "called with the data kept".
    std::optional<bool> erased;
    int sizeMeasures = 0;

    // The hooks capture this, so the fixture has to outlive the view; the views are locals of the
    // test bodies, which end first. The result is a plain value that a test may alter before it
    // builds the view.
    AdvancedSettingsDependencies deps() {
        AdvancedSettingsDependencies d;
        d.services = &services;
        d.pinger.ping = [this](std::function<void(XPCDaemonClient::Result<DaemonPing>)> done) {
            if (pingAnswer) done(*pingAnswer);
            else done(std::unexpected(XPCClientError::noReply()));
        };
        // The same fixed time is used for the pinger and for the view, so no text depends on when
        // the test runs.
        d.pinger.now = [] { return 1'750'000'000.0; };
        // No extension by default; the test that needs one replaces this hook.
        d.bundledExtension = [] { return nullptr; };
        d.measureDataSize = [this](std::function<void(std::string)> done) {
            ++sizeMeasures;
            // Answers during the call itself, so the size can be read right after the request.
            done("12,3 Mo");
        };
        // The name proposed by the view is ignored. An empty chosenFile acts as a cancelled panel.
        d.chooseExportFile = [this](const std::string&) { return chosenFile; };
        d.writeLogs = [this](const std::string& destination, std::function<void(bool)> done) {
            writtenTo = destination;
            pendingWrite = std::move(done);
        };
        d.openConsole = [] {};
        // An answer that was not set counts as a refusal, so nothing is cleared by default.
        d.confirmClearHistory = [this](QWidget*, std::function<void(bool)> done) { done(clearAnswer.value_or(false)); };
        d.confirmUninstall = [this](QWidget*, std::function<void(std::optional<bool>)> done) { done(uninstallAnswer); };
        d.uninstall = [this](bool eraseData, std::function<void(AppUninstaller::Outcome)> done) {
            erased = eraseData;
            pendingUninstall = std::move(done);
        };
        d.versionText = [] { return std::string("v1.0 · build —"); };
        d.now = [] { return 1'750'000'000.0; };
        return d;
    }
    static QString subtitle(SettingsRow* row) { return row->subtitleLabel()->text(); }
    // Looks at the row's parent, not the row, and asks relative to the window, since these tests
    // do not show the view. A missing row counts as not shown.
    static bool shown(SettingsRow* row) { return row && row->parentWidget()->isVisibleTo(row->window()); }
};

TEST_F(AdvancedSettingsTest, BeforeAnyPingAndInDemonstration) {
    shell.setStatus(DaemonStatus::mock);
    AdvancedSettingsView view(*shell.state, deps());
    // The size is measured only when the screen appears, so a dash stands in its place until then.
    EXPECT_EQ(view.dataSizeText(), "—");
    auto* version = view.row("Service en arrière-plan", "Version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->trailing()->findChild<DSLabel*>()->text(), "—");
    EXPECT_EQ(version->trailing()->findChild<DSStatusBadge*>(), nullptr);
    EXPECT_FALSE(shown(view.row("Service en arrière-plan", "Mise à jour du service en arrière-plan")));
    EXPECT_FALSE(shown(view.row("Service en arrière-plan", "Programme du service en arrière-plan")));
    // One account of the service: its state said once, in one word.
    QStringList states;
    // Collects the text of every label in the status row, so that a state given twice would make
    // the list longer than one entry.
    for (auto* label : view.row("Service en arrière-plan", "Statut")->trailing()->findChildren<DSLabel*>())
        states << label->text();
    EXPECT_EQ(states, QStringList{"Mode démonstration"});
    EXPECT_EQ(view.group("Service de données"), nullptr);
    EXPECT_EQ(view.group("Service en arrière-plan embarqué"), nullptr);
    EXPECT_EQ(subtitle(view.row("Service en arrière-plan", "Redémarrer le service en arrière-plan")), "Utile si la surveillance semble bloquée.");
    EXPECT_EQ(view.group("Identification des programmes"), nullptr);

    // Stands for the screen coming into view: it starts the size measure and reads the service's
    // status.
    view.appeared();
    EXPECT_EQ(view.dataSizeText(), "12,3 Mo");
    EXPECT_EQ(services.agentState(DaemonRegistration::plistName).statusReads > 0, true);
}

TEST_F(AdvancedSettingsTest, RegistrationButtonsFollowTheStatus) {
    AdvancedSettingsView view(*shell.state, deps());
    view.registration().refreshStatus();
    // One control for the start with the session, the one its state offers, and the state
    // said once, in the status row.
    auto* start = view.button("Service en arrière-plan", "Démarrage avec la session");
    // This pointer is used to the end of the test, across changes of status: the button is given a
    // new text and is not replaced.
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "Activer");
    EXPECT_EQ(view.row("Service en arrière-plan", "Démarrage avec la session")->findChild<DSStatusBadge*>(), nullptr);
    EXPECT_EQ(view.row("Service en arrière-plan", "Activer le service en arrière-plan"), nullptr);
    EXPECT_FALSE(view.button("Service en arrière-plan", "Vérifier le service")->isEnabled());

    // Registers the service with the in-memory manager. The button then offers the opposite
    // action, and the check becomes available.
    start->click();
    flushDeletes();
    EXPECT_EQ(start->text(), "Désactiver");
    EXPECT_TRUE(view.button("Service en arrière-plan", "Vérifier le service")->isEnabled());
    EXPECT_EQ(services.agentState(DaemonRegistration::plistName).status, AppServiceStatus::enabled);

    // A failing check shows the error row only; a successful one the answer row only.
    view.button("Service en arrière-plan", "Vérifier le service")->click();
    EXPECT_TRUE(shown(view.row("Service en arrière-plan", "Le service ne répond pas")));
    EXPECT_FALSE(shown(view.row("Service en arrière-plan", "Réponse du service")));
    // The three values set here make up the answer row: "v1.2", "PID 567" and "actif depuis 89 s".
    DaemonPing ping;
    ping.version = "1.2";
    ping.pid = 567;
    ping.uptimeSeconds = 89;
    pingAnswer = ping;
    view.button("Service en arrière-plan", "Vérifier le service")->click();
    EXPECT_FALSE(shown(view.row("Service en arrière-plan", "Le service ne répond pas")));
    EXPECT_TRUE(shown(view.row("Service en arrière-plan", "Réponse du service")));
    EXPECT_EQ(subtitle(view.row("Service en arrière-plan", "Réponse du service")), "v1.2 · PID 567 · actif depuis 89 s");

    // The status is changed behind the view's back, so refreshStatus has to run before the buttons
    // can follow.
    services.agentState(DaemonRegistration::plistName).status = AppServiceStatus::requiresApproval;
    view.registration().refreshStatus();
    flushDeletes();
    // Waiting for approval, the service is registered but cannot be checked yet; the start control
    // still offers to turn it off.
    EXPECT_FALSE(view.button("Service en arrière-plan", "Vérifier le service")->isEnabled());
    EXPECT_EQ(start->text(), "Désactiver");

    services.agentState(DaemonRegistration::plistName).status = AppServiceStatus::notRegistered;
    view.registration().refreshStatus();
    // Set before the click so that this registration fails. The manager's message is then shown
    // unchanged in the error row.
    services.agentState(DaemonRegistration::plistName).registerFailure = "Refusé par macOS.";
    ASSERT_EQ(start->text(), "Activer");
    start->click();
    EXPECT_TRUE(shown(view.row("Service en arrière-plan", "Dernière erreur")));
    EXPECT_EQ(subtitle(view.row("Service en arrière-plan", "Dernière erreur")), "Refusé par macOS.");
}

TEST_F(AdvancedSettingsTest, LogExportFlow) {
    AdvancedSettingsView view(*shell.state, deps());
    auto* exportButton = view.button("Journaux et historique", "Exporter les journaux");
    EXPECT_EQ(exportButton->text(), "Exporter…");
    // chosenFile is still empty: no export starts and no note is left.
    exportButton->click();  // cancelled panel
    EXPECT_FALSE(view.exportingLogs());
    EXPECT_FALSE(view.historyNote());

    chosenFile = "/tmp/x/Quorrin - journaux 2025-06-15.txt";
    exportButton->click();
    // The writer holds its callback, so this is the state during the export, with the button
    // renamed and disabled.
    EXPECT_TRUE(view.exportingLogs());
    EXPECT_EQ(exportButton->text(), "Export…");
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_EQ(writtenTo, *chosenFile);
    pendingWrite(true);
    EXPECT_FALSE(view.exportingLogs());
    EXPECT_TRUE(exportButton->isEnabled());
    // The note gives the file's name without its folder.
    EXPECT_EQ(view.historyNote(), (HistoryNote{"Journaux exportés", "Quorrin - journaux 2025-06-15.txt", false}));

    exportButton->click();
    EXPECT_FALSE(view.historyNote());  // cleared when an export starts
    // The same destination, but the writer now reports a failure.
    pendingWrite(false);
    flushDeletes();
    ASSERT_TRUE(view.historyNote());
    EXPECT_TRUE(view.historyNote()->failed);
    auto* note = view.row("Journaux et historique", "Journaux non exportés");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(shown(note));
    EXPECT_EQ(note->findChild<DSStatusBadge*>()->text(), "Erreur");
}

TEST_F(AdvancedSettingsTest, ClearingTheHistory) {
    AdvancedSettingsView view(*shell.state, deps());
    auto* clear = view.button("Journaux et historique", "Effacer l'historique");
    // A refusal in the dialog leaves no note at all, neither success nor failure.
    clearAnswer = false;  // "Annuler"
    clear->click();
    EXPECT_FALSE(view.historyNote());

    // No ping able to clear: nothing cleared, the problem is shown; the size is measured again.
    clearAnswer = true;
    // The count is taken just before the click, so measures made earlier do not matter and exactly
    // one more is expected.
    const int measures = sizeMeasures;
    clear->click();
    // Lets the request run to its end; the note and the count are read only after that.
    shell.settle();
    ASSERT_TRUE(view.historyNote());
    EXPECT_EQ(view.historyNote()->title, "Historique non effacé");
    EXPECT_TRUE(view.historyNote()->failed);
    EXPECT_FALSE(view.clearingHistory());
    EXPECT_EQ(sizeMeasures, measures + 1);
}

TEST_F(AdvancedSettingsTest, UninstallChoicesAndFailures) {
    AdvancedSettingsView view(*shell.state, deps());
    auto* uninstall = view.button("Désinstallation", "Désinstaller Quorrin");
    EXPECT_EQ(uninstall->text(), "Désinstaller…");
    uninstallAnswer.reset();  // "Annuler"
    uninstall->click();
    // Asks whether erased is empty, not whether it holds false: the uninstaller must not have been
    // called. The comparison with false further down does need a value.
    EXPECT_FALSE(erased);

    uninstallAnswer = false;  // keep the data
    uninstall->click();
    EXPECT_EQ(erased, false);
    EXPECT_TRUE(view.uninstalling());
    EXPECT_EQ(uninstall->text(), "Désinstallation…");
    EXPECT_FALSE(uninstall->isEnabled());
    // Ends the first attempt at the step that removes the extension. The row joins a sentence for
    // that step with the reason "Refusé.".
    pendingUninstall(AppUninstaller::Outcome::stopped(AppUninstaller::Step::deactivateExtension, "Refusé."));
    EXPECT_FALSE(view.uninstalling());
    EXPECT_TRUE(shown(view.row("Désinstallation", "Désinstallation interrompue")));
    EXPECT_EQ(subtitle(view.row("Désinstallation", "Désinstallation interrompue")),
              "Le système n'a pas retiré le service système ; rien d'autre n'a été modifié. Refusé.");

    uninstallAnswer = true;  // erase the data; a new attempt clears the problem row
    uninstall->click();
    EXPECT_EQ(erased, true);
    // Read before the second attempt has an outcome, so it is the start of the attempt that
    // removes the old problem.
    EXPECT_FALSE(view.uninstallProblem());
    pendingUninstall(AppUninstaller::Outcome::finished());
    EXPECT_FALSE(view.uninstallProblem());
}

// A running service with the system service part of the app but not started: the status
// row does not say that everything works, and its dot is not green.
TEST_F(AdvancedSettingsTest, StatusTellsTheWeakestPart) {
    test::TempDir dir;
    UserDefaults defaults{"fr.quorrin.app", dir.path()};
    InMemorySystemExtensionManager manager;
    const std::string bundled = dir / "fr.quorrin.app.endpointsecurity.systemextension";
    // The bundle's folder has to exist on disk for this setup; an empty one is enough here.
    std::filesystem::create_directories(bundled);
    EndpointSecurityExtension ext(manager, defaults, bundled);
    *shell.ping = test::protectingPing(1);
    (*shell.ping)->endpointSecurityLinked = std::nullopt;
    // The ping answers but says nothing about the extension being linked, since that field was
    // emptied just above. The service is therefore running with one part unaccounted for.
    shell.setStatus(DaemonStatus::running);
    auto d = deps();
    // The hook returns the address of a local object. ext is declared before the view and so is
    // destroyed after it.
    d.bundledExtension = [&ext] { return &ext; };
    AdvancedSettingsView view(*shell.state, d);
    ASSERT_NE(view.group("Identification des programmes"), nullptr);
    auto* status = view.row("Service en arrière-plan", "Statut");
    EXPECT_TRUE(subtitle(status).startsWith("Le service en arrière-plan répond, mais l'identification des programmes "
                                            "est désactivée"))
        << subtitle(status).toStdString();
    // Checked first because the next line reads through the pointer.
    ASSERT_NE(status->trailing()->findChild<DSDot*>(), nullptr);
    EXPECT_EQ(status->trailing()->findChild<DSDot*>()->kind(), DSStatusKind::warning);
}

TEST_F(AdvancedSettingsTest, OnboardingCanBeShownAgain) {
    AdvancedSettingsView view(*shell.state, deps());
    // Makes sure the flag starts as true; otherwise the check after the click would prove nothing.
    ASSERT_TRUE(shell.state->hasOnboarded());
    view.button("Assistant de démarrage", "Réafficher l'assistant de démarrage")->click();
    EXPECT_FALSE(shell.state->hasOnboarded());
}

}  // namespace
}  // namespace quorrin

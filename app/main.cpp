// Quorrin: the app's entry point. Runs the Qt application with the app description, which
// opens the main window and the menu-bar item. One instance per user: a second start
// brings the first one's window forward and ends.
#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "app/DesignSystem/DSAppearance.hpp"
#include "app/Entry/QuitSignals.hpp"
#include "app/Entry/ProgramUpdate.hpp"
#include "app/Entry/QuorrinApp.hpp"
#include "app/Entry/SingleInstance.hpp"
#include "app/Features/Activity/ActivityComponents.hpp"
#include "app/Features/Assessment/AssessmentEnvironment.hpp"
#include "app/Features/EventDetail/ActivityDetailViews.hpp"
#include "app/Features/ProtectionQuestion/OwnerPasswordDialog.hpp"
#include "app/Features/ProtectionQuestion/QuestionPanel.hpp"
#include "app/Features/Settings/GeneralSettingsView.hpp"
#include "app/Services/DaemonRegistration.hpp"
#include "app/Services/DesktopSettingsPortal.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Paths.hpp"
#include "platform/core/PlacesMove.hpp"
#include "platform/core/ProcessHardening.hpp"
#include "platform/core/ProgramOptions.hpp"
#include "platform/process/ProgramExec.hpp"
#include "platform/workspace/Workspace.hpp"

#include <string>
#include <vector>

namespace {
constexpr const char* kUsage =
    "Usage : Quorrin [--help | --version]\n"
    "Ouvre la fenêtre de Quorrin et son icône dans la barre des menus (une session graphique est\n"
    "nécessaire) ; s'il est déjà ouvert, met sa fenêtre au premier plan. Les options de Qt\n"
    "(-platform, -style…) sont acceptées.\n"
    "  -h, --help   affiche cette aide\n"
    "  --version    affiche la version\n"
    "Voir Quorrin(1).\n";
}  // namespace

int main(int argc, char** argv) {
    // Asked only for its usage or version: answered before Qt opens a display, in the app's
    // language (its English from the app's translation file).
    const std::string englishUsage = quorrin::Localized::english(kUsage);
    if (auto status = quorrin::ProgramOptions::answer(argc, argv, "Quorrin", QUORRIN_VERSION, {kUsage, englishUsage},
                                                      [] {
                                                          return quorrin::QuorrinApp::interfaceLanguage() == "en"
                                                                     ? std::string_view("en")
                                                                     : std::string_view("fr");
                                                      }))
        return *status;
    // Before anything else: no other process of the user may trace the app, read its memory
    // or take its descriptors. An app open to them could answer questions for a tool: it
    // does not run.
    const bool hardened = quorrin::ProcessHardening::refuseDebuggers().empty();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorrin"));
    QApplication::setOrganizationDomain(QStringLiteral("quorrin.fr"));
    QApplication::setDesktopFileName(QStringLiteral("fr.quorrin.app"));

    quorrin::SingleInstance instance;
    if (!instance.claim()) return 0;
    // The user's files from the places used before, before any of them is opened.
    const auto moved = quorrin::PlacesMove::run();
    quorrin::LogSink::openDefault("Quorrin");
    quorrin::PlacesMove::log(moved, quorrin::Logger("fr.quorrin.app", "lifecycle"));
    if (!hardened && !quorrin::ProcessHardening::startHardened(quorrin::Logger("fr.quorrin.app", "lifecycle"))) return 1;
    // A folder of the user's reached through a link the rule refuses: said to the user, and
    // the app does not run on fresh defaults written elsewhere.
    if (const auto refused = quorrin::Paths::refusals(); !refused.empty()) {
        const std::string details = quorrin::Paths::refusalText(refused);
        quorrin::Logger("fr.quorrin.app", "lifecycle").fault("[places] {}", {quorrin::pub(details)});
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorrin"),
                        QString::fromStdString(quorrin::Localized::string(
                            "Quorrin ne démarre pas : un dossier de ses réglages passe par un lien qu'il refuse. "
                            "Un lien à vous, vers un dossier à vous que personne d'autre ne peut modifier, est "
                            "suivi ; corrigez le lien puis relancez Quorrin.")));
        box.setDetailedText(QString::fromStdString(details));
        box.exec();
        return 1;
    }
    // Addresses something here can open go to the desktop (xdg-open's handlers); the others
    // are only logged.
    quorrin::Workspace::setOpener([](const std::string& url) {
        static const quorrin::Logger logger("fr.quorrin.app", "workspace");
        if (quorrin::Workspace::canOpen(url) && QDesktopServices::openUrl(QUrl(QString::fromStdString(url)))) return;
        logger.notice("[workspace] rien n'ouvre : {}", {quorrin::pub(url)});
    });

    // Before any screen: the interface language, the daemon's agent, the owner's password
    // dialog and the desktop's appearance preferences.
    quorrin::QuorrinApp::applyInterfaceLanguage(quorrin::QuorrinApp::interfaceLanguage());
    quorrin::DaemonRegistration::installLiveAgent();
    quorrin::OwnerPasswordDialog::installLive();
    quorrin::DesktopSettingsPortal portal(QDBusConnection::sessionBus());
    auto applyPreferences = [](const quorrin::DesktopPreferences& prefs) {
        auto& environment = quorrin::DSEnvironment::shared();
        environment.setSystemPreferences(prefs.prefersDark, prefs.increasedContrast);
        environment.setReduceMotion(prefs.reduceMotion);
    };
    portal.changed = applyPreferences;
    portal.read([applyPreferences](std::optional<quorrin::DesktopPreferences> prefs) {
        if (prefs) applyPreferences(*prefs);
    });

    quorrin::QuorrinApp app(quorrin::QuorrinApp::Environment::live());
    instance.onShowRequest = [&app] { app.showMainWindow(); };
    // The activity screen's detail panes, the assessment panel's coordinator, the settings'
    // updater and the Protection question panel.
    quorrin::ActivityComponents::setShared(quorrin::activityDetailViews());
    quorrin::AssessmentEnvironment::setCoordinator(&app.coordinator());
    quorrin::GeneralSettingsDependencies::sharedUpdater() = &app.updater();
    quorrin::QuestionPanel::install();
    quorrin::QuitSignals::install();
    app.launch();
    // A new program at the app's path (an upgrade) takes over: at once with no window open,
    // when the user asks otherwise.
    quorrin::ProgramUpdate update(quorrin::ProgramUpdate::Environment::live(), quorrin::ProgramReplacement::running());
    update.start();
    const int status = QApplication::exec();
    if (!update.restartRequested()) return status;
    quorrin::LogSink::closeFile();
    const std::string problem =
        quorrin::ProgramExec::replaceWith(update.path(), std::vector<std::string>(argv, argv + argc));
    quorrin::LogSink::openDefault("Quorrin");
    quorrin::Logger("fr.quorrin.app", "lifecycle").error("Le nouveau programme de l'app ne démarre pas : {}",
                                                         {quorrin::pub(problem)});
    return 1;
}

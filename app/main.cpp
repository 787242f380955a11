// Quorrin: the app's entry point. Runs the Qt application with the app description, which
// opens the main window and the menu-bar item.
#include <QApplication>

#include "app/Entry/QuorrinApp.hpp"
#include "app/Features/Activity/ActivityComponents.hpp"
#include "app/Features/Assessment/AssessmentEnvironment.hpp"
#include "app/Features/EventDetail/ActivityDetailViews.hpp"
#include "app/Features/ProtectionQuestion/QuestionPanel.hpp"
#include "app/Features/Settings/GeneralSettingsView.hpp"
#include "platform/core/Log.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorrin"));
    QApplication::setOrganizationDomain(QStringLiteral("quorrin.fr"));
    quorrin::LogSink::openDefault("Quorrin");

    quorrin::QuorrinApp app(quorrin::QuorrinApp::Environment::live());
    // The activity screen's detail panes, the assessment panel's coordinator, the settings'
    // updater and the Protection question panel.
    quorrin::ActivityComponents::setShared(quorrin::activityDetailViews());
    quorrin::AssessmentEnvironment::setCoordinator(&app.coordinator());
    quorrin::GeneralSettingsDependencies::sharedUpdater() = &app.updater();
    quorrin::QuestionPanel::install();
    app.launch();
    return QApplication::exec();
}

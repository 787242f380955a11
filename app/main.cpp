// Quorrin: the app's entry point. Runs the Qt application with the app description, which
// opens the main window and the menu-bar item.
#include <QApplication>

#include "app/Entry/QuorrinApp.hpp"
#include "platform/core/Log.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorrin"));
    QApplication::setOrganizationDomain(QStringLiteral("quorrin.fr"));
    quorrin::LogSink::openDefault("Quorrin");

    quorrin::QuorrinApp app(quorrin::QuorrinApp::Environment::live());
    app.launch();
    return QApplication::exec();
}

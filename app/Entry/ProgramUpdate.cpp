#include "app/Entry/ProgramUpdate.hpp"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "app/Base/Localized.hpp"
#include "app/DesignSystem/DSMessageBox.hpp"
#include "platform/core/Log.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace quorrin {

namespace {
QString text(const char* key) { return QString::fromStdString(Localized::string(key)); }
}  // namespace

ProgramUpdate::Environment ProgramUpdate::Environment::live() {
    Environment env;
    env.path = ProcessInfo::live()->executablePath(::getpid()).value_or("");
    env.look = [](const std::string& path) { return FileFingerprint::of(path); };
    env.windowOpen = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) return true;
        return false;
    };
    env.offer = [](std::function<void()> restart) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorrin"),
                                    text("Quorrin a été mis à jour."));
        box->setInformativeText(text("Cette fenêtre est encore celle de la version précédente, à laquelle le "
                                     "service ne répond plus. Redémarrez Quorrin pour continuer."));
        auto* now = box->addButton(text("Redémarrer"), QMessageBox::AcceptRole);
        box->addButton(text("Plus tard"), QMessageBox::RejectRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QMessageBox::buttonClicked, box, [now, restart](QAbstractButton* clicked) {
            if (clicked == now) restart();
        });
        dsRoomyMessageBox(*box);
        box->open();
    };
    env.quit = [] { QCoreApplication::quit(); };
    return env;
}

ProgramUpdate::ProgramUpdate(Environment environment, std::optional<FileFingerprint> running, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), check_(running) {}

void ProgramUpdate::start() {
    if (environment_.path.empty() || timer_) return;
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { check(); });
    timer_->start(checkIntervalMs);
}

void ProgramUpdate::check() {
    if (restart_ || environment_.path.empty()) return;
    if (!replaced_) replaced_ = check_.look(environment_.look(environment_.path));
    if (!replaced_) return;
    if (!environment_.windowOpen()) {
        restart();
        return;
    }
    if (offered_) return;
    offered_ = true;
    static const Logger logger("fr.quorrin.app", "lifecycle");
    logger.notice("Le programme de l'app a été remplacé sur le disque : redémarrage proposé.");
    environment_.offer([this] { restart(); });
}

void ProgramUpdate::restart() {
    if (restart_) return;
    restart_ = true;
    static const Logger logger("fr.quorrin.app", "lifecycle");
    logger.notice("Le programme de l'app a été remplacé sur le disque : le nouveau prend la suite.");
    environment_.quit();
}

}  // namespace quorrin

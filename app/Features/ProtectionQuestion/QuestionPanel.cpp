#include "app/Features/ProtectionQuestion/QuestionPanel.hpp"

#include <QTimer>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QWindow>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "app/Base/Localized.hpp"
#include "app/DesignSystem/DSMessageBox.hpp"

namespace quorrin {

namespace {

QString localizedText(const char* key) { return QString::fromStdString(Localized::string(key)); }

class PanelHost final : public ProtectionQuestionPanelHost {
public:
    explicit PanelHost(ProtectionAsker& asker) : panel_(new QuestionPanel(asker)) {}
    ~PanelHost() override { delete panel_.data(); }
    void show() override {
        if (panel_) panel_->present();
    }
    void hide() override {
        // A note on why an owner check ended stays until it is read ("Fermer").
        if (panel_ && !panel_->view()->showsNote()) panel_->hide();
    }

private:
    QPointer<QuestionPanel> panel_;
};

}  // namespace

QuestionPanel::QuestionPanel(ProtectionAsker& asker, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), asker_(asker) {
    setWindowTitle(QString::fromStdString(Localized::string("Demande d'accès")));
    // No see-through margin for a shadow: without a compositing manager it is drawn black.
    // The card's rounded corners are cut by a window mask, which holds with or without one.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // follows the view's preferred size
    view_ = new ProtectionQuestionView(asker, this);
    layout->addWidget(view_);
    resize(440, 300);
    // The end of a question is told where the user looks, kept (with "Fermer") when it was
    // the last.
    connect(&asker, &ProtectionAsker::questionEnded, this, [this](const QString& note) {
        view_->showNote(note);
        if (!isVisible()) present();
    });
    // The app's Quit, from the panel as from the main window: with the focus here, the main
    // window's command does not see the keys.
    auto* quit = new QAction(this);
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, this, [] { QuestionPanel::quitAsked(); });
    addAction(quit);
}

void QuestionPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Its window sees every press before the buttons do.
    if (QWindow* window = windowHandle(); window && !watchesPresses_) {
        window->installEventFilter(this);
        watchesPresses_ = true;
    }
}

bool QuestionPanel::eventFilter(QObject* watched, QEvent* event) {
    // Shown without taking the focus; once clicked anywhere it takes it, so that Return and
    // the window manager's close keys reach it rather than the main window.
    if (event->type() == QEvent::MouseButtonPress && watched == windowHandle() && !isActiveWindow())
        windowHandle()->requestActivate();
    return QWidget::eventFilter(watched, event);
}

QuestionPanel* QuestionPanel::made() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<QuestionPanel*>(w)) return panel;
    return nullptr;
}

QuestionPanel* QuestionPanel::shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<QuestionPanel*>(w); panel && panel->isVisible()) return panel;
    return nullptr;
}

void QuestionPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 14, 14);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void QuestionPanel::present() {
    // The card's content sets its width once its layout is in force (its own and the
    // panel's, which showing would otherwise activate only after the panel was placed):
    // settled first, the panel is centred at the size it keeps.
    view_->layout()->activate();
    layout()->activate();
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    QApplication::alert(this, 0);
}

void QuestionPanel::closeEvent(QCloseEvent* event) {
    // Closed by the user (the window manager's close, Alt+F4): a refusal of what it asks.
    // Closed by the app's quitting (Qt closes every window first), it is not the user's
    // refusal: the app's end refuses what is still open, as Quorrin closed. The close is accepted (the panel is only hidden and kept): a panel
    // that turned it down would turn down the app's Quit too.
    if (!appQuitting()) asker_.refuseAll();
    event->accept();
}

namespace {

// Set from the app's Quit event (which Qt handles by closing every window) until the event
// loop turns again: the windows' closes meanwhile are the app's, not the user's.
bool quitting = false;

class QuitWatch final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !quitting) {
            quitting = true;
            QTimer::singleShot(0, this, [] { quitting = false; });
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

bool QuestionPanel::appQuitting() { return quitting; }

void QuestionPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void QuestionPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
}

std::unique_ptr<ProtectionQuestionPanelHost> QuestionPanel::host(ProtectionAsker& asker) {
    return std::make_unique<PanelHost>(asker);
}

void QuestionPanel::install() {
    ProtectionAsker::setPanelFactory(&QuestionPanel::host);
    refuseOnQuit(ProtectionAsker::shared());
}

bool QuestionPanel::mayQuit(ProtectionAsker& asker, const std::function<bool(std::size_t)>& confirm) {
    const std::size_t waiting = asker.questions().size();
    if (waiting == 0) return true;
    bool quit = false;
    if (confirm) {
        quit = confirm(waiting);
    } else {
        QMessageBox box(QMessageBox::Warning, localizedText("Une demande d'accès attend votre réponse"),
                        localizedText("Une demande d'accès attend votre réponse"), QMessageBox::NoButton, shown());
        box.setInformativeText(QString::fromStdString(Localized::format(
            "Quitter Quorrin refuse les %lld demande(s) en attente : l'outil IA n'aura pas accès au fichier. "
            "Répondez d'abord pour l'autoriser.",
            {std::to_string(waiting)})));
        auto* leave = box.addButton(localizedText("Quitter et refuser"), QMessageBox::DestructiveRole);
        auto* answer = box.addButton(localizedText("Répondre d'abord"), QMessageBox::RejectRole);
        box.setDefaultButton(answer);
        box.setEscapeButton(answer);
        dsRoomyMessageBox(box);
        box.exec();
        quit = box.clickedButton() == leave;
    }
    // Not quitting: the questions where the user can answer them.
    if (!quit)
        if (QuestionPanel* panel = made()) panel->present();
    return quit;
}

void QuestionPanel::quitAsked() {
    if (mayQuit(ProtectionAsker::shared())) QCoreApplication::quit();
}

QMetaObject::Connection QuestionPanel::refuseOnQuit(ProtectionAsker& asker) {
    // The app going away refuses its open questions at once: no tool waits out the deadline.
    // Its windows' closes on the way are told apart from the user's.
    static QuitWatch* watch = [] {
        auto* w = new QuitWatch(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(w);
        return w;
    }();
    (void)watch;
    return QObject::connect(qApp, &QCoreApplication::aboutToQuit, &asker,
                            [&asker] { asker.refuseOpenQuestionsBeforeQuit(); });
}

}  // namespace quorrin

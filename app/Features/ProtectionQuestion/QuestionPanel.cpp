#include "app/Features/ProtectionQuestion/QuestionPanel.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

class PanelHost final : public ProtectionQuestionPanelHost {
public:
    explicit PanelHost(ProtectionAsker& asker) : panel_(new QuestionPanel(asker)) {}
    ~PanelHost() override { delete panel_.data(); }
    void show() override {
        if (panel_) panel_->present();
    }
    void hide() override {
        if (panel_) panel_->hide();
    }

private:
    QPointer<QuestionPanel> panel_;
};

}  // namespace

QuestionPanel::QuestionPanel(ProtectionAsker& asker, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), asker_(asker) {
    setWindowTitle(QString::fromStdString(Localized::string("Demande d'accès")));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);  // room for the shadow
    layout->setSizeConstraint(QLayout::SetFixedSize);  // follows the view's preferred size
    view_ = new ProtectionQuestionView(asker, this);
    auto* shadow = new QGraphicsDropShadowEffect(view_);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 70));
    view_->setGraphicsEffect(shadow);
    layout->addWidget(view_);
    resize(440 + 24, 300 + 24);
}

void QuestionPanel::present() {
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
    // The asker hides the panel once its list is empty.
    event->ignore();
    asker_.refuseAll();
}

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

QMetaObject::Connection QuestionPanel::refuseOnQuit(ProtectionAsker& asker) {
    // The app going away refuses its open questions at once: no tool waits out the deadline.
    return QObject::connect(qApp, &QCoreApplication::aboutToQuit, &asker,
                            [&asker] { asker.refuseOpenQuestionsBeforeQuit(); });
}

}  // namespace quorrin

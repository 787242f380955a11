#include "app/Features/ProtectionQuestion/OwnerPasswordDialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <thread>

#include "app/DesignSystem/DSMessageBox.hpp"
#include "app/Base/Localized.hpp"
#include "app/Features/ProtectionQuestion/QuestionPanel.hpp"
#include "app/Services/MainQueue.hpp"

namespace quorrin {

namespace {
QString text(const std::string& key) { return QString::fromStdString(Localized::string(key)); }
}  // namespace

OwnerPasswordDialog::OwnerPasswordDialog(const PasswordOwnerAuthenticator::Prompt& prompt,
                                         std::function<void(std::optional<std::string>)> answer, QWidget* parent)
    : QDialog(parent), password_(new QLineEdit(this)), answer_(std::move(answer)) {
    setObjectName(QStringLiteral("ownerPasswordDialog"));
    setWindowTitle(text("Authentification requise"));
    auto* layout = new QVBoxLayout(this);
    // The reason is written to follow "Quorrin wants to"; standing alone it opens a sentence.
    QString sentence = QString::fromStdString(prompt.reason);
    if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
    auto* reason = new QLabel(sentence, this);
    reason->setObjectName(QStringLiteral("reason"));
    reason->setWordWrap(true);
    layout->addWidget(reason);
    layout->addWidget(new QLabel(text("Saisissez le mot de passe de votre session pour continuer."), this));
    password_->setEchoMode(QLineEdit::Password);
    password_->setObjectName(QStringLiteral("password"));
    layout->addWidget(password_);
    if (prompt.problem) {
        auto* problem = new QLabel(text(*prompt.problem), this);
        problem->setObjectName(QStringLiteral("problem"));
        problem->setStyleSheet(QStringLiteral("color: #c0392b;"));
        layout->addWidget(problem);
    }
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(text("Annuler"), QDialogButtonBox::RejectRole);
    QPushButton* allow = buttons->addButton(text("Autoriser"), QDialogButtonBox::AcceptRole);
    allow->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setAttribute(Qt::WA_DeleteOnClose);
    // A dialog's frame: a title and a close button, nothing to minimise or maximise; above
    // the question panel, which stays on top of every other window. Its size is its
    // content's, so that no window manager's default size cuts its last row.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void OwnerPasswordDialog::dismiss() {
    answer_ = nullptr;
    password_->clear();
    close();
}

void OwnerPasswordDialog::done(int result) {
    if (answer_) {
        auto answer = std::move(answer_);
        answer_ = nullptr;
        std::optional<std::string> password;
        if (result == QDialog::Accepted) password = password_->text().toStdString();
        password_->clear();
        answer(std::move(password));
    }
    QDialog::done(result);
    // The focus goes back to the panel it stood above: the window manager would give it to
    // another of the app's windows (it passes over a panel), where the next keys (Return,
    // the window manager's close) would act on the wrong window.
    if (QWidget* above = parentWidget(); above && above->isVisible()) above->activateWindow();
}

void OwnerPasswordDialog::installLive() {
    static PasswordOwnerAuthenticator authenticator(
        [](const PasswordOwnerAuthenticator::Prompt& prompt, std::function<void(std::optional<std::string>)> answer) {
            // On the question's own card, where its countdown stays in view.
            if (QuestionPanel* panel = QuestionPanel::shown())
                return panel->view()->askOwnerPassword(prompt, std::move(answer));
            // Not modal: the question it answers stays usable beside it. It stands above the
            // panel, which floats above every other window.
            QPointer<OwnerPasswordDialog> dialog = new OwnerPasswordDialog(prompt, std::move(answer), QuestionPanel::shown());
            dialog->setWindowModality(Qt::NonModal);
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
            return std::function<void()>([dialog] {
                if (dialog) dialog->dismiss();
            });
        },
        PasswordOwnerAuthenticator::pamCheck(), [](std::function<void()> work) { MainQueue::async(std::move(work)); },
        [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
        [](const std::string& why) {
            // Told on the panel, kept there (with "Fermer") when its question was the last.
            if (QuestionPanel* panel = QuestionPanel::made()) {
                panel->view()->showNote(QString::fromStdString(why));
                if (!panel->isVisible()) panel->present();
                return;
            }
            showWithdrawal(why);
        });
    OwnerAuthenticator::installLive(&authenticator);
}

QMessageBox* OwnerPasswordDialog::showWithdrawal(const std::string& why) {
    auto* box = new QMessageBox(QMessageBox::Information, text("Authentification requise"),
                                QString::fromStdString(why), QMessageBox::Ok);
    box->setObjectName(QStringLiteral("ownerCheckWithdrawn"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    dsRoomyMessageBox(*box);
    box->show();
    return box;
}

}  // namespace quorrin

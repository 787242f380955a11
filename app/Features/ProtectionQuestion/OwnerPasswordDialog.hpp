#pragma once
// The owner's password dialog: the reason, a hidden password field, the previous attempt's
// failure, "Annuler" and "Autoriser". It blocks no other window, closes when the request it
// answers is withdrawn, and gives the focus back to the window it stood above. Installs the
// PAM-backed owner authenticator that asks through it.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "platform/ownerauth/OwnerAuthentication.hpp"

class QLabel;
class QMessageBox;
class QLineEdit;

namespace quorrin {

class OwnerPasswordDialog : public QDialog {
    Q_OBJECT
public:
    // `answer` runs once: the password typed, or nothing when the dialog was cancelled.
    OwnerPasswordDialog(const PasswordOwnerAuthenticator::Prompt& prompt,
                        std::function<void(std::optional<std::string>)> answer, QWidget* parent = nullptr);

    QLineEdit* passwordField() const { return password_; }
    // Closes the dialog without answering: its request ended without it.
    void dismiss();
    // Tells the user why a request ended while they were being asked (not modal).
    static QMessageBox* showWithdrawal(const std::string& why);

    // The live owner authenticator: this dialog, PAM for the current user, the check on a
    // worker thread.
    static void installLive();

protected:
    void done(int result) override;

private:
    QLineEdit* password_;
    std::function<void(std::optional<std::string>)> answer_;
};

}  // namespace quorrin

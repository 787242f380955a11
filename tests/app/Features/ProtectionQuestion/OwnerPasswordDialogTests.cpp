#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QCoreApplication>

#include "app/Features/ProtectionQuestion/OwnerPasswordDialog.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"

namespace quorrin {
namespace {

TEST(OwnerPasswordDialogTest, AcceptGivesThePasswordAndCancelGivesNothingOnce) {
    test::dsApp();
    std::vector<std::optional<std::string>> answers;
    auto* dialog = new OwnerPasswordDialog({"Autoriser « claude » pour toujours", "Mot de passe incorrect. Réessayez.", 2},
                                           [&](std::optional<std::string> p) { answers.push_back(p); });
    EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
    ASSERT_NE(dialog->findChild<QLabel*>(QStringLiteral("problem")), nullptr);
    dialog->passwordField()->setText(QStringLiteral("s3cret"));
    dialog->accept();
    dialog->reject();  // a second close answers nothing more
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::string("s3cret")}));

    auto* cancelled = new OwnerPasswordDialog({"r", std::nullopt, 1}, [&](std::optional<std::string> p) { answers.push_back(p); });
    EXPECT_EQ(cancelled->findChild<QLabel*>(QStringLiteral("problem")), nullptr);
    cancelled->passwordField()->setText(QStringLiteral("typed"));
    cancelled->reject();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::nullopt);

    QPointer<OwnerPasswordDialog> first(dialog), second(cancelled);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete first.data();
    delete second.data();
}

}  // namespace
}  // namespace quorrin

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QApplication>
#include <QCoreApplication>

#include "app/Features/ProtectionQuestion/OwnerPasswordDialog.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

TEST(OwnerPasswordDialogTest, AcceptGivesThePasswordAndCancelGivesNothingOnce) {
    test::dsApp();
    std::vector<std::optional<std::string>> answers;
    auto* dialog = new OwnerPasswordDialog({"Autoriser « claude » pour toujours", "Mot de passe incorrect. Réessayez.", 2},
                                           [&](std::optional<std::string> p) { answers.push_back(p); });
    EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
    // A dialog's frame: a title and a close button, nothing to minimise or maximise, above
    // the panel, at its content's size.
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    dialog->show();
    EXPECT_EQ(dialog->size(), dialog->sizeHint());
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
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

// Closed in any way, the dialog gives the focus back to the window it stood above (the
// question panel), so that the next keys reach that window and not another of the app's.
TEST(OwnerPasswordDialogTest, ClosingGivesTheFocusBackToTheWindowItStoodAbove) {
    test::dsApp();
    QWidget other, panel;
    other.show();
    panel.show();
    const std::pair<const char*, std::function<void(OwnerPasswordDialog&)>> ways[] = {
        {"Annuler", [](OwnerPasswordDialog& d) { d.reject(); }},
        {"Autoriser", [](OwnerPasswordDialog& d) { d.accept(); }},
        {"withdrawn", [](OwnerPasswordDialog& d) { d.dismiss(); }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        QPointer<OwnerPasswordDialog> dialog = new OwnerPasswordDialog({"r", std::nullopt, 1}, [](auto) {}, &panel);
        dialog->show();
        dialog->activateWindow();
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return QApplication::activeWindow() == dialog;
        }, std::chrono::seconds(2), std::chrono::milliseconds(5)));
        other.activateWindow();  // where a window manager's own choice may put it
        close(*dialog);
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return QApplication::activeWindow() == &panel;
        }, std::chrono::seconds(2), std::chrono::milliseconds(5)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete dialog.data();
    }
}

}  // namespace
}  // namespace quorrin

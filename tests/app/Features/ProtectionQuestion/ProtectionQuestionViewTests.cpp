#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include "app/Features/ProtectionQuestion/ProtectionQuestionView.hpp"
#include "app/Features/ProtectionQuestion/QuestionPanel.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using Countdown = ProtectionQuestionCountdown;

TEST(ProtectionQuestionCountdownTest, UrgencyDigitsAndBar) {
    struct Row {
        double remaining;
        long long seconds;
        bool urgent;
        double bar;
    };
    for (const Row& r : std::vector<Row>{{20, 20, false, 1.0},
                                         {15, 15, false, 1.0},
                                         {7.5, 8, false, 0.5},
                                         {4.0, 4, false, 4.0 / 15},
                                         {3.2, 4, true, 3.2 / 15},
                                         {-2, 0, true, 0.0}}) {
        const auto c = Countdown::at(1000 + r.remaining, 1000);
        EXPECT_EQ(c.seconds, r.seconds) << r.remaining;
        EXPECT_EQ(c.urgent, r.urgent) << r.remaining;
        EXPECT_NEAR(c.barFraction, r.bar, 1e-9) << r.remaining;
    }
    EXPECT_EQ(Countdown::at(1020, 1000).text(), QStringLiteral("Refusé dans 20 s sans réponse"));

    // Kept open while the owner's password is typed: paused, until its bound is near.
    EXPECT_TRUE(Countdown::at(1020, 1000, true).paused);
    EXPECT_EQ(Countdown::at(1020, 1000, true).text(), QStringLiteral("En pause pendant la saisie du mot de passe"));
    EXPECT_FALSE(Countdown::at(1015, 1000, true).paused);
    EXPECT_EQ(Countdown::at(1010, 1000, true).text(), QStringLiteral("Refusé dans 10 s sans réponse"));
}

class ProtectionQuestionViewTest : public test::DSTest {
protected:
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path()};
    ManualScheduler scheduler;
    InMemoryOwnerAuthenticator authenticator;
    std::vector<std::pair<std::int64_t, ESAnswer>> sent;
    // What the system service answers when a question is held open (nothing: not kept).
    std::optional<double> heldUntil;

    ESQuestion question(std::int64_t id, std::string tool = "com.anthropic.claude-code") {
        ESQuestion q;
        q.id = id;
        q.tool = std::move(tool);
        q.zone = dir / ".ssh";
        q.path = dir / ".ssh/config";
        q.program = "/usr/local/lib/node_modules/claude/cli.js";
        q.closesAt = DSEnvironment::shared().now() + 20;
        return q;
    }
    std::unique_ptr<ProtectionAsker> asker(std::vector<ESQuestion> questions) {
        ProtectionAsker::Environment e{ProtectionSettingsFile(dir / "protection.json", [](auto&, auto&) {}),
                                       [](auto) {},
                                       [this](std::int64_t id, ESAnswer a, auto reply) {
                                           sent.push_back({id, a});
                                           reply(false);
                                       },
                                       &authenticator,
                                       &scheduler,
                                       scheduler.clock(),
                                       {},
                                       {}, {}};
        e.holdQuestion = [this](std::int64_t, auto reply) { reply(heldUntil); };
        return std::make_unique<ProtectionAsker>(e, std::move(questions));
    }
    static QString text(QWidget& view, const char* name) {
        auto* label = view.findChild<QLabel*>(QLatin1String(name));
        return label && label->isVisibleTo(&view) ? label->text() : QString();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

// The user's Quit with questions waiting says that quitting refuses them, and the user may
// answer first: nothing is refused then. With none waiting, nothing is asked.
TEST_F(ProtectionQuestionViewTest, QuittingWithAQuestionWaitingIsConfirmedFirst) {
    std::vector<std::size_t> asked;
    auto none = asker({});
    EXPECT_TRUE(QuestionPanel::mayQuit(*none, [&](std::size_t n) { return asked.push_back(n), true; }));
    EXPECT_TRUE(asked.empty());

    auto waiting = asker({question(1), question(2)});
    EXPECT_FALSE(QuestionPanel::mayQuit(*waiting, [&](std::size_t n) { return asked.push_back(n), false; }));
    EXPECT_EQ(asked, std::vector<std::size_t>{2});
    EXPECT_EQ(waiting->questions().size(), 2u) << "answering first refuses nothing";
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(QuestionPanel::mayQuit(*waiting, [&](std::size_t n) { return asked.push_back(n), true; }));
}

TEST_F(ProtectionQuestionViewTest, NothingToShowDrawsNothing) {
    auto a = asker({});
    ProtectionQuestionView view(*a);
    EXPECT_EQ(view.shownQuestion(), std::nullopt);
    view.resize(440, 100);
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // the card alone, no window background
    EXPECT_EQ(image.pixelColor(220, 10).alpha(), 0);
    EXPECT_EQ(image.pixelColor(220, 50).alpha(), 0);

    // With a question the card is drawn.
    auto b = asker({question(1)});
    ProtectionQuestionView shown(*b);
    shown.resize(shown.sizeHint());
    QImage card(shown.size(), QImage::Format_ARGB32);
    card.fill(Qt::transparent);
    shown.render(&card, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(card.pixelColor(220, card.height() / 2).alpha(), 255);
}

// While the owner's password is typed the countdown is paused, where the system service
// keeps the question open; otherwise it runs on.
TEST_F(ProtectionQuestionViewTest, TheCountdownPausesWhileTheOwnersPasswordIsTyped) {
    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept open" : "not kept");
        heldUntil = kept ? std::optional<double>(DSEnvironment::shared().now() + 30) : std::nullopt;
        auto a = asker({question(7)});
        ProtectionQuestionView view(*a);
        view.show();
        a->answer(ESAnswer::always, 7);
        ASSERT_EQ(authenticator.pending.size(), 1u);
        EXPECT_EQ(view.countdown()->paused, kept);
        EXPECT_EQ(view.countdown()->text(), kept ? QStringLiteral("En pause pendant la saisie du mot de passe")
                                                 : QStringLiteral("Refusé dans 20 s sans réponse"));
        authenticator.answer(false);  // the check ends: the countdown runs again
        EXPECT_FALSE(view.countdown()->paused);
    }
}

TEST_F(ProtectionQuestionViewTest, ShowsTheFirstQuestionWithItsTexts) {
    auto a = asker({question(7), question(8, "org.example.unknown")});
    ProtectionQuestionView view(*a);
    view.show();
    EXPECT_EQ(view.shownQuestion(), 7);
    EXPECT_EQ(text(view, "heading"), QStringLiteral("Claude Code veut accéder à une zone protégée"));
    EXPECT_EQ(text(view, "program"), QStringLiteral("Programme : cli.js · zone ~/.ssh"));
    // A program the system service could not name (a removal's, ended before it was read):
    // said unknown, no empty name.
    ESQuestion unnamed = question(9);
    unnamed.program.clear();
    EXPECT_EQ(ProtectionQuestionTexts::programLine(unnamed), QStringLiteral("Programme inconnu · zone ~/.ssh"));
    // A removal or a rename already done is told in the past tense.
    struct Heading {
        std::vector<ESOperation> operations;
        const char* text;
    };
    for (const Heading& h : std::vector<Heading>{
             {{ESOperation::remove}, "Claude Code a supprimé un fichier d'une zone protégée"},
             {{ESOperation::remove, ESOperation::remove}, "Claude Code a supprimé des fichiers d'une zone protégée"},
             {{ESOperation::rename}, "Claude Code a renommé un fichier d'une zone protégée"},
             {{ESOperation::remove, ESOperation::rename}, "Claude Code a supprimé et renommé des fichiers d'une zone protégée"},
             {{ESOperation::remove, ESOperation::read}, "Claude Code veut accéder à une zone protégée"},
         }) {
        ESQuestion q = question(10);
        for (std::size_t i = 0; i < h.operations.size(); ++i)
            q.items.push_back({dir / (".ssh/f" + std::to_string(i)), h.operations[i]});
        EXPECT_EQ(ProtectionQuestionTexts::heading(q), QString::fromUtf8(h.text));
    }
    EXPECT_EQ(text(view, "path").remove(QChar(0x200B)), QStringLiteral("~/.ssh/config"));
    // The other question's own clock shows: it does not run out unseen behind the card.
    EXPECT_EQ(text(view, "count"), QStringLiteral("1 autre(s) demande(s) en attente · refusée(s) dans 20 s sans réponse"));
    EXPECT_EQ(text(view, "warning"), QString());
    EXPECT_EQ(view.countdown()->seconds, 20);
    auto* always = view.findChild<QPushButton*>(QStringLiteral("answer.always"));
    ASSERT_NE(always, nullptr);
    EXPECT_EQ(always->toolTip(), QStringLiteral("Toujours autoriser cet outil dans cette zone (mot de passe de la session)"));

    // The first answered: the next one takes its place, without the count line.
    view.findChild<QPushButton*>(QStringLiteral("answer.once"))->click();
    settle();
    EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, ESAnswer>>{{7, ESAnswer::once}}));
    EXPECT_EQ(view.shownQuestion(), 8);
    EXPECT_EQ(text(view, "heading"), QStringLiteral("org.example.unknown veut accéder à une zone protégée"));
    EXPECT_EQ(text(view, "count"), QString());
}

// What a removal or a rename already did, and what the lasting answers let through: the
// tool, the whole zone, within the scope the shown operations give (the one table the asker
// writes the exception with), and until when.
TEST_F(ProtectionQuestionViewTest, SaysWhatIsDoneAndWhatALastingAnswerCovers) {
    using Op = ESOperation;
    struct Case {
        std::vector<Op> operations;
        const char* done;  // the start of the done line, or nothing
        ESGrantScope scope;
        const char* ending;  // the end of the lasting answers' line
    };
    const char* reads = "en lecture seulement.";
    const char* writes = "en lecture et en écriture, sans suppression ni renommage.";
    const char* everything = "en lecture, écriture, suppression et renommage.";
    const Case cases[] = {
        {{Op::read}, nullptr, ESGrantScope::read, reads},
        {{Op::read, Op::read}, nullptr, ESGrantScope::read, reads},
        {{Op::read, Op::write}, nullptr, ESGrantScope::write, writes},
        {{Op::remove}, "La suppression a déjà eu lieu", ESGrantScope::all, everything},
        {{Op::read, Op::rename}, "Le renommage a déjà eu lieu", ESGrantScope::all, everything},
        {{Op::write, Op::remove, Op::rename}, "La suppression et le renommage ont déjà eu lieu", ESGrantScope::all,
         everything},
    };
    for (const Case& c : cases) {
        ESQuestion q = question(1);
        for (std::size_t i = 0; i < c.operations.size(); ++i)
            q.items.push_back({dir / (".ssh/f" + std::to_string(i)), c.operations[i]});
        EXPECT_EQ(q.lastingScope(), c.scope);
        const auto done = ProtectionQuestionTexts::doneLine(q);
        EXPECT_EQ(done.has_value(), c.done != nullptr);
        if (done && c.done) {
            EXPECT_TRUE(done->startsWith(QString::fromUtf8(c.done))) << done->toStdString();
        }
        const QString scope = ProtectionQuestionTexts::lastingScope(q, 0);
        EXPECT_TRUE(scope.contains(QStringLiteral("autorisent Claude Code dans toute la zone ~/.ssh, "))) << scope.toStdString();
        EXPECT_TRUE(scope.endsWith(QString::fromUtf8(c.ending))) << scope.toStdString();
    }
    // The hour ends an hour after the answer, in local time.
    const QString end = QLocale().toString(QDateTime::fromSecsSinceEpoch(1000 + 3600).time(), QLocale::ShortFormat);
    EXPECT_TRUE(ProtectionQuestionTexts::lastingScope(question(1), 1000).contains(QStringLiteral("(jusqu'à %1)").arg(end)));
    EXPECT_EQ(ProtectionQuestionTexts::itemOperationName(Op::remove), QStringLiteral("Supprimé"));
    EXPECT_EQ(ProtectionQuestionTexts::itemOperationName(Op::read), QStringLiteral("Lecture"));

    // On the card: the removal's row says it is done, the line says what a refusal does.
    ESQuestion removal = question(3);
    removal.items = {{dir / ".ssh/old", Op::remove}};
    auto a = asker({removal});
    ProtectionQuestionView view(*a);
    view.show();
    EXPECT_EQ(text(view, "operation"), QStringLiteral("Supprimé"));
    EXPECT_TRUE(text(view, "doneLine").endsWith(QStringLiteral("« Refuser » remet le fichier en place.")));
    EXPECT_TRUE(text(view, "lastingScope").endsWith(QStringLiteral("suppression et renommage.")));
}

// The password prompt takes the answers' place: the line about what those answers let
// through goes with them, and the prompt has one title, what the password allows.
TEST_F(ProtectionQuestionViewTest, ThePasswordPromptHasOneTitleAndNoLineAboutTheAnswers) {
    auto a = asker({question(3)});
    ProtectionQuestionView view(*a);
    view.show();
    EXPECT_FALSE(text(view, "lastingScope").isEmpty());
    const auto close = view.askOwnerPassword({"autoriser toujours claude dans ~/.ssh", std::nullopt, 1}, [](auto) {});
    settle();
    EXPECT_TRUE(text(view, "lastingScope").isEmpty());
    EXPECT_EQ(text(view, "ownerTitle"), QStringLiteral("Autoriser toujours claude dans ~/.ssh"));
    EXPECT_TRUE(text(view, "reason").isEmpty());
    close();
    settle();
    EXPECT_FALSE(text(view, "lastingScope").isEmpty());
}

TEST_F(ProtectionQuestionViewTest, ReturnRefusesAndAFailedOwnerCheckShowsTheWarning) {
    auto a = asker({question(1), question(2)});
    ProtectionQuestionView view(*a);
    view.show();
    view.findChild<QPushButton*>(QStringLiteral("answer.always"))->click();
    settle();
    ASSERT_TRUE(authenticator.answer(false));
    EXPECT_EQ(text(view, "warning"), QStringLiteral("Mot de passe non confirmé : « Toujours » demande le mot de passe de votre session."));

    // Both questions are the same tool's in the same zone: one card, one answer for both.
    EXPECT_EQ(view.shownQuestions(), (std::vector<std::int64_t>{1, 2}));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    settle();
    EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, ESAnswer>>{{1, ESAnswer::refuse}, {2, ESAnswer::refuse}}));
    EXPECT_EQ(text(view, "warning"), QString());
}

// The panel lists every file and operation its answer covers: the first ones at once, the
// rest one click away, those past the list counted; Escape refuses every question, as
// closing the panel does.
TEST_F(ProtectionQuestionViewTest, ListsEveryFileTheAnswerCoversAndEscapeRefuses) {
    auto listed = [&](std::int64_t id, std::size_t files, std::int64_t more) {
        ESQuestion q = question(id);
        for (std::size_t i = 0; i < files; ++i)
            q.items.push_back({dir / (".ssh/f" + std::to_string(i)), i == 1 ? ESOperation::remove : ESOperation::read,
                               std::nullopt});
        q.moreItems = more;
        return q;
    };
    auto rows = [](QWidget& view) {
        QStringList out;
        for (auto* row : view.findChildren<QWidget*>(QStringLiteral("item")))
            if (row->isVisibleTo(&view))
                out << row->findChild<QLabel*>(QStringLiteral("operation"))->text() + QStringLiteral(" ") +
                           row->findChild<QLabel*>(QStringLiteral("path"))->text().remove(QChar(0x200B));
        return out;
    };
    struct Case {
        std::size_t files;
        std::int64_t more;
        QString listLine;
        int shown, all;
        QString moreLine;
    };
    const Case cases[] = {
        {0, 0, {}, 1, 1, {}},  // from a sender that lists nothing: the path alone
        {2, 0, QStringLiteral("Votre réponse vaut pour ces 2 accès :"), 2, 2, {}},
        {5, 0, QStringLiteral("Votre réponse vaut pour ces 5 accès :"), 3, 5, {}},
        {64, 7, QStringLiteral("Votre réponse vaut pour ces 71 accès :"), 3, 64,
         QStringLiteral("… et 7 autre(s) fichier(s) de la zone (lecture, suppression)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        auto a = asker({listed(1, c.files, c.more)});
        ProtectionQuestionView view(*a);
        view.show();
        settle();
        EXPECT_EQ(text(view, "listLine"), c.listLine);
        EXPECT_EQ(text(view, "moreLine"), c.moreLine);
        const QStringList first = rows(view);
        ASSERT_EQ(first.size(), c.shown);
        EXPECT_EQ(first[0], c.files ? QStringLiteral("Lecture ~/.ssh/f0") : QStringLiteral("Écriture ~/.ssh/config"));
        if (c.files > 1) {
            EXPECT_EQ(first[1], QStringLiteral("Supprimé ~/.ssh/f1"));  // already done
        }
        auto* toggle = view.findChild<QPushButton*>(QStringLiteral("toggleItems"));
        ASSERT_EQ(toggle != nullptr, c.all > c.shown);
        if (toggle) {
            EXPECT_EQ(toggle->text(), QStringLiteral("Voir les %1 autres").arg(c.all - c.shown));
            toggle->click();
            settle();
            EXPECT_EQ(rows(view).size(), c.all);
            EXPECT_EQ(toggle->text(), QStringLiteral("Masquer la liste"));
            toggle->click();
            EXPECT_EQ(rows(view).size(), c.shown);
        }
    }

    // A rename shows its new name; names are looked up in English too.
    EXPECT_EQ(ProtectionQuestionTexts::itemPath({dir / "a", ESOperation::rename, dir / "b"}),
              QStringLiteral("~/a \u2192 ~/b"));

    sent.clear();
    auto a = asker({listed(1, 2, 0), listed(2, 1, 0)});
    ProtectionQuestionView view(*a);
    view.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&view, &escape);
    settle();
    EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, ESAnswer>>{{1, ESAnswer::refuse}, {2, ESAnswer::refuse}}));
    EXPECT_EQ(view.shownQuestion(), std::nullopt);
}

TEST_F(ProtectionQuestionViewTest, CountdownFollowsTheClock) {
    auto a = asker({question(1)});
    ProtectionQuestionView view(*a);
    test::setDSClock(a->questions()[0].closesAt - 3.2);
    view.tick();
    EXPECT_EQ(view.countdown()->seconds, 4);
    EXPECT_TRUE(view.countdown()->urgent);
    test::setDSClock(a->questions()[0].closesAt + 1);
    EXPECT_EQ(view.countdown()->seconds, 0);
    EXPECT_EQ(view.countdown()->barFraction, 0);
}

TEST_F(ProtectionQuestionViewTest, AnswerButtonColours) {
    using Kind = AnswerButtonStyle::Kind;
    const auto light = DSAppearance::light();
    EXPECT_EQ(AnswerButtonStyle{Kind::refuse}.foreground().resolve(light), QColor(Qt::white));
    EXPECT_EQ(AnswerButtonStyle{Kind::refuse}.background().resolve(light), DSColors::criticalFill().resolve(light));
    EXPECT_FALSE(AnswerButtonStyle{Kind::refuse}.border());
    EXPECT_EQ(AnswerButtonStyle{Kind::allow}.foreground().resolve(light), DSColors::accentContent().resolve(light));
    EXPECT_EQ(AnswerButtonStyle{Kind::allow}.background().resolve(light), DSColors::accentSoft().resolve(light));
    EXPECT_EQ(AnswerButtonStyle{Kind::outline}.border()->resolve(light), DSColors::borderStrong().resolve(light));
    EXPECT_EQ(AnswerButtonStyle{Kind::outline}.background().resolve(light), DSColors::surface().resolve(light));
}

// Qt closes every window when the app quits: that close is not the user's refusal (the app's
// end refuses what is still open, as Quorrin closed); a close at any other time (the window
// manager's close button, Alt+F4) is.
TEST_F(ProtectionQuestionViewTest, TheAppsOwnCloseOfThePanelWhenQuittingIsNoRefusalByTheUser) {
    auto a = asker({question(1)});
    const auto onQuit = QuestionPanel::refuseOnQuit(*a);
    QuestionPanel panel(*a);
    panel.present();
    settle();
    ASSERT_TRUE(panel.isVisible());
    QEvent quit(QEvent::Quit);  // what the app's Quit sends it; Qt closes its windows then
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(sent.empty()) << "refused as the user's answer";
    EXPECT_EQ(a->questions().size(), 1u);
    QObject::disconnect(onQuit);
    settle();
    panel.present();
    settle();
    EXPECT_TRUE(panel.close());
    EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, ESAnswer>>{{1, ESAnswer::refuse}})) << "the user's close";
}

TEST_F(ProtectionQuestionViewTest, PanelIsAFloatingToolWindow) {
    auto a = asker({question(1)});
    QuestionPanel panel(*a);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Demande d'accès"));
    panel.present();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.view()->shownQuestion(), 1);
    // Centred at the size it keeps once shown, the first time as every time.
    const QRect shownAt = panel.geometry();
    settle();
    EXPECT_EQ(panel.geometry(), shownAt);
    // The card fills the panel, drawn opaque.
    const QImage drawn = panel.grab().toImage();
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2).alpha(), 255);
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((panel.geometry().center() - centre).manhattanLength(), 2) << panel.geometry().x() << "," << panel.geometry().y();
}

}  // namespace
}  // namespace quorrin

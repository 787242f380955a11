/*
 * Drives the general settings page through its own controls and checks where each choice lands:
 * the app state, the UserDefaults store, the login item or the Protection file on disk. The
 * fixture owns those stores together with a few counters, and deps() hands the page pointers to
 * them plus callbacks that record what was asked. Menu choices are made by emitting activated, the
 * signal Qt sends for a user's choice; emitting it does not move the menu's own index. Changes to
 * the Protection file are announced through the notification centre, which is how the page learns
 * of a write it did not make itself.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Settings/GeneralSettingsView.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"
#include "app/Services/AppNotificationCenter.hpp"
#include "platform/core/UserDefaults.hpp"
#include "platform/servicemanagement/ServiceManagement.hpp"
#include "tests/app/Features/Rules/RulesTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using test::flushDeletes;

class GeneralSettingsTest : public test::ShellTest {
protected:
    test::Shell shell;
    // Must stay declared before file, whose initializer builds its path from this folder; members
    // are initialised in declaration order.
    test::TempDir dir;
    InMemoryServiceManager services;
    UserDefaults defaults{"test.general"};
    int posts = 0;
    // The callback counts an announcement before passing it on to the default centre, so posts
    // tells whether a write was announced while the page still receives the notification.
    ProtectionSettingsFile file{dir / "protection.json", [this](const std::string& name, const std::string& object) {
                                    ++posts;
                                    AppNotificationCenter::defaultCenter().post(name, object);
                                }};
    int restartAsks = 0;
    bool answerRelaunch = false;
    int relaunches = 0;
    // A fixed clock, also given to the page through deps(), so whether a permission is still
    // running does not depend on the day the test runs.
    const double now = 1'750'000'000;

    // The result points into the fixture and its callbacks capture this, so a page built from it
    // must not outlive the fixture. The tests keep their page as a local variable, which is
    // destroyed first.
    GeneralSettingsDependencies deps() {
        GeneralSettingsDependencies d;
        d.services = &services;
        d.protectionFile = &file;
        d.defaults = &defaults;
        d.askRestart = [this](QWidget*, std::function<void(bool)> done) {
            ++restartAsks;
            // Answers at once, inside the call, so the whole restart exchange is finished when the
            // emit that triggered it returns.
            done(answerRelaunch);
        };
        d.relaunch = [this] { ++relaunches; };
        d.now = [this] { return now; };
        return d;
    }
    std::vector<QString> exceptionTitles(const GeneralSettingsView& view) {
        std::vector<QString> out;
        for (auto* r : view.exceptionRows()) out.push_back(r->titleLabel()->text());
        return out;
    }
};

TEST_F(GeneralSettingsTest, StartupAppearanceAndUpdatesWithoutConfiguration) {
    services.mainAppState().status = AppServiceStatus::enabled;
    GeneralSettingsView view(*shell.state, deps());
    EXPECT_TRUE(view.launchSwitch()->isChecked());
    view.launchSwitch()->click();  // unregisters the login item
    EXPECT_EQ(services.mainAppState().status, AppServiceStatus::notRegistered);
    EXPECT_FALSE(view.launchSwitch()->isChecked());

    view.menuBarSwitch()->click();
    EXPECT_FALSE(shell.state->settings().showMenuBarIcon);
    emit view.appearanceMenu()->activated(2);
    EXPECT_EQ(shell.state->settings().appearance, AppearanceMode::dark);
    EXPECT_EQ(view.appearanceMenu()->itemText(0), "Automatique");

    // Stops the test here if the count differs, since the next lines index the first row.
    ASSERT_EQ(view.updateRows().size(), 1u);
    EXPECT_EQ(view.updateRows()[0]->titleLabel()->text(), "Mises à jour de l'app");
    auto* badge = qobject_cast<DSStatusBadge*>(view.updateRows()[0]->trailing());
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), "Non configurées");
    EXPECT_EQ(badge->kind(), DSStatusKind::neutral);
}

TEST_F(GeneralSettingsTest, LanguageChoiceWritesTheDefaultAndOffersARelaunch) {
    GeneralSettingsView view(*shell.state, deps());
    emit view.languageMenu()->activated(1);  // Français
    ASSERT_TRUE(defaults.value("AppleLanguages"));
    EXPECT_EQ(shell.state->settings().language, AppLanguage::french);
    EXPECT_EQ(restartAsks, 1);
    // answerRelaunch is still false here: the question was put, but declining it must leave the
    // app running with the new language already stored.
    EXPECT_EQ(relaunches, 0);  // "Plus tard"
    EXPECT_FALSE(view.showRestartAlert());

    answerRelaunch = true;
    emit view.languageMenu()->activated(0);  // Système
    // Going back to the system language removes the key instead of storing a value for it, so the
    // system's own order applies again.
    EXPECT_FALSE(defaults.value("AppleLanguages"));
    EXPECT_EQ(restartAsks, 2);
    EXPECT_EQ(relaunches, 1);
}

TEST_F(GeneralSettingsTest, AskChoiceFollowsTheFile) {
    GeneralSettingsView view(*shell.state, deps());
    // No file: "Demander" and the empty-list text.
    EXPECT_TRUE(view.askMode());
    EXPECT_EQ(view.askPicker()->currentIndex(), 0);
    EXPECT_EQ(view.permissionsRow()->subtitleLabel()->text(),
              "Aucun. Après un blocage, « Autoriser… » dans le détail de l'événement.");
    EXPECT_EQ(view.modeRow()->iconView()->name(), "eye.fill");

    emit view.askPicker()->activated(1);  // Refuser
    EXPECT_EQ(file.ask(), false);
    EXPECT_FALSE(view.askMode());
    EXPECT_EQ(view.askRow()->subtitleLabel()->text(),
              "L'accès est refusé aussitôt et signalé ; « Autoriser… » dans le détail de l'événement.");
    // The first choice may already have been announced, so the second is measured against this
    // count and not against zero.
    const int before = posts;
    emit view.askPicker()->activated(1);  // the value the file holds: nothing written
    EXPECT_EQ(posts, before);
    EXPECT_FALSE(view.askMode());

    // A change made elsewhere shows through the change notification.
    file.setAsk(true);
    EXPECT_TRUE(view.askMode());
}

TEST_F(GeneralSettingsTest, AChoiceThatCannotBeSavedIsShownAsAnErrorAndTheFileKept) {
    // The list is closed but the object is not: stray text stands where the closing brace belongs.
    // The permission inside is what would be lost if the page wrote a fresh file over this one.
    const std::string damaged = R"({"enabled": true, "exceptions": [{"tool": "t", "path": "/z1"}] trailing)";
    test::writeFile(file.url(), damaged);
    GeneralSettingsView view(*shell.state, deps());
    // The page is never shown here, so isVisible would be false in any case; isVisibleTo asks
    // whether the row would appear if the page did.
    EXPECT_FALSE(view.protectionErrorRow()->isVisibleTo(&view));

    emit view.askPicker()->activated(1);  // Refuser
    EXPECT_EQ(view.protectionSaveError(), "le fichier des réglages de Protection est endommagé");
    EXPECT_TRUE(view.protectionErrorRow()->isVisibleTo(&view));
    // After the failed write the page goes back to what is in force, asking, and does not keep
    // showing the refused choice.
    EXPECT_TRUE(view.askMode());
    EXPECT_EQ(view.askPicker()->currentIndex(), 0);
    EXPECT_EQ(test::readFile(file.url()), damaged);
    EXPECT_EQ(posts, 0);

    // Once the file is sound again the choice goes through and the error goes away.
    test::writeFile(file.url(), R"({"enabled": true})");
    // The same choice as before, but not skipped as a repeat: what counts is the value the file
    // holds, and the failed attempt never reached it.
    emit view.askPicker()->activated(1);
    EXPECT_FALSE(view.protectionSaveError());
    EXPECT_FALSE(view.protectionErrorRow()->isVisibleTo(&view));
    EXPECT_EQ(file.ask(), false);
}

TEST_F(GeneralSettingsTest, PermissionsAreListedAndRemovedInFileOrder) {
    file.allow("com.example.a", "/z1", std::nullopt, now, ESGrantScope::all);
    file.allow("com.example.b", "/z2", now + 3600, now, ESGrantScope::read);
    // Granted at now - 100 with an end at now - 10, so it was valid when added and has run out by
    // the page's clock. It stays out of the list without anyone removing it.
    file.allow("com.example.c", "/z3", now - 10, now - 100, ESGrantScope::all);  // already over
    file.allow("com.example.d", "/z4", std::nullopt, now, ESGrantScope::write);
    GeneralSettingsView view(*shell.state, deps());
    EXPECT_EQ(exceptionTitles(view),
              (std::vector<QString>{"com.example.a — /z1", "com.example.b — /z2", "com.example.d — /z4"}));
    // Each says what it lets through.
    EXPECT_EQ(view.exceptionRows()[0]->subtitleLabel()->text(), "Toujours · tout, suppressions comprises");
    // Only the two ends are compared; the clock time between them is not fixed by this test.
    EXPECT_TRUE(view.exceptionRows()[1]->subtitleLabel()->text().startsWith("Jusqu'à "));
    EXPECT_TRUE(view.exceptionRows()[1]->subtitleLabel()->text().endsWith(" · lecture seule"));
    EXPECT_EQ(view.exceptionRows()[2]->subtitleLabel()->text(), "Toujours · lecture et écriture");
    EXPECT_EQ(view.permissionsRow()->subtitleLabel()->text(),
              "Ces outils peuvent accéder à la zone indiquée malgré le mode Protection.");

    // Row 1 is com.example.b. Its button sits in a row that the removal replaces, so events and
    // deferred deletions are run before the rows are read again.
    qobject_cast<QPushButton*>(view.exceptionRows()[1]->trailing())->click();
    QCoreApplication::processEvents();
    flushDeletes();
    EXPECT_EQ(exceptionTitles(view), (std::vector<QString>{"com.example.a — /z1", "com.example.d — /z4"}));
    // Four were granted, one has run out and one was just removed, which leaves two. The expired
    // one must not shift the order, so index 1 is com.example.d.
    ASSERT_EQ(file.exceptions(now).size(), 2u);
    EXPECT_EQ(file.exceptions(now)[1].tool, "com.example.d");

    // Removes the first row twice: com.example.d moves up to index 0 once com.example.a is gone.
    // The rows are fetched anew in each turn because the earlier pointers no longer count after a
    // removal.
    for (int i = 0; i < 2; ++i) {
        qobject_cast<QPushButton*>(view.exceptionRows()[0]->trailing())->click();
        QCoreApplication::processEvents();
        flushDeletes();
    }
    EXPECT_TRUE(view.exceptionRows().empty());
    EXPECT_EQ(view.permissionsRow()->subtitleLabel()->text(),
              "Aucun. Après un blocage, « Autoriser… » dans le détail de l'événement.");
}

TEST_F(GeneralSettingsTest, ModePickerSetsTheStateAndTheIconFollowsTheMode) {
    GeneralSettingsView view(*shell.state, deps());
    emit view.modePicker()->activated(1);
    EXPECT_EQ(shell.state->protectionMode(), ProtectionMode::protection);
    EXPECT_EQ(view.modeRow()->iconView()->name(), "shield.lefthalf.filled");
    // Not yet confirmed by the daemon: the health's caption instead of the description.
    EXPECT_EQ(view.modeRow()->subtitleLabel()->text().toStdString(), shell.state->protectionHealth().caption());
}

}  // namespace
}  // namespace quorrin

/*
 * Runs a QuorrinApp against an Environment of fakes and reads the outcome from the app's windows,
 * from the shared app state and from counters in the fixture. The app gets the same state object
 * that the fixture's shell holds, so a command given to the app shows up in shell.state. Work sent
 * to the delegate's main queue runs at once and delayed work is dropped, while the state's own
 * refresh waits on a manual scheduler until a test calls shell.settle(). Windows are counted from
 * Qt's application-wide list, so main windows left by one test would be counted in the next if the
 * teardown did not delete them.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QLocale>
#include <QTime>

#include "app/AppState/WindowPlace.hpp"
#include "platform/core/UserDefaults.hpp"
#include "app/Entry/ContentView.hpp"
#include "app/Entry/MenuBarItem.hpp"
#include "app/Entry/QuorrinApp.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using test::Shell;

const std::string kKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";

// Members are built before SetUp runs, so the shell and its state exist before HOME points at the
// temporary directory. They are destroyed in reverse order: homeEnv comes after home and is
// released while the directory still exists.
class QuorrinAppTest : public test::ShellTest {
protected:
    test::TempDir home;
    std::optional<test::ScopedEnv> homeEnv;
    QtApplicationObject application;
    Shell shell;
    std::function<void(const UUID&)> clickHandler;
    int handlerInstalls = 0;
    int quits = 0;
    bool configured = false;

    void SetUp() override {
        test::ShellTest::SetUp();
        homeEnv.emplace("HOME", home.path());
    }
    void TearDown() override {
        // The list is a copy taken before the loop, so deleting a window does not change what is
        // being walked. Top-level widgets that are not main windows are left alone.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w)) delete w;
        // The base teardown comes last because it delivers the pending deferred deletions,
        // including those that deleting the windows has just caused.
        test::ShellTest::TearDown();
    }

    // The closures capture the fixture, so an app built from this must not outlive it. Each test
    // keeps its app as a local, which is gone before TearDown.
    QuorrinApp::Environment environment() {
        QuorrinApp::Environment env;
        env.delegate.application = &application;
        env.delegate.loadSettings = [] { return AppSettings{}; };
        env.delegate.reactivateExtension = [] {};
        env.delegate.startProtectionAsker = [] {};
        env.delegate.launchEvent = [] { return std::optional<LaunchEvent>(LaunchEvent{}); };
        env.delegate.hasOnboarded = [] { return true; };
        // Running the work inline means its effects are visible as soon as the call returns, with
        // no event loop to turn.
        env.delegate.mainAsync = [](std::function<void()> work) { work(); };
        // Delayed work is discarded, so no timer can fire in the middle of a test.
        env.delegate.mainAfter = [](double, std::function<void()>) {};
        // Reads `configured` when called, not when the environment is made. While it is false
        // there is no dictionary at all, which is not the same as a dictionary without the two
        // keys.
        env.updater.infoDictionary = [this]() -> std::optional<PlistValue> {
            if (!configured) return std::nullopt;
            return PlistValue(PlistValue::Dictionary{
                {UpdateConfiguration::feedURLKey, PlistValue(std::string("https://updates.example.com/feed"))},
                {UpdateConfiguration::publicKeyKey, PlistValue(kKey)}});
        };
        env.updater.makeUpdater = [](const UpdateConfiguration&) { return std::make_unique<InMemorySoftwareUpdater>(); };
        env.makeState = [this] { return shell.state; };
        env.createNotificationCenter = [] {};
        // Keeps the latest handler so that a test can play a notification click by calling it; the
        // counter tells a second installation from the first.
        env.setOpenAlertHandler = [this](std::function<void(const UUID&)> handler) {
            clickHandler = std::move(handler);
            ++handlerInstalls;
        };
        env.screens = Screens::placeholders();
        env.quit = [this] { ++quits; };
        return env;
    }

    static int openMainWindows() {
        int count = 0;
        // A closed window stays in Qt's list until its deferred deletion is delivered, so
        // visibility is tested as well.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w) && w->isVisible()) ++count;
        return count;
    }
    static std::vector<std::string> rows(const QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    }
};

TEST_F(QuorrinAppTest, LaunchOpensTheMainWindowAndRunsItsLaunchTask) {
    QuorrinApp app(environment());
    app.launch();
    ASSERT_NE(app.mainWindow(), nullptr);
    EXPECT_EQ(app.mainWindow()->windowTitle(), "Quorrin");
    EXPECT_EQ(app.mainWindow()->objectName(), "main");
    EXPECT_EQ(openMainWindows(), 1);
    EXPECT_EQ(handlerInstalls, 1);
    EXPECT_TRUE(shell.state->isLoading());  // the first refresh is under way
    // The refresh started by launch() sits in the manual scheduler, which is why loading was still
    // true above; settling runs it to its end.
    shell.settle();
    EXPECT_FALSE(shell.state->isLoading());
    EXPECT_TRUE(app.menuBarItem().isInserted());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // The launch turned this off for the whole QApplication, so it is turned back on for the tests
    // that follow.
    QApplication::setQuitOnLastWindowClosed(true);
}

// After a relaunch the window opens where the user left it: its place and size, Réglages on
// the tab they were on; the place serves that one launch.
TEST_F(QuorrinAppTest, ARelaunchOpensTheWindowWhereTheUserWas) {
    UserDefaults defaults("test.relaunch", home.path());
    // The place must be stored before launch() reads it. The rectangle is position then size:
    // (120, 80) and 1180 by 790, checked separately below.
    WindowPlace{QRect(120, 80, 1180, 790), SidebarSection::settings, SettingsCategory::general}.remember(defaults);
    QuorrinApp::Environment env = environment();
    // The environment takes a plain pointer. `defaults` is declared before `app`, so it is
    // destroyed after it.
    env.defaults = &defaults;
    QuorrinApp app(env);
    app.launch();
    ASSERT_NE(app.mainWindow(), nullptr);
    EXPECT_EQ(app.mainWindow()->size(), QSize(1180, 790));
    EXPECT_EQ(app.mainWindow()->pos(), QPoint(120, 80));
    EXPECT_EQ(shell.state->selectedSection(), SidebarSection::settings);
    EXPECT_EQ(shell.state->settingsRequest(), SettingsCategory::general);
    EXPECT_FALSE(defaults.value(WindowPlace::defaultsKey));
    shell.settle();
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(QuorrinAppTest, SettingsCommandSelectsTheSectionAndNeverOpensASecondWindow) {
    QuorrinApp app(environment());
    // There was no launch() here, so the command has to open the window itself.
    app.openSettings();
    EXPECT_EQ(shell.state->selectedSection(), SidebarSection::settings);
    ASSERT_EQ(openMainWindows(), 1);
    EXPECT_EQ(app.contentView()->destination()->objectName(), "SettingsView");
    EXPECT_EQ(application.activationPolicy(), ActivationPolicy::regular);

    // Leaving the section first makes the second command observable; otherwise the checks would
    // pass even if it did nothing.
    shell.state->setSelectedSection(SidebarSection::dashboard);
    app.openSettings();
    EXPECT_EQ(openMainWindows(), 1);
    EXPECT_EQ(app.contentView()->destination()->objectName(), "SettingsView");

    // With the window closed, the command opens a new one.
    app.mainWindow()->close();
    // Closing leaves the deletion to a posted event and no event loop is running here, so it is
    // delivered by hand. Without this step mainWindow() would still return the closed window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app.mainWindow(), nullptr);
    app.openSettings();
    EXPECT_EQ(openMainWindows(), 1);
    EXPECT_EQ(app.contentView()->destination()->objectName(), "SettingsView");
}

TEST_F(QuorrinAppTest, NotificationClickOpensTheAlertInTheActivityScreen) {
    QuorrinApp app(environment());
    app.launch();
    // Calling an empty std::function throws, so the test stops here if launch() installed no
    // handler.
    ASSERT_TRUE(clickHandler);
    app.mainWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openMainWindows(), 0);

    const UUID id = UUID::random();
    // The handler came from the first window's launch but is called once that window is gone, so
    // it has to reach the app and open another one.
    clickHandler(id);
    EXPECT_EQ(shell.state->selectedSection(), SidebarSection::activity);
    EXPECT_EQ(shell.state->activityRequest(), ActivityRequest::alert(id));
    EXPECT_EQ(openMainWindows(), 1);
    EXPECT_EQ(app.contentView()->destination()->objectName(), "ActivityView");
    // The new window's launch task installed the handler again.
    EXPECT_EQ(handlerInstalls, 2);
}

// The window's commands are keyboard shortcuts of its own: no menu bar of one menu.
TEST_F(QuorrinAppTest, CommandsOfTheWindow) {
    // An update feed and key are available here, and the list below still holds just the two
    // commands.
    configured = true;
    QuorrinApp app(environment());
    QWidget window;
    app.buildCommands(window);
    std::vector<std::string> names;
    for (QAction* action : window.actions()) names.push_back(action->text().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"Réglages…", "Quitter"}));
    EXPECT_EQ(window.actions().front()->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(window.actions().back()->shortcut(), QKeySequence("Ctrl+Q"));
    // Quitting goes through the environment's closure, so it raises a counter and the test process
    // goes on.
    window.actions().back()->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(QuorrinAppTest, RemovingTheMenuBarItemTurnsTheSettingOff) {
    QuorrinApp app(environment());
    MenuBarItem& item = app.menuBarItem();
    ASSERT_TRUE(item.isInserted());
    // One call changes two things that must agree: the stored setting and the item itself. The way
    // back is checked too, so neither can stick at off.
    app.setMenuBarInserted(false);
    EXPECT_FALSE(shell.state->settings().showMenuBarIcon);
    EXPECT_FALSE(item.isInserted());
    app.setMenuBarInserted(true);
    EXPECT_TRUE(shell.state->settings().showMenuBarIcon);
    EXPECT_TRUE(item.isInserted());
}

TEST(QuorrinAppLocaleTest, LocaleLinesPrintArraysAndNil) {
    // The arguments come in the order of the lines they produce. A missing value prints as an
    // empty array on the first line but as nil on the last two.
    EXPECT_EQ(QuorrinApp::localeLogLines(std::nullopt, {"fr"}, std::nullopt, {}),
              (std::vector<std::string>{"AppleLanguages (UserDefaults) = []", "Bundle.preferredLocalizations = [\"fr\"]",
                                        "Bundle.developmentLocalization = nil", "Locale.preferredLanguages.first = nil"}));
    const PlistValue languages(PlistValue::Array{PlistValue(std::string("en")), PlistValue(std::string("fr"))});
    const auto lines = QuorrinApp::localeLogLines(languages, {"en"}, std::string("fr"), {"en-GB", "fr-FR"});
    // Texts inside an array are quoted; the single values on the last two lines are not.
    EXPECT_EQ(lines[0], "AppleLanguages (UserDefaults) = [\"en\", \"fr\"]");
    EXPECT_EQ(lines[2], "Bundle.developmentLocalization = fr");
    // Of "en-GB" and "fr-FR" only the first is printed.
    EXPECT_EQ(lines[3], "Locale.preferredLanguages.first = en-GB");
    // Anything but an array of texts prints as an empty array.
    const PlistValue mixed(PlistValue::Array{PlistValue(std::string("en")), PlistValue(std::int64_t(3))});
    // One number among the texts empties the whole line: "en" is not kept on its own.
    EXPECT_EQ(QuorrinApp::localeLogLines(mixed, {}, std::nullopt, {})[0], "AppleLanguages (UserDefaults) = []");
    EXPECT_EQ(QuorrinApp::localeLogLines(PlistValue(std::string("en")), {}, std::nullopt, {})[0],
              "AppleLanguages (UserDefaults) = []");
}

}  // namespace
}  // namespace quorrin

namespace quorrin {
namespace {

TEST(InterfaceLanguageTest, TheChosenLanguageGivesItsTextsAndItsDates) {
    test::dsApp();
    // One call sets three process-wide things: the app's text table, the default QLocale and Qt's
    // own translations. Each is checked separately.
    QuorrinApp::applyInterfaceLanguage("en");
    EXPECT_EQ(Localized::string("Réglages…"), "Settings…");
    EXPECT_EQ(QLocale().language(), QLocale::English);
    // A time of day in the app's language, not the process locale's "HH:mm:ss".
    EXPECT_EQ(QLocale().toString(QTime(13, 5), QLocale::ShortFormat).count(QLatin1Char(':')), 1);

    // Qt's own texts (the file dialog's) stay Qt's English.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");

    // Applied on top of English without a reset between, so this also checks that a change of
    // language replaces all three.
    QuorrinApp::applyInterfaceLanguage("fr");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Voir dans :");
    EXPECT_EQ(Localized::string("Réglages…"), "Réglages…");
    EXPECT_EQ(QLocale().language(), QLocale::French);
    EXPECT_EQ(QLocale().toString(QTime(13, 5), QLocale::ShortFormat), "13:05");
    // Translations, table and default locale belong to the process, so they are put back here;
    // otherwise later tests would run in French.
    QuorrinApp::installQtTranslations("");
    Localized::setTable({});
    QLocale::setDefault(QLocale::c());
}

}  // namespace
}  // namespace quorrin

#include "app/Entry/QuorrinApp.hpp"

#include <QAction>
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QAction>
#include <QScreen>
#include <QTranslator>

#include "app/AppState/AppState.hpp"
#include "app/AppState/WindowPlace.hpp"
#include "app/Assessment/AssessmentCoordinator.hpp"
#include "app/Entry/ContentView.hpp"
#include "app/Entry/MenuBarItem.hpp"
#include "app/Features/ProtectionQuestion/QuestionPanel.hpp"
#include "app/Models/SettingsModels.hpp"
#include "app/Services/AlertNotificationCenter.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/MainThreadScheduler.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/PreferredLanguages.hpp"
#include "platform/core/SerialQueue.hpp"
#include "platform/core/UserDefaults.hpp"

namespace quorrin {

namespace {

QString localized(const char* key) { return QString::fromStdString(Localized::string(key)); }

// An array printed as the log shows one: ["fr", "en"].
std::string printed(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + items[i] + "\"";
    }
    return out + "]";
}

std::optional<BundleInfo> mainBundleInfo() {
    return BundleInfo::ofMainProgram();
}

// The app's localisations are French (its development language) and English; the one in
// use follows the interface language.
std::vector<std::string> preferredLocalizations() {
    return {std::string(PreferredLanguages::ofUser(UserDefaults::standard()))};
}

}  // namespace

std::string QuorrinApp::interfaceLanguage() { return preferredLocalizations().front(); }

void QuorrinApp::applyInterfaceLanguage(const std::string& code) {
    const bool english = code == "en";
    if (english) Localized::useEnglish();
    else Localized::setTable({});
    // Dates, times and numbers follow the app's language; the system's locale keeps its
    // region when it speaks that language already.
    const QLocale::Language language = english ? QLocale::English : QLocale::French;
    const QLocale system = QLocale::system();
    QLocale::setDefault(system.language() == language ? system : QLocale(language));
    installQtTranslations(english ? std::string() : code);
}

bool QuorrinApp::installQtTranslations(const std::string& code) {
    // Qt's own texts (the file dialog, message-box buttons, a field's context menu) are
    // English in Qt itself; other languages come from Qt's translation catalogues.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (code.empty()) return true;
    if (!QCoreApplication::instance()) return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(QString::fromStdString(code)), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        static const Logger log("fr.quorrin.app", "locale");
        log.error("Traductions de Qt introuvables pour {}", {pub(code)});
        return false;
    }
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    return true;
}

QuorrinApp::Environment QuorrinApp::Environment::live() {
    Environment env;
    env.delegate = AppDelegate::Environment::live();
    env.updater = AppUpdater::Environment::live();
    env.makeState = [] { return std::make_shared<AppState>(nullptr, AppStateDependencies::live()); };
    env.createNotificationCenter = [] { AlertNotificationCenter::shared(); };
    env.setOpenAlertHandler = [](std::function<void(const UUID&)> handler) {
        AlertNotificationCenter::shared().setOpenAlertHandler(std::move(handler));
    };
    env.screens = Screens::standard();
    // The user's Quit (the window, the tray, the last window closed): with a question
    // waiting, the user is told that quitting refuses it, and may answer first.
    env.quit = [] { QuestionPanel::quitAsked(); };
    env.defaults = &UserDefaults::standard();
    return env;
}

QuorrinApp::QuorrinApp(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)),
      delegate_(std::make_unique<AppDelegate>(environment_.delegate)) {
    // The update interface keeps the app forward while it shows an update, and gives the
    // app back the policy its windows call for when it is done.
    AppUpdater::Environment updates = environment_.updater;
    ApplicationObject* application = environment_.delegate.application;
    updates.activateApp = [application] { application->activate(true); };
    updates.setRegularActivationPolicy = [application] { application->setActivationPolicy(ActivationPolicy::regular); };
    updates.applyActivationPolicy = [this] { delegate_->applyActivationPolicy(); };
    updater_ = std::make_unique<AppUpdater>(std::move(updates));
    if (environment_.createNotificationCenter) environment_.createNotificationCenter();
    logLocale();
}

QuorrinApp::~QuorrinApp() {
    // Clicks after this point are held by the notification centre, not sent here.
    if (environment_.setOpenAlertHandler) environment_.setOpenAlertHandler({});
    if (window_) delete window_.data();
    menuBarItem_.reset();
    coordinator_.reset();
    pool_.reset();
}

std::vector<std::string> QuorrinApp::localeLogLines(const std::optional<PlistValue>& appleLanguages,
                                                    const std::vector<std::string>& preferredLocalizations,
                                                    const std::optional<std::string>& developmentLocalization,
                                                    const std::vector<std::string>& preferredLanguages) {
    std::vector<std::string> languages;
    if (appleLanguages && appleLanguages->array()) {
        for (const auto& entry : *appleLanguages->array()) {
            if (!entry.string()) {
                languages.clear();
                break;
            }
            languages.push_back(*entry.string());
        }
    }
    return {
        "AppleLanguages (UserDefaults) = " + printed(languages),
        "Bundle.preferredLocalizations = " + printed(preferredLocalizations),
        "Bundle.developmentLocalization = " + developmentLocalization.value_or("nil"),
        "Locale.preferredLanguages.first = " +
            (preferredLanguages.empty() ? std::string("nil") : preferredLanguages.front()),
    };
}

void QuorrinApp::logLocale() const {
    const auto info = mainBundleInfo();
    const auto lines = localeLogLines(UserDefaults::standard().value("AppleLanguages"), preferredLocalizations(),
                                      info ? info->string("CFBundleDevelopmentRegion") : std::nullopt,
                                      systemPreferredLanguages());
    static const Logger log("fr.quorrin.app", "locale");
    for (const auto& line : lines) {
        const auto split = line.find(" = ");
        log.notice(line.substr(0, split + 3) + "{}", {pub(line.substr(split + 3))});
    }
}

AppState& QuorrinApp::state() { return *sharedState(); }

std::shared_ptr<AppState> QuorrinApp::sharedState() {
    if (!state_) state_ = environment_.makeState();
    return state_;
}

AssessmentCoordinator& QuorrinApp::coordinator() {
    if (!coordinator_) {
        pool_ = std::make_unique<SerialQueue>("fr.quorrin.app.assessment");
        coordinator_ = std::make_unique<AssessmentCoordinator>(nullptr, MainThreadScheduler::shared(), *pool_);
    }
    return *coordinator_;
}

MenuBarItem& QuorrinApp::menuBarItem() {
    if (!menuBarItem_) {
        MenuBarContent content(state(), MenuBarContent::Updates::of(*updater_), [this] { showMainWindow(); },
                               environment_.quit);
        menuBarItem_ = std::make_unique<MenuBarItem>(state(), std::move(content));
    }
    return *menuBarItem_;
}

void QuorrinApp::launch() {
    // Decided when the window closes: the tray or the menu-bar setting may have changed.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setQuitOnLastWindowClosed(false);
        connect(app, &QGuiApplication::lastWindowClosed, this, [this] {
            if (delegate_->applicationShouldTerminateAfterLastWindowClosed() && environment_.quit) environment_.quit();
        });
    }
    delegate_->applicationDidFinishLaunching();
    menuBarItem();
    openWindow(AppDelegate::windowID);
}

QMainWindow* QuorrinApp::mainWindow() const { return window_.data(); }

ContentView* QuorrinApp::contentView() const {
    return window_ ? qobject_cast<ContentView*>(window_->centralWidget()) : nullptr;
}

void QuorrinApp::openWindow(const std::string& id) {
    if (id != AppDelegate::windowID) return;
    auto* window = new QMainWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QString::fromLatin1(AppDelegate::windowID));
    window->setWindowTitle(localized("Quorrin"));
    auto* content = new ContentView(
        state(), environment_.screens,
        [application = environment_.delegate.application](AppearanceMode mode) { applyAppearance(*application, mode); },
        window);
    window->setCentralWidget(content);
    buildCommands(*window);
    window_ = window;
    // The wizard's window opens with room for its whole first step, within the screen.
    if (content->showsOnboarding()) {
        QSize size = window->sizeHint();
        if (const QScreen* screen = window->screen()) size = size.boundedTo(screen->availableSize());
        window->resize(size);
    } else if (const auto place = environment_.defaults ? WindowPlace::take(*environment_.defaults) : std::nullopt) {
        // Back where the user was before the app relaunched itself.
        window->resize(place->frame.size().expandedTo(window->minimumSizeHint()));
        window->move(place->frame.topLeft());
        state().setSelectedSection(place->section);
        if (place->section == SidebarSection::settings) state().setSettingsRequest(place->category);
    }
    window->show();
    launchTask();
}

void QuorrinApp::launchTask() {
    registerNotificationClicks();
    coordinator().attach(sharedState());
    state().refresh();
}

void QuorrinApp::showMainWindow() {
    delegate_->showMainWindow([this] { openWindow(AppDelegate::windowID); });
}

void QuorrinApp::openSettings() {
    if (state().selectedSection() != SidebarSection::settings) state().setSelectedSection(SidebarSection::settings);
    showMainWindow();
}

void QuorrinApp::registerNotificationClicks() {
    if (!environment_.setOpenAlertHandler) return;
    environment_.setOpenAlertHandler([this](const UUID& id) {
        state().openAlert(id);
        showMainWindow();
    });
}

void QuorrinApp::setMenuBarInserted(bool inserted) {
    if (state().settings().showMenuBarIcon == inserted) return;
    AppSettings settings = state().settings();
    settings.showMenuBarIcon = inserted;
    state().setSettings(settings);
}

void QuorrinApp::buildCommands(QWidget& window) {
    // The window's keyboard commands: the settings and quitting. A Linux window carries no
    // application menu of one item; the update check lives in the general settings.
    QAction* settings = new QAction(localized("Réglages…"), &window);
    settings->setObjectName(QStringLiteral("settings"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    settings->setShortcutContext(Qt::WindowShortcut);
    connect(settings, &QAction::triggered, this, &QuorrinApp::openSettings);
    window.addAction(settings);
    QAction* quit = new QAction(localized("Quitter"), &window);
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->setShortcutContext(Qt::WindowShortcut);
    connect(quit, &QAction::triggered, this, [this] {
        if (environment_.quit) environment_.quit();
    });
    window.addAction(quit);
}

}  // namespace quorrin

/*
 * Builds the general settings page and keeps its controls in step with several sources: AppState
 * for preferences and protection mode, the login item service, the updater, and the protection
 * settings file. User actions write to the matching source, and refresh then redraws the controls
 * from what is stored. The file's values are cached in exceptions_ and askMode_, so
 * reloadProtectionSettings must run before refresh can show a change made to the file. The
 * services come in through GeneralSettingsDependencies as raw pointers that the view does not own;
 * they must outlive it.
 */
#include "app/Features/Settings/GeneralSettingsView.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/AppState/WindowPlace.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/RelativeAgeText.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSMessageBox.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"
#include "app/Features/Settings/SettingsControls.hpp"
#include "app/Features/Settings/SettingsLogic.hpp"
#include "app/Models/ProtectionMode.hpp"
#include "app/Services/AppNotificationCenter.hpp"
#include "app/Services/AppUninstaller.hpp"
#include "app/Services/AppUpdater.hpp"
#include "app/Services/DaemonRegistration.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/UserDefaults.hpp"

namespace quorrin {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }
// The size is passed explicitly because a string_view need not end with a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

// Returns a reference to the pointer itself, so that the caller can assign the updater through it.
// live() copies the pointer, so an updater registered after that call does not reach a view
// already built.
AppUpdater*& GeneralSettingsDependencies::sharedUpdater() {
    static AppUpdater* updater = nullptr;
    return updater;
}

GeneralSettingsDependencies GeneralSettingsDependencies::live() {
    GeneralSettingsDependencies d;
    d.services = &ServiceManager::live();
    d.updater = sharedUpdater();
    d.protectionFile = &ProtectionSettingsFile::standard();
    d.defaults = &UserDefaults::standard();
    d.askRestart = [](QWidget* anchor, std::function<void(bool)> done) {
        QMessageBox box(QMessageBox::Information, settingsText("Redémarrage requis"), settingsText("Redémarrage requis"),
                        QMessageBox::NoButton, anchor);
        box.setInformativeText(settingsText("La nouvelle langue prendra effet après le redémarrage de Quorrin."));
        auto* now = box.addButton(settingsText("Relancer maintenant"), QMessageBox::AcceptRole);
        box.addButton(settingsText("Plus tard"), QMessageBox::RejectRole);
        dsRoomyMessageBox(box);
        box.exec();
        // exec blocks in its own event loop until the box closes, so done runs before askRestart
        // returns. Closing the box without pressing the first button counts as "later".
        done(box.clickedButton() == now);
    };
    d.relaunch = [] { AppRelauncher::relaunch(); };
    d.now = [] { return Clock::live().wallNow(); };
    d.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return d;
}

GeneralSettingsView::GeneralSettingsView(AppState& state, QWidget* parent)
    : GeneralSettingsView(state, GeneralSettingsDependencies::live(), parent) {}

// Creates the rows first, then connects the signals and outside observers, and finally loads the
// values. deps_ is set in the initialiser list because updateGroup and protectionGroup already
// read it or capture this to use it later.
GeneralSettingsView::GeneralSettingsView(AppState& state, GeneralSettingsDependencies dependencies, QWidget* parent)
    : QWidget(parent), state_(state), deps_(std::move(dependencies)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addWidget(new SettingsHeader("Général", "Comportement de lancement, apparence et langue.", this));

    auto* startup = new SettingsGroup("Démarrage");
    launch_ = settingsSwitch();
    startup->add(new SettingsRow("Lancer Quorrin au démarrage",
                                 QString("Démarre automatiquement lorsque vous ouvrez votre session."), QString("power"),
                                 launch_));
    startup->add(new SettingsDivider);
    menuBar_ = settingsSwitch();
    menuBarRow_ =
        new SettingsRow("Afficher dans la zone de notification", QString(), QString("menubar.rectangle"), menuBar_);
    startup->add(menuBarRow_);
    layout->addWidget(startup);

    auto* look = new SettingsGroup("Apparence");
    appearance_ = settingsMenu(180);
    // The enum value is stored as an int in the item's data; refresh looks it up with the same
    // cast, so both places must change together.
    for (auto m : allCases<AppearanceMode>())
        appearance_->addItem(q(Localized::known(rawValue(m))), static_cast<int>(m));
    look->add(new SettingsRow("Thème", std::nullopt, QString("circle.lefthalf.filled"), appearance_));
    look->add(new SettingsDivider);
    language_ = settingsMenu(180);
    for (auto l : allCases<AppLanguage>()) language_->addItem(q(Localized::known(rawValue(l))), static_cast<int>(l));
    look->add(new SettingsRow("Langue de l'interface", std::nullopt, QString("globe"), language_));
    layout->addWidget(look);

    layout->addWidget(updateGroup());
    layout->addWidget(protectionGroup());
    layout->addStretch(1);

    connect(launch_, &QCheckBox::toggled, this, [this](bool on) {
        LoginItem::set(on, *deps_.services);
        // Reads the state back from the service instead of trusting the request: if the login item
        // could not be registered, the switch returns to off.
        setSilently(launch_, LoginItem::isEnabled(*deps_.services));
    });
    connect(menuBar_, &QCheckBox::toggled, this, [this](bool on) {
        AppSettings s = state_.settings();
        s.showMenuBarIcon = on;
        state_.setSettings(s);
    });
    connect(appearance_, &QComboBox::activated, this, [this](int i) {
        AppSettings s = state_.settings();
        s.appearance = static_cast<AppearanceMode>(appearance_->itemData(i).toInt());
        state_.setSettings(s);
    });
    connect(language_, &QComboBox::activated, this, [this](int i) {
        AppSettings s = state_.settings();
        const auto chosen = static_cast<AppLanguage>(language_->itemData(i).toInt());
        // activated also fires when the current language is picked again, so the comparison keeps
        // the restart question for a real change. The setting is stored first because
        // languageChanged reads it back from state_.
        const bool changed = s.language != chosen;
        s.language = chosen;
        state_.setSettings(s);
        if (changed) languageChanged();
    });
    connect(&state_, &AppState::changed, this, &GeneralSettingsView::refresh);

    // The weak pointer expires when alive_ is destroyed with the view, so a notification delivered
    // after that does not touch the view.
    if (deps_.protectionFile)
        protectionObserver_ = AppNotificationCenter::defaultCenter().addObserver(
            ProtectionSettingsFile::didChange, [this, alive = std::weak_ptr<int>(alive_)](const std::string&) {
                if (!alive.expired()) reloadProtectionSettings();
            });
    // The cast gives null without a GUI application, and the connection is then skipped. Otherwise
    // the file is read again whenever the application becomes active, in addition to its change
    // notifications.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive) reloadProtectionSettings();
        });
    if (deps_.updater) {
        // The updater has a single callback slot. The callback found there is kept and called
        // first, so that its owner still hears of changes; the destructor puts it back.
        previousUpdaterObserver_ = deps_.updater->changed;
        deps_.updater->changed = [this, previous = previousUpdaterObserver_] {
            if (previous) previous();
            refreshUpdates();
        };
    }
    // This call is needed even though the next one also refreshes: reloadProtectionSettings
    // returns at once when there is no protection file.
    refresh();
    reloadProtectionSettings();
}

// Both registrations hold a raw pointer to this view, so they are undone here. An observer id of 0
// means that none was registered.
GeneralSettingsView::~GeneralSettingsView() {
    if (protectionObserver_) AppNotificationCenter::defaultCenter().removeObserver(protectionObserver_);
    if (deps_.updater) deps_.updater->changed = previousUpdaterObserver_;
}

// Decides once, at construction, between a single "not configured" row and the three working rows.
// In the first case automaticUpdates_, lastCheck_ and checkUpdates_ stay null, which callers of
// their accessors must expect and which refreshUpdates uses as its test.
QWidget* GeneralSettingsView::updateGroup() {
    auto* group = new SettingsGroup("Mises à jour");
    const bool configured = deps_.updater && deps_.updater->configuration();
    if (!configured) {
        auto* row = new SettingsRow(
            "Mises à jour de l'app",
            QString("Cette version n'est pas configurée pour chercher des mises à jour (version de développement)."),
            QString("arrow.triangle.2.circlepath"), new DSStatusBadge(DSStatusKind::neutral, "Non configurées"));
        group->add(row);
        updateRows_ = {row};
        return group;
    }
    automaticUpdates_ = settingsSwitch();
    auto* automatic = new SettingsRow("Rechercher automatiquement", QString(), QString("arrow.triangle.2.circlepath"),
                                      automaticUpdates_);
    automatic->setSubtitle(q(SettingsTexts::updateSubtitle(deps_.updater->configuration()->feedURL.host)));
    connect(automaticUpdates_, &QCheckBox::toggled, this, [this](bool on) {
        deps_.updater->setAutomaticallyChecks(on);
        refreshUpdates();
    });
    lastCheck_ = new WidgetSlot;
    auto* last = new SettingsRow("Dernière recherche", std::nullopt, QString("clock"), lastCheck_);
    checkUpdates_ = settingsButton("Rechercher");
    // Nothing is redrawn here; the button and the date follow when the updater calls its changed
    // callback.
    connect(checkUpdates_, &QPushButton::clicked, this, [this] { deps_.updater->checkForUpdates(); });
    auto* now = new SettingsRow(
        "Rechercher maintenant",
        QString("Une mise à jour n'est installée qu'après votre accord, et seulement si elle est signée par l'éditeur."),
        QString("arrow.clockwise"), checkUpdates_);
    group->add(automatic);
    group->add(new SettingsDivider);
    group->add(last);
    group->add(new SettingsDivider);
    group->add(now);
    updateRows_ = {automatic, last, now};
    return group;
}

QWidget* GeneralSettingsView::protectionGroup() {
    auto* group = new SettingsGroup(
        "Mode de protection",
        QString("Le blocage vise les outils IA en ligne de commande (Claude Code, Codex, Gemini CLI…) dans les zones au "
                "niveau Bloquer. ssh reste permis pour se connecter avec vos clés. Revenir en Observation lève tout "
                "blocage en quelques secondes."));
    // The position carries the meaning: 0 is observation and 1 is protection. The handler below
    // and refresh both rely on this order.
    modePicker_ = new SegmentedPicker({{settingsText("Observation"), std::nullopt}, {settingsText("Protection"), std::nullopt}});
    modePicker_->setFixedWidth(220);
    modeRow_ = new SettingsRow("Mode actuel", QString(), QString("eye.fill"), modePicker_);
    group->add(modeRow_);
    group->add(new SettingsDivider);
    // Here position 0 means ask and 1 means refuse, so askMode_ true corresponds to index 0.
    askPicker_ = new SegmentedPicker({{settingsText("Demander"), std::nullopt}, {settingsText("Refuser"), std::nullopt}});
    askPicker_->setFixedWidth(220);
    askRow_ = new SettingsRow("Quand un outil IA veut entrer", QString(), QString("questionmark.bubble"), askPicker_);
    group->add(askRow_);
    group->add(new SettingsDivider);
    permissionsRow_ = new SettingsRow("Outils autorisés", QString(), QString("checkmark.shield"));
    group->add(permissionsRow_);
    exceptionBox_ = new QWidget;
    exceptionLayout_ = new QVBoxLayout(exceptionBox_);
    exceptionLayout_->setContentsMargins(0, 0, 0, 0);
    exceptionLayout_->setSpacing(0);
    group->add(exceptionBox_);
    protectionErrorRow_ = new SettingsRow("Enregistrement impossible", QString(), QString("exclamationmark.triangle"));
    protectionErrorRow_->setVisible(false);
    group->add(protectionErrorRow_);

    connect(modePicker_, &SegmentedPicker::activated, this, [this](int index) {
        state_.setProtectionMode(index == 1 ? ProtectionMode::protection : ProtectionMode::observation);
    });
    connect(askPicker_, &SegmentedPicker::activated, this, [this](int index) {
        const bool ask = index == 0;
        if (!deps_.protectionFile) return;
        // A failed write must not leave the picker on a value that was not saved. For example, the
        // user picks index 1, so ask is false; if the write fails while the file still says true,
        // askMode_ becomes true, and refresh moves the picker back to 0 and shows the error row.
        if (auto saved = deps_.protectionFile->setAsk(ask); !saved) {
            protectionSaveError_ = saved.error();
            askMode_ = deps_.protectionFile->ask().value_or(true);  // what the file still says
        } else {
            protectionSaveError_.reset();
            askMode_ = ask;
        }
        state_.reloadProtectionAsk();
        refresh();
    });
    return group;
}

// Reads the rows from the layout, not from exceptions_. The two can differ briefly after a
// removal, because the list is updated at once and the rows are rebuilt later.
std::vector<SettingsRow*> GeneralSettingsView::exceptionRows() const {
    std::vector<SettingsRow*> rows;
    for (int i = 0; i < exceptionLayout_->count(); ++i)
        if (auto* r = qobject_cast<SettingsRow*>(exceptionLayout_->itemAt(i)->widget())) rows.push_back(r);
    return rows;
}

// Reloads the cached values and redraws. An unreadable ask setting counts as true.
// protectionSaveError_ is left alone, so an earlier error stays visible until a later write from
// this page succeeds.
void GeneralSettingsView::reloadProtectionSettings() {
    if (!deps_.protectionFile) return;
    const double now = deps_.now ? deps_.now() : Clock::live().wallNow();
    exceptions_ = deps_.protectionFile->exceptions(now);
    askMode_ = deps_.protectionFile->ask().value_or(true);
    state_.reloadProtectionAsk();
    rebuildExceptionRows();
    refresh();
}

void GeneralSettingsView::rebuildExceptionRows() {
    // takeAt hands over the layout item but leaves its widget a child of exceptionBox_, so both
    // need removing. The widget is hidden now because deleteLater acts only once control returns
    // to the event loop; a plain delete could destroy a button whose signal is still running.
    while (QLayoutItem* item = exceptionLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const auto& exception : exceptions_) {
        auto* remove = settingsButton("Retirer");
        auto* row = new SettingsRow(QString(), QString(), QString("terminal"), remove);
        row->setTitle(q(SettingsTexts::exceptionTitle(exception)));
        row->setSubtitle(q(SettingsTexts::exceptionSubtitle(exception)));
        // The exception is captured by value because the loop's reference does not outlive this
        // function. protectionFile needs no check here: exceptions_ is filled from that file, so
        // without one there are no rows.
        connect(remove, &QPushButton::clicked, this, [this, exception] {
            const double now = deps_.now ? deps_.now() : Clock::live().wallNow();
            if (auto saved = deps_.protectionFile->remove(exception, now); !saved)
                protectionSaveError_ = saved.error();
            else
                protectionSaveError_.reset();
            // The list is read again after a failure as well, so an exception that could not be
            // removed stays on the page next to the error.
            exceptions_ = deps_.protectionFile->exceptions(now);
            // The button's own row goes: finish the click before rebuilding.
            QMetaObject::invokeMethod(this, [this] {
                rebuildExceptionRows();
                refresh();
            }, Qt::QueuedConnection);
        });
        exceptionLayout_->addWidget(row);
    }
}

// Stores the language before asking, so "later" does not lose the choice. showRestartAlert_ stays
// true until an answer arrives, or for good when askRestart is not set.
void GeneralSettingsView::languageChanged() {
    if (deps_.defaults) writeToUserDefaults(state_.settings().language, *deps_.defaults);
    showRestartAlert_ = true;
    if (!deps_.askRestart) return;
    deps_.askRestart(this, [this, alive = std::weak_ptr<int>(alive_)](bool relaunchNow) {
        if (alive.expired()) return;
        showRestartAlert_ = false;
        if (!relaunchNow || !deps_.relaunch) return;
        // The next launch opens where the user is: this window's place and size, this tab.
        if (deps_.defaults) {
            // Combines the position including the window frame with the size excluding it, which
            // is the pair that QWidget's move and resize take. A frame at (100, 80) around a 900
            // by 600 content area gives QRect(100, 80, 900, 600).
            const QWidget* frame = window();
            WindowPlace{QRect(frame->frameGeometry().topLeft(), frame->size()), state_.selectedSection(),
                        SettingsCategory::general}
                .remember(*deps_.defaults);
        }
        // Comes last, so that the window's place has been remembered before the relaunch is
        // requested.
        deps_.relaunch();
    });
}

void GeneralSettingsView::refresh() {
    const AppSettings& s = state_.settings();
    if (deps_.services) setSilently(launch_, LoginItem::isEnabled(*deps_.services));
    // Without a tray there is no icon to show and closing the window quits: the switch is off
    // and says why, whatever the setting.
    const bool tray = !deps_.trayAvailable || deps_.trayAvailable();
    // Only the display is forced off; the stored setting is untouched and shows again once a
    // refresh finds a tray.
    setSilently(menuBar_, tray && s.showMenuBarIcon);
    menuBar_->setEnabled(tray);
    menuBarRow_->setSubtitle(settingsText(
        tray ? "Une icône de la zone de notification donne accès au statut et aux alertes. Fenêtre fermée, l'app "
               "continue de surveiller depuis cette icône."
             : "Ce bureau n'a pas de zone de notification : l'icône ne peut pas s'afficher, et fermer la fenêtre "
               "quitte Quorrin."));
    setSilently(appearance_, appearance_->findData(static_cast<int>(s.appearance)));
    setSilently(language_, language_->findData(static_cast<int>(s.language)));
    refreshUpdates();

    const ProtectionMode mode = state_.protectionMode();
    modePicker_->setCurrentIndex(mode == ProtectionMode::protection ? 1 : 0);
    modeRow_->setIcon(qs(icon(mode)));
    modeRow_->setSubtitle(q(SettingsTexts::modeSubtitle(mode, state_.protectionHealth())));
    askPicker_->setCurrentIndex(askMode_ ? 0 : 1);
    askRow_->setSubtitle(q(SettingsTexts::askSubtitle(askMode_)));
    permissionsRow_->setSubtitle(q(SettingsTexts::permissionsSubtitle(exceptions_.empty())));
    protectionErrorRow_->setVisible(protectionSaveError_.has_value());
    protectionErrorRow_->setSubtitle(q(protectionSaveError_.value_or("")));
}

void GeneralSettingsView::refreshUpdates() {
    // A non-null switch means that updateGroup found an updater with a configuration, so the
    // updater can be dereferenced below.
    if (!automaticUpdates_) return;
    setSilently(automaticUpdates_, deps_.updater->automaticallyChecks());
    checkUpdates_->setEnabled(deps_.updater->canCheckForUpdates());
    const auto last = deps_.updater->lastCheckDate();
    // The flag tells "nothing shown yet" from "shown without a date", since shownLastCheck_ is
    // empty in both cases. On a first call without a date the two optionals are equal, and without
    // the flag the dash would not be placed. Later calls with the same date keep the existing
    // widget.
    if (!lastCheckShown_ || last != shownLastCheck_) {
        lastCheckShown_ = true;
        shownLastCheck_ = last;
        if (last) {
            auto* age = new RelativeAgeText(*last, nullptr, deps_.now);
            age->setFont(DSTypography::mono());
            lastCheck_->set(age);
        } else {
            lastCheck_->set(new DSLabel(settingsText("—"), DSTypography::mono(), DSColors::textTertiary()));
        }
    }
}

}  // namespace quorrin

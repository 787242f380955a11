/*
 * Builds the advanced settings screen and keeps it in step with the background service, its
 * registration and the longer jobs started from here. The constructor creates the rows once,
 * connects the sources of change to refresh() and runs it a first time; after that, handlers
 * change a state and refresh() rewrites texts, badges and visibility from it. Dialogs, measuring,
 * log writing and uninstalling go through a table of replaceable functions, which live() fills
 * with the real ones. The jobs answer through callbacks, and those given by the view hold a weak
 * reference to alive_, so an answer that comes after the view is gone touches none of its members.
 */
#include "app/Features/Settings/AdvancedSettingsView.hpp"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <thread>

#include "app/Features/EventDetail/EventExport.hpp"
#include "app/DesignSystem/DSFileDialog.hpp"
#include "app/DesignSystem/DSMessageBox.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSDot.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/RelativeAgeText.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/EndpointSecurity/EndpointSecurityPanel.hpp"
#include "app/Features/Settings/LogExport.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"
#include "app/Features/Settings/SettingsControls.hpp"
#include "app/Services/EndpointSecurityExtension.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/MainQueue.hpp"
#include "platform/core/LogStore.hpp"
#include "platform/workspace/Workspace.hpp"

namespace quorrin {

namespace {

// Converts the text as it is, read as UTF-8. It suits what is ready to show, such as a path, a
// version or an error message; the screen's fixed wording goes through settingsText() instead.
QString q(const std::string& text) { return QString::fromStdString(text); }

// The badge comes back without a parent, so the row or slot it is handed to has to take it over.
DSStatusBadge* badge(DSStatusKind kind, const std::string& label) {
    return new DSStatusBadge(kind, q(label));
}

// An empty label in the monospaced font, filled by refresh().
DSLabel* monoLabel() { return new DSLabel(QString(), DSTypography::mono(), DSColors::textSecondary()); }

// Runs `work` on a thread of its own and hands its result to `then` on the main thread.
template <typename Result>
void detached(std::function<Result()> work, std::function<void(Result)> then) {
    // Nothing joins this thread, so the result can arrive long after the caller has returned:
    // `work` must own what it reads, and `then` must check for itself that its target still
    // exists. The lambda is mutable because captures are otherwise const, and std::move on a const
    // function would copy it.
    std::thread([work = std::move(work), then = std::move(then)]() mutable {
        Result result = work();
        // `then` and the result move into the queued closure, since this thread's locals are gone
        // by the time the main thread runs it. Widgets may be touched only from there.
        MainQueue::async([then = std::move(then), result = std::move(result)] { then(result); });
    }).detach();
}

}  // namespace

AdvancedSettingsDependencies AdvancedSettingsDependencies::live() {
    AdvancedSettingsDependencies d;
    // Must not be null: the view's constructor dereferences it to build registration_.
    d.services = &ServiceManager::live();
    d.pinger = DaemonPinger::Dependencies::live();
    // Null stands for an extension that is not bundled; programsGroup() then leaves its whole
    // group out of the screen.
    d.bundledExtension = []() -> EndpointSecurityExtension* {
        auto& ext = EndpointSecurityExtension::shared();
        return ext.isBundled() ? &ext : nullptr;
    };
    // The size is computed on a detached thread, so a large data folder does not freeze the window
    // while it is walked.
    d.measureDataSize = [](std::function<void(std::string)> done) {
        detached<std::string>([] { return AdvancedSettingsLogic::formattedDataDirectorySize(); }, std::move(done));
    };
    // The choice is the return value, not a callback, so exportLogs() goes no further until the
    // user has answered.
    d.chooseExportFile = [](const std::string& proposed) -> std::optional<std::string> {
        const QString start = EventExport::startPath(q(proposed));
        return dsSaveFileName(QApplication::activeWindow(), QString(), start, settingsText("Texte brut") + " (*.txt)");
    };
    // The lambda copies the destination because the worker thread may still need it after the
    // caller's string is gone. The end of the exported period is the time at which the worker
    // starts, not the time of the click.
    d.writeLogs = [](const std::string& destination, std::function<void(bool)> done) {
        detached<bool>([destination] { return LogExport::writeLogs(destination, Clock::live().wallNow()); },
                       std::move(done));
    };
    d.openConsole = [] {
        // The programs' log files, in the desktop's file manager.
        const std::string folder = std::filesystem::path(LogStore::defaultPath("Quorrin")).parent_path().string();
        Workspace::open(QUrl::fromLocalFile(QString::fromStdString(folder)).toString().toStdString());
    };
    // exec() runs its own event loop, so this returns only once the box is closed, and `done` has
    // then been called exactly once, before the return.
    d.confirmClearHistory = [](QWidget* anchor, std::function<void(bool)> done) {
        QMessageBox box(QMessageBox::Warning, settingsText("Effacer l'historique ?"),
                        settingsText("Effacer l'historique ?"), QMessageBox::NoButton, anchor);
        box.setInformativeText(settingsText(
            "Les événements et les alertes enregistrés sur cet ordinateur seront supprimés, sans retour possible. Les "
            "règles, les zones et les réglages sont conservés."));
        auto* clear = box.addButton(settingsText("Effacer l'historique"), QMessageBox::DestructiveRole);
        box.addButton(settingsText("Annuler"), QMessageBox::RejectRole);
        dsRoomyMessageBox(box);
        box.exec();
        // Compared by button, not by role: cancelling or closing the box with Escape gives another
        // button and so counts as a refusal.
        done(box.clickedButton() == clear);
    };
    // The answer has three values: false uninstalls and keeps the data, true uninstalls and erases
    // it, and nullopt does nothing. The callback must tell nullopt from false, since both would
    // read as "no" in a careless test.
    d.confirmUninstall = [](QWidget* anchor, std::function<void(std::optional<bool>)> done) {
        QMessageBox box(QMessageBox::Warning, settingsText("Désinstaller Quorrin ?"),
                        settingsText("Désinstaller Quorrin ?"), QMessageBox::NoButton, anchor);
        box.setInformativeText(settingsText(
            "Le service système et le service en arrière-plan sont retirés (le système demande le mot de passe "
            "administrateur pour le service système), puis le dossier de l'app est placé dans la corbeille et elle se "
            "ferme. Vos événements, alertes, zones et règles sont "
            "gardés, sauf si vous choisissez de les effacer."));
        auto* keep = box.addButton(settingsText("Désinstaller et garder mes données"), QMessageBox::AcceptRole);
        auto* erase = box.addButton(settingsText("Désinstaller et effacer mes données"), QMessageBox::DestructiveRole);
        box.addButton(settingsText("Annuler"), QMessageBox::RejectRole);
        dsRoomyMessageBox(box);
        box.exec();
        // Leaving the box by any way other than the two uninstall buttons falls through to
        // nullopt.
        if (box.clickedButton() == keep) done(false);
        else if (box.clickedButton() == erase) done(true);
        else done(std::nullopt);
    };
    d.uninstall = [](bool eraseData, std::function<void(AppUninstaller::Outcome)> done) {
        // Handed to the uninstaller as its way to tell the user that a restart is needed. The
        // message box blocks until it is dismissed and `closed` is called after it, so whatever
        // waits on `closed` cannot begin while the message is still being read.
        auto tell = [](std::function<void()> closed) {
            QMessageBox::information(QApplication::activeWindow(), settingsText(AppUninstaller::restartTitle),
                                     settingsText(AppUninstaller::restartMessage));
            closed();
        };
        AppUninstaller::run(eraseData, AppUninstaller::live(tell), std::move(done));
    };
    d.versionText = [] { return AdvancedSettingsLogic::bundleVersionText(); };
    d.now = [] { return Clock::live().wallNow(); };
    return d;
}

AdvancedSettingsView::AdvancedSettingsView(AppState& state, QWidget* parent)
    : AdvancedSettingsView(state, AdvancedSettingsDependencies::live(), parent) {}

// registration_ and pinger_ are made from deps_, not from the parameter, which has been moved from
// by then. Members are initialised in the order of their declaration, so deps_ has to stay
// declared ahead of both.
AdvancedSettingsView::AdvancedSettingsView(AppState& state, AdvancedSettingsDependencies dependencies, QWidget* parent)
    : QWidget(parent),
      state_(state),
      deps_(std::move(dependencies)),
      registration_(*deps_.services),
      pinger_(std::make_unique<DaemonPinger>(deps_.pinger)) {
    // Has to come before the connections and the first refresh(), which dereferences the row,
    // label and button pointers set here without testing them.
    build();
    // A plain function member, not a Qt connection: it is not cut when the view is destroyed,
    // which is why the destructor resets it.
    registration_.changed = [this] { refresh(); };
    // The pinger reports its progress, its result and its error as three separate signals. Each
    // one redraws the whole screen, so the order in which they come does not matter.
    connect(pinger_.get(), &DaemonPinger::isPingingChanged, this, &AdvancedSettingsView::refresh);
    connect(pinger_.get(), &DaemonPinger::lastResultChanged, this, &AdvancedSettingsView::refresh);
    connect(pinger_.get(), &DaemonPinger::lastErrorChanged, this, &AdvancedSettingsView::refresh);
    connect(&state_, &AppState::changed, this, &AdvancedSettingsView::refresh);
    connect(&state_, &AppState::loadingChanged, this, &AdvancedSettingsView::refresh);
    // The cast gives null when the process has only a QCoreApplication, which has no such signal;
    // the view then works without following activation.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            // Coming back to the app is when the user may have just changed the service elsewhere,
            // for instance in the system's settings.
            if (s == Qt::ApplicationActive) becameActive();
        });
    // Fills the texts that build() left empty and hides the conditional rows that have nothing to
    // say, before the view is first shown.
    refresh();
}

// Drops the callback that captured `this`, so that a change reported while the members are being
// destroyed cannot call refresh() on a view that is half gone.
AdvancedSettingsView::~AdvancedSettingsView() { registration_.changed = nullptr; }

// Puts the row and the divider above it in one box, to be hidden or shown together. Hiding the row
// alone would leave its divider behind, next to the following one. Callers keep the box for its
// visibility and, where the contents change, the row for its texts.
QWidget* AdvancedSettingsView::conditional(SettingsRow* row) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SettingsDivider);
    layout->addWidget(row);
    return box;
}

// The order of the calls is the order on screen. The groups also set the members that refresh()
// uses, so a group removed from here needs its lines removed there too.
void AdvancedSettingsView::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addWidget(new SettingsHeader("Avancé", "Données, service en arrière-plan et dépannage.", this));
    layout->addWidget(dataGroup());
    layout->addWidget(daemonGroup());
    // Null when no extension is bundled. programsPanel_ then stays unset, and refresh() judges the
    // service without that part.
    if (auto* programs = programsGroup()) layout->addWidget(programs);
    layout->addWidget(onboardingGroup());
    layout->addWidget(logsGroup());
    layout->addWidget(removalGroup());
    layout->addWidget(aboutGroup());
    layout->addStretch(1);
}

SettingsGroup* AdvancedSettingsView::dataGroup() {
    auto* data = new SettingsGroup(
        "Données", QString("Toutes les données sont stockées localement dans ~/.config/quorrin/ et ~/.local/share/quorrin/."));
    // Shows dataSizeText_, which refresh() copies here and measureDataSize() updates when its
    // answer arrives.
    dataSize_ = monoLabel();
    data->add(new SettingsRow("Espace disque utilisé", QString("Base d'événements et cache des analyses."),
                              QString("externaldrive"), dataSize_));
    return data;
}

// The background service: one account of it, however it is looked at (its state, its last
// reading, its version, its start with the session, a check that it answers).
SettingsGroup* AdvancedSettingsView::daemonGroup() {
    auto* daemon = new SettingsGroup(
        "Service en arrière-plan",
        QString("Le service en arrière-plan de votre session (QuorrinDaemon) lit l'inventaire et observe vos zones. Une "
                "fois activé, il démarre avec votre session."));
    // Each of these adds its rows straight to the group without a divider before the first or
    // after the last, so the dividers between the parts are placed here.
    addDaemonStateRows(daemon);
    daemon->add(new SettingsDivider);
    addDaemonVersionRows(daemon);
    daemon->add(new SettingsDivider);
    addRegistrationRows(daemon);
    daemon->add(new SettingsDivider);
    addDaemonCheckRows(daemon);
    return daemon;
}

// Its state, its last reading and a button that reads it again.
void AdvancedSettingsView::addDaemonStateRows(SettingsGroup* daemon) {
    auto* statusBox = new QWidget;
    auto* statusRow = new QHBoxLayout(statusBox);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    // A slot, not a fixed dot: refresh() puts a new dot in it when the colour or the pulsing
    // changes.
    daemonDot_ = new WidgetSlot;
    daemonRunningText_ = new DSLabel(QString(), DSTypography::captionEmphasized(), DSColors::textSecondary());
    statusRow->addWidget(daemonDot_);
    statusRow->addWidget(daemonRunningText_);
    serviceStatus_ = new SettingsRow("Statut", QString(), QString("powerplug.fill"), statusBox);
    daemon->add(serviceStatus_);
    daemon->add(new SettingsDivider);
    lastSnapshot_ = new WidgetSlot;
    daemon->add(new SettingsRow("Dernière lecture", QString("Heure de la dernière lecture de l'état du service."),
                                QString("clock.arrow.circlepath"), lastSnapshot_));
    daemon->add(new SettingsDivider);
    refreshButton_ = new ProgressButton;
    daemon->add(new SettingsRow("Relire maintenant", QString("Relit tout l'état du service."), QString("arrow.clockwise"),
                                refreshButton_));
    connect(refreshButton_->button(), &QPushButton::clicked, this, [this] {
        // Two sources are read again, because the start with the session comes from registration_
        // and the rest of the service's state from state_. Refreshing one would leave the other
        // part of the group as it was.
        registration_.refreshStatus();
        state_.refresh();
    });
}

// Its version and whether it is this app's, the update and program rows shown when it is
// not, and its restart.
void AdvancedSettingsView::addDaemonVersionRows(SettingsGroup* daemon) {
    auto* versionBox = new QWidget;
    auto* versionRow = new QHBoxLayout(versionBox);
    versionRow->setContentsMargins(0, 0, 0, 0);
    versionRow->setSpacing(8);
    versionText_ = monoLabel();
    freshnessBadge_ = new WidgetSlot;
    versionRow->addWidget(versionText_);
    versionRow->addWidget(freshnessBadge_);
    daemon->add(new SettingsRow("Version", std::nullopt, QString("tag"), versionBox));
    updateRow_ = new SettingsRow("Mise à jour du service en arrière-plan", QString(), QString("arrow.triangle.2.circlepath"));
    // The row is kept for its subtitle and the box for its visibility; refresh() shows it only
    // when there is an update message.
    updateRowBox_ = conditional(updateRow_);
    daemon->add(updateRowBox_);
    programPath_ = monoLabel();
    // The same 280 pixels as the width refresh() shortens the path to. Change both together, or
    // the path is cut by the label or shortened more than it needs to be.
    programPath_->setMaximumWidth(280);
    programPath_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    programRowBox_ = conditional(new SettingsRow("Programme du service en arrière-plan", std::nullopt, QString("folder"), programPath_));
    daemon->add(programRowBox_);
    daemon->add(new SettingsDivider);
    restartButton_ = new ProgressButton;
    restartRow_ = new SettingsRow("Redémarrer le service en arrière-plan", QString(), QString("arrow.clockwise"), restartButton_);
    daemon->add(restartRow_);
    // Only asks for the restart. The progress shown on the button and any problem come back
    // through the app state, which triggers refresh().
    connect(restartButton_->button(), &QPushButton::clicked, this, [this] { state_.restartDaemon(); });
}

// Its start with the session: one control, the one its state offers; the system's pane
// where there is one, and the last error.
void AdvancedSettingsView::addRegistrationRows(SettingsGroup* daemon) {
    // "Activer" is only a first text: refresh() replaces it with the action that fits the current
    // status.
    registrationButton_ = settingsButton("Activer");
    registrationRow_ = new SettingsRow("Démarrage avec la session", QString(), QString("gearshape.2"), registrationButton_);
    daemon->add(registrationRow_);
    connect(registrationButton_, &QPushButton::clicked, this, [this] {
        // What the button does is worked out again at the click from the last known registration
        // status, not read from the button's text. The first two arguments, which say whether the
        // state is a mock one and whether the service runs, are passed as false: only the
        // registration status counts here.
        if (AdvancedSettingsLogic::daemonAccount(false, false, registration_.lastStatus()).registers)
            registration_.registerService();
        else
            registration_.unregister();
    });
    // Only where the system has a pane that approves background services.
    if (Workspace::canOpen(DaemonRegistration::loginItemsSettingsURL)) {
        daemon->add(new SettingsDivider);
        auto* openSettings = settingsButton("Ouvrir");
        // The log folder's button is also labelled "Ouvrir", so the object name is what tells the
        // two apart.
        openSettings->setObjectName(QStringLiteral("openSystemSettings"));
        daemon->add(new SettingsRow("Ouvrir Réglages Système",
                                    QString("Accède au volet « Ouverture & extensions » pour activer le service en arrière-plan."),
                                    QString("arrow.up.right.square"), openSettings));
        connect(openSettings, &QPushButton::clicked, this, [] { DaemonRegistration::openSystemSettings(); });
    }
    registrationErrorRow_ = new SettingsRow("Dernière erreur", QString(), QString("exclamationmark.triangle"),
                                            badge(DSStatusKind::critical, "Erreur"));
    // Stays hidden until registration_ has an error to report, and hides again once it has none.
    registrationErrorBox_ = conditional(registrationErrorRow_);
    daemon->add(registrationErrorBox_);
}

// A check that it answers, and what it answered.
void AdvancedSettingsView::addDaemonCheckRows(SettingsGroup* daemon) {
    checkButton_ = new ProgressButton;
    daemon->add(new SettingsRow("Vérifier le service",
                                QString("Vérifie que le service en arrière-plan répond et affiche sa version."),
                                QString("dot.radiowaves.left.and.right"), checkButton_));
    // Nothing is read back here: the outcome arrives through the pinger's signals, which fill the
    // two rows below.
    connect(checkButton_->button(), &QPushButton::clicked, this, [this] { pinger_->ping(); });
    pingResultRow_ = new SettingsRow("Réponse du service", QString(), QString("checkmark.seal"),
                                     badge(DSStatusKind::success, "Répond"));
    pingResultBox_ = conditional(pingResultRow_);
    daemon->add(pingResultBox_);
    pingErrorRow_ = new SettingsRow("Le service ne répond pas", QString(), QString("xmark.octagon"),
                                    badge(DSStatusKind::critical, "Erreur"));
    pingErrorBox_ = conditional(pingErrorRow_);
    daemon->add(pingErrorBox_);
}

// The Endpoint Security panel, when the extension is in the bundle; null otherwise.
SettingsGroup* AdvancedSettingsView::programsGroup() {
    // The function itself may be unset in a given set of dependencies; that counts as no
    // extension.
    EndpointSecurityExtension* ext = deps_.bundledExtension ? deps_.bundledExtension() : nullptr;
    if (!ext) return nullptr;
    auto* programs = new SettingsGroup(
        "Identification des programmes",
        QString("Quorrin utilise son service système, qui tourne en root, pour savoir quel programme "
                "modifie les fichiers de vos zones sensibles. Il se démarre par polkit, qui demande le mot de passe "
                "administrateur."));
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 12, 16, 12);
    // The panel is given the extension by reference, so the object returned by bundledExtension()
    // has to outlive it. The live one is the shared instance.
    programsPanel_ = new EndpointSecurityPanel(state_, *ext, true);
    boxLayout->addWidget(programsPanel_);
    // The status row above tells the weakest part, this one included.
    connect(programsPanel_, &EndpointSecurityPanel::stateChanged, this, &AdvancedSettingsView::refresh);
    // Added after the connection above, through which a change in the panel also updates the
    // "Statut" row in another group.
    programs->add(box);
    return programs;
}

// The first-run wizard, shown again on request.
SettingsGroup* AdvancedSettingsView::onboardingGroup() {
    auto* onboarding = new SettingsGroup(
        "Assistant de démarrage",
        QString("L'assistant de démarrage ne s'affiche qu'au premier lancement. Vous pouvez le réafficher pour "
                "vérifier ou corriger l'activation du service en arrière-plan et des notifications."));
    auto* again = settingsButton("Réafficher");
    onboarding->add(new SettingsRow("Réafficher l'assistant de démarrage",
                                    QString("Reprend la configuration initiale à sa première étape."),
                                    QString("sparkles"), again));
    connect(again, &QPushButton::clicked, this, [this] { state_.resetOnboarding(); });
    return onboarding;
}

// The log folder, the logs' export and clearing the history, with the note of the last.
SettingsGroup* AdvancedSettingsView::logsGroup() {
    auto* logs = new SettingsGroup(
        "Journaux et historique",
        QString("Les journaux restent sur cet ordinateur. Pour une demande d'assistance, exportez-les et joignez le "
                "fichier à votre message ; ils contiennent des noms de fichiers et de dossiers de cet ordinateur, "
                "relisez-les avant de les envoyer."));
    auto* console = settingsButton("Ouvrir");
    console->setObjectName(QStringLiteral("openLogFolder"));
    logs->add(new SettingsRow(
        "Ouvrir le dossier des journaux",
        QString("Ouvre dans le gestionnaire de fichiers le dossier où Quorrin écrit ses journaux (un fichier par "
                "programme)."),
        QString("folder"), console));
    connect(console, &QPushButton::clicked, this, [this] {
        if (deps_.openConsole) deps_.openConsole();
    });
    logs->add(new SettingsDivider);
    exportButton_ = new ProgressButton;
    logs->add(new SettingsRow(
        "Exporter les journaux",
        QString("Enregistre dans un fichier texte les journaux de Quorrin de votre compte, sur les dernières 24 heures."),
        QString("square.and.arrow.up"), exportButton_));
    connect(exportButton_->button(), &QPushButton::clicked, this, &AdvancedSettingsView::exportLogs);
    logs->add(new SettingsDivider);
    clearButton_ = new ProgressButton;
    logs->add(new SettingsRow(
        "Effacer l'historique",
        QString("Supprime les événements et les alertes enregistrés ; les règles, les zones et les réglages restent."),
        QString("trash"), clearButton_));
    connect(clearButton_->button(), &QPushButton::clicked, this, [this] {
        // Set before asking, because the live dialog answers before confirmClearHistory() returns:
        // set afterwards, the flag would stay true with no question open.
        askClearHistory_ = true;
        // The weak reference is tested before any member is touched, since the answer may come
        // once the view is gone.
        deps_.confirmClearHistory(this, [this, alive = std::weak_ptr<int>(alive_)](bool confirmed) {
            if (alive.expired()) return;
            askClearHistory_ = false;
            if (confirmed) clearHistory();
        });
    });
    noteBadge_ = new WidgetSlot;
    // One note row serves both the export and the clearing, so its title, text, icon and badge are
    // all left for refresh() to fill from historyNote_.
    noteRow_ = new SettingsRow("", QString(), QString("checkmark.circle"), noteBadge_);
    noteBox_ = conditional(noteRow_);
    logs->add(noteBox_);
    return logs;
}

// Uninstalling, and what stopped it.
SettingsGroup* AdvancedSettingsView::removalGroup() {
    auto* removal = new SettingsGroup(
        "Désinstallation",
        QString("Placer l'app dans la corbeille ne suffit pas : son service système et son service en arrière-plan "
                "resteraient en marche. Désinstallez depuis ici."));
    uninstallButton_ = new ProgressButton;
    removal->add(new SettingsRow(
        "Désinstaller Quorrin",
        QString("Retire le service système, arrête le service en arrière-plan, puis place le dossier de l'app dans la corbeille."),
        QString("trash"), uninstallButton_));
    connect(uninstallButton_->button(), &QPushButton::clicked, this, [this] {
        // Raised before the question for the same reason as askClearHistory_: the answer may come
        // during the call.
        askUninstall_ = true;
        deps_.confirmUninstall(this, [this, alive = std::weak_ptr<int>(alive_)](std::optional<bool> eraseData) {
            if (alive.expired()) return;
            askUninstall_ = false;
            // Tests whether there is an answer, not what it is. An answer of false still
            // uninstalls and passes false on to keep the data; only nullopt stops here.
            if (eraseData) uninstall(*eraseData);
        });
    });
    uninstallProblemRow_ = new SettingsRow("Désinstallation interrompue", QString(), QString("exclamationmark.triangle"),
                                           badge(DSStatusKind::critical, "Erreur"));
    uninstallProblemBox_ = conditional(uninstallProblemRow_);
    removal->add(uninstallProblemBox_);
    return removal;
}

SettingsGroup* AdvancedSettingsView::aboutGroup() {
    auto* about = new SettingsGroup("À propos");
    // Read once, when the screen is built: refresh() does not touch it. A dash stands in when no
    // function is supplied.
    auto* version = new DSLabel(q(deps_.versionText ? deps_.versionText() : std::string("—")),
                                DSTypography::captionEmphasized(), DSColors::textSecondary());
    about->add(new SettingsRow("Quorrin", QString("Surveillance des assistants IA sur Linux."),
                               QString("shield.lefthalf.filled.badge.checkmark"), version));
    about->add(new SettingsDivider);
    about->add(new SettingsRow("© 2026 Quorrin", QString("Tous droits réservés."), QString("person.circle")));
    return about;
}

// Can run at any time on the main thread and as often as the signals ask, since it starts no work
// and only copies the current state to the widgets. The dot, the badges and the reading's age are
// replaced only when what they show has changed; the simpler texts are just set again.
void AdvancedSettingsView::refresh() {
    using Logic = AdvancedSettingsLogic;
    dataSize_->setText(q(dataSizeText_));

    const DaemonStatus status = state_.daemonStatus();
    // A service the user has not enabled is said so, neutrally: no error to report. Otherwise
    // the row tells the weakest part, the identification of programs included.
    const ServiceVerdict verdict = Logic::serviceVerdict(
        state_.daemonNotEnabled(), state_.lastError(),
        programsPanel_ ? std::optional(programsPanel_->current()) : std::nullopt);
    // A verbatim text, such as a reported error, is shown as received; the others are fixed
    // wordings and go through settingsText().
    serviceStatus_->setSubtitle(verdict.verbatim ? q(verdict.text) : settingsText(verdict.text.c_str()));
    // snapshotShown_ is needed for the first pass: with no reading yet, both times are empty and
    // compare equal, so without the flag the slot would stay blank instead of showing the dash.
    if (!snapshotShown_ || shownSnapshotAt_ != state_.lastSnapshotAt()) {
        snapshotShown_ = true;
        shownSnapshotAt_ = state_.lastSnapshotAt();
        if (shownSnapshotAt_) {
            auto* age = new RelativeAgeText(*shownSnapshotAt_, nullptr, deps_.now);
            age->setFont(DSTypography::mono());
            lastSnapshot_->set(age);
        } else {
            lastSnapshot_->set(new DSLabel(settingsText("—"), DSTypography::mono(), DSColors::textTertiary()));
        }
    }
    // Both labels are the same, so the text does not change while loading.
    refreshButton_->setProgress(state_.isLoading(), "Relire", "Relire");

    // Daemon
    const AppServiceStatus agentStatus = registration_.lastStatus();
    // The verdict's colour replaces the account's only when the latter is success. If the service
    // runs but the identification of programs is at critical, the dot turns critical; if the
    // account is already at another kind, it keeps its own.
    DaemonAccount account = Logic::daemonAccount(status == DaemonStatus::mock, state_.daemonRunning(), agentStatus);
    // A running service whose weaker part does not follow shows that part's colour.
    if (verdict.kind && account.kind == DSStatusKind::success) account.kind = *verdict.kind;
    // Null on the first pass, when the slot is still empty, which makes the next test build the
    // dot. Later on, a dot with the same kind and pulsing is kept as it is.
    auto* dot = qobject_cast<DSDot*>(daemonDot_->child());
    if (!dot || dot->pulsing() != account.pulsing || dot->kind() != account.kind)
        daemonDot_->set(new DSDot(account.kind, account.pulsing));
    daemonRunningText_->setText(settingsText(account.state.c_str()));
    const auto& ping = state_.daemonPing();
    const auto freshness = state_.daemonFreshness();
    versionText_->setText(q(Logic::daemonVersionText(ping)));
    const auto fresh = Logic::daemonFreshnessBadge(state_.isRestartingDaemon(), freshness);
    auto* shownFresh = qobject_cast<DSStatusBadge*>(freshnessBadge_->child());
    // No verdict on the version means no badge at all, so one left from an earlier state is taken
    // out.
    if (!fresh) {
        if (shownFresh) freshnessBadge_->set(nullptr);
    } else if (!shownFresh || shownFresh->kind() != fresh->kind || shownFresh->text() != settingsText(fresh->label.c_str())) {
        freshnessBadge_->set(badge(fresh->kind, fresh->label));
    }
    // The message alone decides whether the row is seen; the empty subtitle set when there is none
    // is never visible.
    const auto update = Logic::daemonUpdateMessage(state_.isRestartingDaemon(), freshness, state_.daemonRestartProblem());
    updateRowBox_->setVisible(update.has_value());
    updateRow_->setSubtitle(q(update.value_or("")));
    // The path matters only when the service that answered is a program from elsewhere, and it is
    // known only from a ping that carries one. The tests run from left to right, so `ping` is
    // checked before it is dereferenced.
    const bool showProgram = freshness == DaemonFreshness::elsewhere && ping && ping->executablePath &&
                             !ping->executablePath->empty();
    programRowBox_->setVisible(showProgram);
    if (showProgram) {
        const QString path = q(*ping->executablePath);
        // Shortened in the middle, so that both the start of the path and the program's name stay
        // readable; the tooltip holds the whole path. The measure uses the label's own font, which
        // is what decides how much fits.
        programPath_->setText(programPath_->fontMetrics().elidedText(path, Qt::ElideMiddle, 280));
        programPath_->setToolTip(path);
    }
    restartRow_->setSubtitle(q(Logic::restartSubtitle(freshness, state_.daemonRestartProblem())));
    restartButton_->setProgress(state_.isRestartingDaemon(), "Redémarrer", "Redémarrer");

    // Registration
    registrationButton_->setText(settingsText(account.action.c_str()));
    registrationRow_->setSubtitle(settingsText(account.actionSubtitle.c_str()));
    registrationErrorBox_->setVisible(registration_.lastError().has_value());
    registrationErrorRow_->setSubtitle(q(registration_.lastError().value_or("")));
    checkButton_->setProgress(pinger_->isPinging(), "Vérifier", "Vérifier");
    // Comes after setProgress() so that this condition has the last word on the button. A check
    // can be started by hand only when none is running and the service is enabled.
    checkButton_->button()->setEnabled(!pinger_->isPinging() && agentStatus == AppServiceStatus::enabled);
    pingResultBox_->setVisible(pinger_->lastResult().has_value());
    // Emptied when there is no result, so a hidden row does not keep an old answer.
    pingResultRow_->setSubtitle(pinger_->lastResult() ? q(pinger_->lastResult()->summary()) : QString());
    // A service that is not registered is not expected to answer: no error for its silence.
    pingErrorBox_->setVisible(pinger_->lastError().has_value() && agentStatus != AppServiceStatus::notRegistered);
    pingErrorRow_->setSubtitle(q(pinger_->lastError().value_or("")));


    // Logs, history, uninstall
    exportButton_->setProgress(exportingLogs_, "Exporter…", "Export…");
    // The flag is raised by clearHistory() and lowered by its callback, so the button shows
    // "Effacement…" for exactly that time.
    clearButton_->setProgress(clearingHistory_, "Effacer…", "Effacement…");
    noteBox_->setVisible(historyNote_.has_value());
    if (historyNote_) {
        noteRow_->setTitle(q(historyNote_->title));
        noteRow_->setSubtitle(q(historyNote_->text));
        noteRow_->setIcon(historyNote_->failed ? "exclamationmark.triangle" : "checkmark.circle");
        auto* shownNote = qobject_cast<DSStatusBadge*>(noteBadge_->child());
        const DSStatusKind kind = historyNote_->failed ? DSStatusKind::critical : DSStatusKind::success;
        // Comparing the kind is enough, because the label depends on the same flag: critical goes
        // with "Erreur" and success with "Fait". Two successes in a row keep the badge and change
        // only the texts.
        if (!shownNote || shownNote->kind() != kind)
            noteBadge_->set(badge(kind, historyNote_->failed ? "Erreur" : "Fait"));
    }
    uninstallButton_->setProgress(uninstalling_, "Désinstaller…", "Désinstallation…");
    // The problem is cleared when a new attempt starts, so the row disappears as soon as the user
    // tries again.
    uninstallProblemBox_->setVisible(uninstallProblem_.has_value());
    uninstallProblemRow_->setSubtitle(q(uninstallProblem_.value_or("")));
}

// Finds a group by its title as written in the code: the title goes through settingsText() before
// the comparison, as what is on screen may differ from it. Returns the first match, or null when
// there is none, for instance for the programs group when no extension is bundled.
SettingsGroup* AdvancedSettingsView::group(const QString& title) const {
    const QString shown = settingsText(title.toStdString().c_str());
    for (auto* g : findChildren<SettingsGroup*>())
        if (g->titleLabel()->accessibleName() == shown) return g;
    return nullptr;
}

SettingsRow* AdvancedSettingsView::row(const QString& groupTitle, const QString& rowTitle) const {
    auto* g = group(groupTitle);
    if (!g) return nullptr;
    const QString shown = settingsText(rowTitle.toStdString().c_str());
    // findChildren() searches at every depth, so rows placed inside a conditional() box are found
    // too, even while they are hidden.
    for (auto* r : g->findChildren<SettingsRow*>())
        if (r->titleLabel()->text() == shown) return r;
    return nullptr;
}

// A row's control is either a plain button or a ProgressButton wrapping one; both give the button
// to press. Null when the group or the row is not found, or when the row ends with something else,
// such as a label or a badge.
QPushButton* AdvancedSettingsView::button(const QString& groupTitle, const QString& rowTitle) const {
    auto* r = row(groupTitle, rowTitle);
    if (!r) return nullptr;
    if (auto* b = qobject_cast<QPushButton*>(r->trailing())) return b;
    if (auto* p = qobject_cast<ProgressButton*>(r->trailing())) return p->button();
    return nullptr;
}

// The full reading made when the screen is shown. It adds the data size, which becameActive()
// leaves out because measuring means going through the files.
void AdvancedSettingsView::appeared() {
    measureDataSize();
    registration_.refreshStatus();
    pinger_->ping();
}

// Reads again only what may have changed while the user was in another app: the registration and
// whether the service answers.
void AdvancedSettingsView::becameActive() {
    registration_.refreshStatus();
    pinger_->ping();
}

void AdvancedSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. Only a show made by the app itself, such as opening this screen, counts as an
    // appearance.
    if (!event->spontaneous()) appeared();
}

void AdvancedSettingsView::measureDataSize() {
    if (!deps_.measureDataSize) return;
    // Until the answer comes, the previous size stays on screen. Two measures may overlap, and the
    // one that answers last is the one shown.
    deps_.measureDataSize([this, alive = std::weak_ptr<int>(alive_)](std::string text) {
        if (alive.expired()) return;
        dataSizeText_ = std::move(text);
        refresh();
    });
}

void AdvancedSettingsView::exportLogs() {
    const double now = deps_.now ? deps_.now() : 0;
    auto chosen = deps_.chooseExportFile(LogExport::proposedFileName(now));
    // A cancelled dialog gives no value or an empty path; leaving here, before any member changes,
    // keeps the previous note on screen.
    if (!chosen || chosen->empty()) return;
    // The flag, the cleared note and the refresh all come before the writing starts, so the button
    // shows the progress at once and an answer given during the call is not overwritten.
    exportingLogs_ = true;
    historyNote_.reset();
    refresh();
    // The note shows only the name: for /home/u/logs.txt it is given "logs.txt", and the full path
    // goes to writeLogs().
    const std::string fileName = std::filesystem::path(*chosen).filename().string();
    deps_.writeLogs(*chosen, [this, fileName, alive = std::weak_ptr<int>(alive_)](bool written) {
        if (alive.expired()) return;
        exportingLogs_ = false;
        // Made for both outcomes: `written` decides whether the note reports success or failure.
        historyNote_ = AdvancedSettingsLogic::exportNote(written, fileName);
        refresh();
    });
}

void AdvancedSettingsView::clearHistory() {
    clearingHistory_ = true;
    // An earlier note, even one about an export, goes away first, so it cannot be taken for the
    // result of this clearing.
    historyNote_.reset();
    refresh();
    state_.clearHistory([this, alive = std::weak_ptr<int>(alive_)](std::optional<AppState::HistoryClearProblem> problem) {
        if (alive.expired()) return;
        clearingHistory_ = false;
        historyNote_ = AdvancedSettingsLogic::historyNote(problem);
        refresh();
        // Measured again because the events are part of the size shown at the top of the screen.
        // It is done after a failure too, as the shown figure may then be out of date as well.
        measureDataSize();
    });
}

// Reached only after the user has confirmed; `eraseData` is that answer, passed on unchanged.
void AdvancedSettingsView::uninstall(bool eraseData) {
    uninstalling_ = true;
    uninstallProblem_.reset();
    refresh();
    deps_.uninstall(eraseData, [this, alive = std::weak_ptr<int>(alive_)](AppUninstaller::Outcome outcome) {
        if (alive.expired()) return;
        uninstalling_ = false;
        // Only an unfinished removal leaves a message. When the outcome is done, the button simply
        // returns to its idle text.
        if (!outcome.done) uninstallProblem_ = AdvancedSettingsLogic::uninstallProblem(outcome);
        refresh();
    });
}

}  // namespace quorrin

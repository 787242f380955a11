/*
 * Keeps a system tray icon and its menu in step with the application state. Two paths lead from
 * the state to the screen: each change signal refreshes the icon, tooltip and visibility, while
 * the menu is rebuilt from current values whenever it is about to open. Menu actions write back to
 * the state or call the functions handed in, and so do not update the menu themselves. A service
 * that is not enabled is treated apart from its reported status in both paths, so it does not
 * appear as an error.
 */
#include "app/Entry/MenuBarItem.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Services/AppUpdater.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString localized(const char* key) { return qs(Localized::string(key)); }
// The count is handed over as text, already converted, for the %lld place in the key.
QString trCount(const char* key, long long n) { return qs(Localized::format(key, {std::to_string(n)})); }

// A symbol of the system symbol font as a menu image.
QIcon symbolIcon(const char* name) {
    // The pixmap has twice the symbol's size in pixels and a device pixel ratio of 2, so a 16 by
    // 16 symbol gets 32 by 32 pixels while painting still uses 16 by 16 coordinates. The ratio
    // must be set before the painter opens.
    const QFont font = DSIcon::regular();
    const QSize size = DSSymbol::size(font);
    QPixmap pixmap(size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The palette is read at each call, so a rebuilt menu picks up the current text colour.
    const QColor ink = qGuiApp ? QGuiApplication::palette().color(QPalette::WindowText) : QColor(Qt::black);
    DSSymbol::paint(p, QRectF(QPointF(0, 0), QSizeF(size)), QString::fromLatin1(name), font, ink);
    // Painting must end before the pixmap is copied into the icon, since a pixmap should not be
    // shared while a painter is active on it.
    p.end();
    return QIcon(pixmap);
}

// An informational line: a title with its symbol, no action.
void addLine(QMenu& menu, const QString& title, const char* symbol) {
    QAction* line = menu.addAction(symbolIcon(symbol), title);
    line->setEnabled(false);
    line->setObjectName(QStringLiteral("info"));
}

}  // namespace

// The three functions hold a reference to the updater, which must therefore outlive every copy of
// the result.
MenuBarContent::Updates MenuBarContent::Updates::of(AppUpdater& updater) {
    return {[&updater] { return updater.isConfigured(); }, [&updater] { return updater.canCheckForUpdates(); },
            [&updater] { updater.checkForUpdates(); }};
}

MenuBarContent::MenuBarContent(AppState& state, Updates updates, std::function<void()> showMainWindow,
                               std::function<void()> quit)
    : state_(state), updates_(std::move(updates)), showMainWindow_(std::move(showMainWindow)), quit_(std::move(quit)) {}

// Starts from an empty menu on each call, so it can be repeated without doubling entries. Clearing
// deletes the actions the menu owns, and their connections go with them. The handlers capture the
// state or copies of the functions, never this object, and use the state as context, so they are
// disconnected when it is destroyed.
void MenuBarContent::build(QMenu& menu) const {
    menu.clear();
    AppState& state = state_;

    QAction* title = menu.addAction(QStringLiteral("Quorrin"));
    title->setEnabled(false);
    QFont headline = DSTypography::heading();
    title->setFont(headline);
    menu.addSeparator();

    // Service.
    // A service the user has not enabled is no error: nothing is observed, by choice.
    if (state.daemonNotEnabled()) {
        addLine(menu, localized("Service non activé"), "circle.dashed");
    } else {
        switch (state.daemonStatus()) {
            case DaemonStatus::running: addLine(menu, localized("Service actif"), "circle.fill"); break;
            case DaemonStatus::stopped: addLine(menu, localized("Service arrêté"), "circle.fill"); break;
            case DaemonStatus::connecting: addLine(menu, localized("Connexion en cours…"), "circle.dashed"); break;
            case DaemonStatus::error: addLine(menu, localized("Erreur du service en arrière-plan"), "exclamationmark.circle.fill"); break;
            case DaemonStatus::mock: addLine(menu, localized("Mode démonstration"), "circle.dashed"); break;
        }
    }

    // Alerts.
    const auto critical = static_cast<long long>(state.criticalAlerts().size());
    // Only one alert line is shown, the critical one first: 2 critical among 5 unresolved reads as
    // 2 critical, and the 5 is not mentioned.
    const auto open = static_cast<long long>(state.unresolvedAlerts().size());
    if (critical != 0) addLine(menu, trCount("%lld alertes critiques", critical), "exclamationmark.triangle.fill");
    else if (open != 0) addLine(menu, trCount("%lld alertes en cours", open), "bell");
    else addLine(menu, localized("Aucune alerte en cours"), "checkmark.circle");

    addLine(menu, trCount("%lld assistants IA détectés", static_cast<long long>(state.aiApps().size())), "shippingbox");
    menu.addSeparator();

    // Protection.
    const ProtectionHealth health = state.protectionHealth();
    // The chosen mode decides which switch is offered; the health decides the wording. Protection
    // that is chosen but not effective shows the health's own label, yet can still be turned off.
    if (state.protectionMode() == ProtectionMode::protection) {
        if (health.isEffective()) addLine(menu, localized("Mode Protection actif"), "shield.lefthalf.filled");
        else addLine(menu, qs(health.label()), "exclamationmark.shield");
        QAction* stop = menu.addAction(localized("Couper la protection"));
        QObject::connect(stop, &QAction::triggered, &state,
                         [&state] { state.setProtectionMode(ProtectionMode::observation); });
    } else {
        if (health.value() == ProtectionHealth::Case::observing) addLine(menu, localized("Mode Observation"), "eye");
        else addLine(menu, qs(health.label()), "exclamationmark.shield");
        QAction* start = menu.addAction(localized("Activer la protection"));
        QObject::connect(start, &QAction::triggered, &state,
                         [&state] { state.setProtectionMode(ProtectionMode::protection); });
    }
    menu.addSeparator();

    QAction* openApp = menu.addAction(localized("Ouvrir Quorrin"));
    openApp->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    QObject::connect(openApp, &QAction::triggered, &state, [show = showMainWindow_] {
        if (show) show();
    });

    QAction* settings = menu.addAction(localized("Réglages…"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    QObject::connect(settings, &QAction::triggered, &state, [&state, show = showMainWindow_] {
        // The section is selected before the window is shown, so the window comes up with settings
        // already chosen. Nothing is written when it is selected already.
        if (state.selectedSection() != SidebarSection::settings) state.setSelectedSection(SidebarSection::settings);
        if (show) show();
    });

    // Without a configured updater the entry is left out; with one that cannot check right now it
    // stays visible but disabled. Both answers date from this build of the menu.
    if (updates_.isConfigured && updates_.isConfigured()) {
        QAction* check = menu.addAction(localized("Rechercher des mises à jour…"));
        check->setEnabled(updates_.canCheckForUpdates && updates_.canCheckForUpdates());
        QObject::connect(check, &QAction::triggered, &state, [check = updates_.checkForUpdates] {
            if (check) check();
        });
    }
    menu.addSeparator();

    QAction* quit = menu.addAction(localized("Quitter"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    QObject::connect(quit, &QAction::triggered, &state, [quit = quit_] {
        if (quit) quit();
    });
}

// The tray icon does not take ownership of its context menu, so the menu is held here. The first
// build fills it before it is ever opened, and the direct refresh is needed because the signal
// reports only later changes.
MenuBarItem::MenuBarItem(AppState& state, MenuBarContent content, QObject* parent)
    : QObject(parent), state_(state), content_(std::move(content)), menu_(std::make_unique<QMenu>()),
      tray_(new QSystemTrayIcon(this)) {
    tray_->setContextMenu(menu_.get());
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { content_.build(*menu_); });
    connect(&state_, &AppState::changed, this, &MenuBarItem::refresh);
    content_.build(*menu_);
    refresh();
}

// Hides the icon while the menu still exists: the menu member is destroyed next, and the tray
// icon, a child object, only after it.
MenuBarItem::~MenuBarItem() { tray_->hide(); }

QString MenuBarItem::spokenLabel() const { return qs(label_); }

long long MenuBarItem::criticalCount(const AppState& state) {
    return static_cast<long long>(state.criticalAlerts().size());
}

// Counts unresolved alerts of warning severity only. With 1 critical and 2 warnings open the
// result is 2.
long long MenuBarItem::warningCount(const AppState& state) {
    const auto& open = state.unresolvedAlerts();
    return std::count_if(open.begin(), open.end(),
                         [](const SecurityAlert& a) { return a.severity == DSStatusKind::warning; });
}

// Runs on every state change, so it compares with the values last applied and touches the tray
// only for differences. The icon is set before visibility, so the tray item has an image when it
// first appears.
void MenuBarItem::refresh() {
    const long long critical = criticalCount(state_);
    const long long warnings = warningCount(state_);
    // Not enabled: the icon of a service that observes nothing, not the error's.
    const MenuBarIcon icon = MenuBarIconRules::resolve(
        state_.daemonNotEnabled() ? DaemonStatus::stopped : state_.daemonStatus(), critical, warnings);
    // The error flag is masked in the same way as the icon's status; otherwise a service that is
    // not enabled could show the paused icon while its tooltip spoke of an error.
    const std::string label =
        MenuBarLabel::label(icon, critical, warnings,
                            state_.daemonStatus() == DaemonStatus::error && !state_.daemonNotEnabled());
    // The null test covers the first run, when the computed icon may equal the field's starting
    // value though no image has been set.
    if (icon != icon_ || tray_->icon().isNull()) tray_->setIcon(MenuBarImages::icon(assetName(icon)));
    icon_ = icon;
    if (label != label_) {
        label_ = label;
        tray_->setToolTip(qs(label));
    }
    const bool insert = state_.settings().showMenuBarIcon;
    if (insert != inserted_) {
        inserted_ = insert;
        tray_->setVisible(insert);
    }
}

}  // namespace quorrin

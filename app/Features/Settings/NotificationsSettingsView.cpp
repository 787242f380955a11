/*
 * Builds the page that edits two fields of the settings record: whether notifications are on and
 * the level used for critical alerts. A user action copies the record, changes one field and
 * passes it to setSettings. AppState::changed runs refresh(), which writes to the controls without
 * emitting their signals, so an update from the state does not come back as an edit. The optional
 * status query is a second input: a denied answer sets refused_, which overrides the stored
 * setting on screen without being saved.
 */
#include "app/Features/Settings/NotificationsSettingsView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"
#include "app/Features/Settings/SettingsControls.hpp"
#include "app/Base/Localized.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/Services/AlertNotificationCenter.hpp"

namespace quorrin {

// Only builds the query. The notification centre is asked when the constructor calls the returned
// function.
NotificationsSettingsView::StatusQuery NotificationsSettingsView::liveStatus() {
    return [](std::function<void(notifications::AuthorizationStatus)> done) {
        AlertNotificationCenter::shared().currentStatus(std::move(done));
    };
}

// The empty query fails the `if (status)` test in the other constructor, so refused_ stays false.
NotificationsSettingsView::NotificationsSettingsView(AppState& state, QWidget* parent)
    : NotificationsSettingsView(state, StatusQuery(), parent) {}

NotificationsSettingsView::NotificationsSettingsView(AppState& state, StatusQuery status, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addWidget(new SettingsHeader("Notifications",
                                         "Comment Quorrin vous avertit selon la gravité de chaque événement.", this));

    auto* main = new SettingsGroup("Principal", std::nullopt, this);
    enabled_ = settingsSwitch();
    enabledRow_ = new SettingsRow("Activer les notifications système",
                                  QString("Utilise le service de notifications du bureau."), QString("bell.fill"),
                                  enabled_);
    main->add(enabledRow_);
    enabled_->setAccessibleName(settingsText("Activer les notifications système"));
    layout->addWidget(main);

    auto* bySeverity = new SettingsGroup(
        "Par gravité",
        QString("Pour l'instant, seules les alertes critiques déclenchent une notification. Les heures silencieuses "
                "(Exclusions) s'appliquent."),
        this);
    critical_ = settingsMenu(200);
    for (auto level : allCases<NotificationLevel>())
        critical_->addItem(QString::fromStdString(Localized::known(rawValue(level))), static_cast<int>(level));
    bySeverity->add(new SettingsRow("Critique", QString("Changement dans une zone sensible."), QString("flame.fill"),
                                    critical_));
    layout->addWidget(bySeverity);
    layout->addStretch(1);

    // The whole record is copied so that the other settings keep their values. toggled also fires
    // when code changes the box, hence setSilently in refresh().
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        AppSettings s = state_.settings();
        s.notificationsEnabled = on;
        state_.setSettings(s);
    });
    // activated reports a choice by the user, not a change made by code. The level comes from the
    // item's data, so it does not depend on the order of the entries.
    connect(critical_, &QComboBox::activated, this, [this](int index) {
        AppSettings s = state_.settings();
        s.notificationLevelCritical = static_cast<NotificationLevel>(critical_->itemData(index).toInt());
        state_.setSettings(s);
    });
    connect(&state_, &AppState::changed, this, &NotificationsSettingsView::refresh);
    // Gives the controls their first values, before the query is sent, so the page is usable while
    // the answer is pending.
    refresh();
    if (status) {
        // The answer can arrive after the page is destroyed. The QPointer is null by then and the
        // callback returns without touching a member.
        QPointer<NotificationsSettingsView> self(this);
        status([self](notifications::AuthorizationStatus answer) {
            if (!self || answer != notifications::AuthorizationStatus::denied) return;
            self->refused_ = true;
            if (auto* subtitle = self->enabledRow_->subtitleLabel())
                subtitle->setText(settingsText("Aucun service de notifications ne répond sur ce bureau : Quorrin ne "
                                               "peut afficher aucune notification."));
            self->refresh();
        });
    }
}

void NotificationsSettingsView::refresh() {
    const AppSettings& s = state_.settings();
    // With notificationsEnabled true and refused_ true, the switch shows off and is locked while
    // the stored value stays true.
    setSilently(enabled_, s.notificationsEnabled && !refused_);
    enabled_->setEnabled(!refused_);
    // findData gives -1 for a level without an entry, which leaves the menu with nothing selected.
    setSilently(critical_, critical_->findData(static_cast<int>(s.notificationLevelCritical)));
    critical_->setEnabled(s.notificationsEnabled && !refused_);
}

}  // namespace quorrin

/*
 * Builds a settings page with one switch and two hour menus and keeps them in step with the
 * settings held by AppState. A user's change copies the current AppSettings, alters one field and
 * hands the copy back through setSettings. In the other direction, AppState::changed runs refresh,
 * which loads the stored values into the controls. The constructor has to create the controls
 * before it calls refresh, which dereferences them without a check.
 */
#include "app/Features/Settings/ExclusionsSettingsView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"
#include "app/Features/Settings/SettingsControls.hpp"
#include "app/Features/Settings/SettingsLogic.hpp"

namespace quorrin {

namespace {
QComboBox* hourMenu() {
    auto* menu = settingsMenu(100);
    // The hour travels as the item's data, so the handlers and refresh work with numbers, not with
    // the label text.
    for (int hour = 0; hour < 24; ++hour) menu->addItem(QString::fromStdString(SettingsTexts::hourLabel(hour)), hour);
    return menu;
}
}  // namespace

ExclusionsSettingsView::ExclusionsSettingsView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addWidget(new SettingsHeader(
        "Exclusions", "Heures silencieuses : pas de notification pendant la plage choisie.", this));

    auto* group = new SettingsGroup("Heures silencieuses",
                                    QString("Aucune notification visuelle ou sonore durant la plage horaire choisie. "
                                            "Les événements critiques restent enregistrés."),
                                    this);
    enabled_ = settingsSwitch();
    start_ = hourMenu();
    end_ = hourMenu();
    group->add(new SettingsRow("Activer", QString("Suspendre les notifications pendant la nuit."), QString("moon.fill"),
                               enabled_));
    group->add(new SettingsDivider);
    group->add(new SettingsRow("Début", std::nullopt, QString("sun.max"), start_));
    group->add(new SettingsDivider);
    group->add(new SettingsRow("Fin", std::nullopt, QString("sunrise"), end_));
    layout->addWidget(group);
    layout->addStretch(1);

    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        AppSettings s = state_.settings();
        s.quietHoursEnabled = on;
        state_.setSettings(s);
    });
    // QComboBox emits activated for a choice made by the user, not for a change made by code, so
    // refreshing the menu does not store settings again.
    connect(start_, &QComboBox::activated, this, [this](int index) {
        AppSettings s = state_.settings();
        s.quietHoursStart = start_->itemData(index).toInt();
        state_.setSettings(s);
    });
    connect(end_, &QComboBox::activated, this, [this](int index) {
        AppSettings s = state_.settings();
        s.quietHoursEnd = end_->itemData(index).toInt();
        state_.setSettings(s);
    });
    connect(&state_, &AppState::changed, this, &ExclusionsSettingsView::refresh);
    refresh();
}

void ExclusionsSettingsView::refresh() {
    const AppSettings& s = state_.settings();
    // QCheckBox emits toggled for changes made by code too, and its handler stores settings; hence
    // setSilently here instead of a plain setChecked.
    setSilently(enabled_, s.quietHoursEnabled);
    // A stored hour outside 0-23 matches no item.
    setSilently(start_, start_->findData(static_cast<int>(s.quietHoursStart)));
    setSilently(end_, end_->findData(static_cast<int>(s.quietHoursEnd)));
    start_->setEnabled(s.quietHoursEnabled);
    end_->setEnabled(s.quietHoursEnabled);
}

}  // namespace quorrin

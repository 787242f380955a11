/*
 * Creates the controls used in settings rows and changes them from code. The factory functions
 * accept a null parent, in which case the widget needs an owner later, such as the SettingsRow
 * that takes it as its trailing control. The setSilently pair lets a page copy its state into a
 * control without setting off its own handlers. WidgetSlot and ProgressButton each change their
 * content through a single call, so their parts stay in step.
 */
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/Features/Settings/SettingsControls.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/DesignSystem/Components/DSSwitch.hpp"
#include "app/DesignSystem/DSAppearance.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"

namespace quorrin {

QCheckBox* settingsSwitch(QWidget* parent) {
    auto* box = new DSSwitch(parent);
    box->setText(QString());
    return box;
}

QComboBox* settingsMenu(int width, QWidget* parent) {
    auto* menu = new QComboBox(parent);
    menu->setFixedWidth(width);
    // Off, it reads as off: its text in the tertiary colour (the palette's disabled text, the
    // secondary colour, reads as a choice still open in dark), in each appearance.
    const auto dimWhenDisabled = [menu] {
        // Starts from the menu's present palette and replaces two disabled colours, so the enabled
        // ones are kept.
        QPalette palette = menu->palette();
        const QColor faint = DSColors::textTertiary().resolved();
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, faint);
        palette.setColor(QPalette::Disabled, QPalette::Text, faint);
        menu->setPalette(palette);
    };
    dimWhenDisabled();
    // The colour is resolved to a fixed value, so it must be set again on each change. With the
    // menu as context, the connection ends with it and the captured pointer is not used
    // afterwards.
    QObject::connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, menu, dimWhenDisabled);
    return menu;
}

QPushButton* settingsButton(const char* key, QWidget* parent) {
    auto* button = new QPushButton(settingsText(key), parent);
    DSOutlineButtonStyle::apply(button);  // the app's rounded button, not the toolkit's square one
    return button;
}

void setSilently(QCheckBox* box, bool checked) {
    // Holds back the box's signals until the function returns, then restores the earlier blocking
    // state.
    QSignalBlocker block(box);
    box->setChecked(checked);
}

void setSilently(QComboBox* menu, int index) {
    QSignalBlocker block(menu);
    menu->setCurrentIndex(index);
}

WidgetSlot::WidgetSlot(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// The old child is deleted later because the call may come from one of its own signals; it is
// hidden at once so that it takes no room meanwhile. Pass a new widget, not the current child,
// which would be scheduled for deletion.
void WidgetSlot::set(QWidget* child) {
    if (child_) {
        child_->hide();
        child_->deleteLater();
    }
    child_ = child;
    if (child_) layout()->addWidget(child_);
}

ProgressButton::ProgressButton(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    spinner_ = new QProgressBar(this);
    // An empty range makes Qt show a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(12, 12);
    spinner_->hide();
    button_ = new QPushButton(this);
    DSOutlineButtonStyle::apply(button_);
    layout->addWidget(spinner_);
    layout->addWidget(button_);
}

// The constructor leaves the button without a title, so the first call also supplies it.
void ProgressButton::setProgress(bool busy, const char* idleKey, const char* busyKey) {
    spinner_->setVisible(busy);
    button_->setText(settingsText(busy ? busyKey : idleKey));
    button_->setEnabled(!busy);
}

}  // namespace quorrin

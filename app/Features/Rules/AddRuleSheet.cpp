/*
 * Builds a dialog whose widgets write straight into an AddRuleForm, which holds the entered values
 * and makes the rule from them. The constructor lays out the rows between beginSheet and
 * finishSheet, and each widget's signal copies the user's change into the form. Every name change
 * also re-evaluates whether the create button is enabled. Showing the sheet lets the form take the
 * prefill's name, which is then copied back into the text field. Saving hands the finished rule to
 * the app state and closes the sheet only when no error comes back.
 */
#include "app/Features/Rules/AddRuleSheet.hpp"

#include <QLabel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/Clock.hpp"

namespace quorrin {

// The prefill is moved into the form before the body runs, so the body reads it back through
// form_.prefill() and must not use the emptied parameter.
AddRuleSheet::AddRuleSheet(AppState& state, std::optional<Prefill> prefill, QWidget* parent)
    : QDialog(parent), state_(state), form_(std::move(prefill)), now_(Clock::live().wallNow) {
    auto* formLayout = beginSheet(this, kWidth, QStringLiteral("Nouvelle règle"), &close_);
    name_ = sheetTextField(formLayout, QStringLiteral("Nom"), QStringLiteral("ex. Surveiller les clés SSH"), this);
    formLayout->addWidget(name_);
    // textChanged also fires on setText, so a name filled in by showEvent takes the same path as
    // typed text.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        form_.name = text.toStdString();
        refreshCanSave();
    });

    description_ = sheetTextField(formLayout, QStringLiteral("Description"), QStringLiteral("Optionnel"), this);
    formLayout->addWidget(description_);
    connect(description_, &QLineEdit::textChanged, this,
            [this](const QString& text) { form_.description = text.toStdString(); });

    formLayout->addWidget(sheetCaption(QStringLiteral("Déclencheur"), this));
    if (const auto& fixed = form_.prefill()) {
        // The trigger summary is already in the user's language: shown as it is.
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* symbol = new QToolButton(this);
        symbol->setIcon(dsSymbolIcon(qText(fixed->trigger.icon()), DSIcon::small(), DSColors::textPrimary()));
        symbol->setAutoRaise(true);
        symbol->setEnabled(false);
        symbol->setFocusPolicy(Qt::NoFocus);
        row->addWidget(symbol);
        prefillTrigger_ = new DSLabel(QString::fromStdString(fixed->trigger.summary()), DSTypography::body(),
                                      DSColors::textPrimary(), this);
        row->addWidget(prefillTrigger_, 1);
        formLayout->addLayout(row);
    } else {
        triggerPicker_ = new QComboBox(this);
        triggerPicker_->setAccessibleName(localizedText("Déclencheur"));
        for (auto preset : allCases<RuleTriggerPreset>())
            triggerPicker_->addItem(QString::fromStdString(Localized::known(rawValue(preset))));
        triggerPicker_->setCurrentIndex(0);
        formLayout->addWidget(triggerPicker_);
        // activated reports only the user's choices. The initial index 0 is therefore not written
        // to the form, whose own default, sensitiveZones, has to stay the first preset listed.
        connect(triggerPicker_, &QComboBox::activated, this, [this](int index) {
            const auto presets = allCases<RuleTriggerPreset>();
            if (index >= 0 && index < static_cast<int>(presets.size()))
                form_.triggerPreset = presets[static_cast<std::size_t>(index)];
        });
    }

    formLayout->addWidget(sheetCaption(QStringLiteral("Action"), this));
    std::vector<SegmentedPicker::Segment> actions;
    // Segments are added in allCases order because the handler below turns a segment's index back
    // into an action through that same list.
    for (auto action : allCases<RuleAction>())
        actions.push_back({QString::fromStdString(label(action)), qText(icon(action))});
    actionPicker_ = new SegmentedPicker(actions, this);
    actionPicker_->setAccessibleName(localizedText("Action"));
    // Selecting here emits nothing, so this only mirrors the form's default action. The cast needs
    // the enum's numbering to match the order of allCases.
    actionPicker_->setCurrentIndex(static_cast<int>(RuleAction::notify));
    formLayout->addWidget(actionPicker_);
    connect(actionPicker_, &SegmentedPicker::activated, this,
            [this](int index) { form_.action = allCases<RuleAction>()[static_cast<std::size_t>(index)]; });

    formLayout->addWidget(sheetCaption(QStringLiteral("Priorité"), this));
    std::vector<SegmentedPicker::Segment> priorities;
    for (auto priority : allCases<Rule::Priority>()) priorities.push_back({QString::fromStdString(label(priority)), {}});
    priorityPicker_ = new SegmentedPicker(priorities, this);
    priorityPicker_->setAccessibleName(localizedText("Priorité"));
    // Segment 1 has to be the priority the form starts with, normal, since this silent selection
    // does not write to the form.
    priorityPicker_->setCurrentIndex(1);
    formLayout->addWidget(priorityPicker_);
    connect(priorityPicker_, &SegmentedPicker::activated, this,
            [this](int index) { form_.priority = allCases<Rule::Priority>()[static_cast<std::size_t>(index)]; });

    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(DSColors::critical().resolve(this).name()));
    error_->hide();
    formLayout->addWidget(error_);

    // create_ is null until this call, so nothing above may change the name's text: its handler
    // reaches refreshCanSave, which dereferences the button.
    finishSheet(this, QStringLiteral("Créer"), &cancel_, &create_);
    connect(create_, &QPushButton::clicked, this, &AddRuleSheet::save);

    refreshCanSave();
}

void AddRuleSheet::refreshCanSave() { create_->setEnabled(form_.canSave()); }

// A value returned by addRule is the reason for a failure, and an empty result means success. The
// clock is read at this moment, so the rule is dated when it is saved and not when the sheet was
// opened.
void AddRuleSheet::save() {
    // A change that could not be saved keeps the sheet open with the reason.
    if (auto failed = state_.addRule(form_.makeRule(now_()))) {
        error_->setText(qText(*failed));
        error_->show();
        return;
    }
    accept();
}

void AddRuleSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The field is rewritten only if the form took the prefill's name. This runs at every show, so
    // a name the user has cleared is filled in again when the sheet reappears.
    const std::string before = form_.name;
    form_.onAppear();
    if (form_.name != before) name_->setText(QString::fromStdString(form_.name));
    refreshCanSave();
}

void AddRuleSheet::keyPressEvent(QKeyEvent* event) {
    // Return and Enter save nothing; Escape still closes the sheet.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // QDialog would click a default button on these keys; accepting the event here stops it
        // before that.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace quorrin

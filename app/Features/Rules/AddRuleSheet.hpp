#pragma once
// The new-rule sheet: name, optional description, trigger (a preset, or the fixed trigger of
// a prefill made from an event), action and priority. "Créer" adds the rule to the app-wide
// state and closes the sheet; "Annuler" and the close button close it unchanged. Return in a
// text field does not save.
#include <QDialog>

#include <functional>
#include <optional>

#include "app/Features/Rules/AddRuleForm.hpp"

class QComboBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QToolButton;

namespace quorrin {

class AppState;
class DSLabel;
class SegmentedPicker;

class AddRuleSheet : public QDialog {
    Q_OBJECT
public:
    using Prefill = AddRulePrefill;
    using TriggerPreset = RuleTriggerPreset;
    static constexpr int kWidth = 520;

    AddRuleSheet(AppState& state, std::optional<Prefill> prefill = std::nullopt, QWidget* parent = nullptr);

    const AddRuleForm& form() const { return form_; }
    bool canSave() const { return form_.canSave(); }
    // The clock that dates the new rule (seconds since 1970).
    void setNow(std::function<double()> now) { now_ = std::move(now); }

    QLineEdit* nameField() const { return name_; }
    QLineEdit* descriptionField() const { return description_; }
    QComboBox* triggerPicker() const { return triggerPicker_; }  // none with a prefill
    DSLabel* prefillTriggerLabel() const { return prefillTrigger_; }  // none without a prefill
    SegmentedPicker* actionPicker() const { return actionPicker_; }
    SegmentedPicker* priorityPicker() const { return priorityPicker_; }
    QToolButton* closeButton() const { return close_; }
    // Why the last "Créer" was not saved; hidden until then.
    QLabel* errorLabel() const { return error_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* createButton() const { return create_; }

    // "Créer": adds the rule and closes the sheet.
    void save();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshCanSave();

    AppState& state_;
    AddRuleForm form_;
    std::function<double()> now_;
    QLineEdit* name_ = nullptr;
    QLineEdit* description_ = nullptr;
    QComboBox* triggerPicker_ = nullptr;
    DSLabel* prefillTrigger_ = nullptr;
    SegmentedPicker* actionPicker_ = nullptr;
    SegmentedPicker* priorityPicker_ = nullptr;
    QToolButton* close_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* create_ = nullptr;
};

}  // namespace quorrin

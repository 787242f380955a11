#pragma once
// The new-zone sheet: label, folder path (typed, or picked with the folder chooser and
// written in "~/" form inside the home folder), category and monitoring level. "Ajouter"
// adds the zone to the app-wide state and closes the sheet; "Annuler" and the close button
// close it unchanged. Return in a text field does not save.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "app/Features/SensitiveZones/AddSensitiveZoneForm.hpp"

class QComboBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QToolButton;

namespace quorrin {

class AppState;
class SegmentedPicker;

class AddSensitiveZoneSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;
    // Runs the folder chooser; the chosen folder's path, or none when the user cancels.
    using FolderChooser = std::function<std::optional<std::string>(QWidget* parent)>;

    explicit AddSensitiveZoneSheet(AppState& state, QWidget* parent = nullptr);

    const AddSensitiveZoneForm& form() const { return form_; }
    bool canSave() const { return form_.canSave(); }
    void setFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }
    // The home folder used for the "~" form; $HOME unless set.
    void setHomeFolder(std::string home) { home_ = std::move(home); }

    // The platform's folder chooser: folders only, one, new folders allowed, "Choisir".
    static std::optional<std::string> runFolderPanel(QWidget* parent);
    static std::string shownPath(std::string_view path, std::string_view home) {
        return AddSensitiveZoneForm::shownPath(path, home);
    }

    QLineEdit* labelField() const { return label_; }
    QLineEdit* pathField() const { return path_; }
    QPushButton* browseButton() const { return browse_; }
    QComboBox* categoryPicker() const { return category_; }
    SegmentedPicker* monitoringPicker() const { return monitoring_; }
    QToolButton* closeButton() const { return close_; }
    // Why the last "Ajouter" was not saved; hidden until then.
    QLabel* errorLabel() const { return error_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* addButton() const { return add_; }

    // "Parcourir…": runs the chooser and takes the chosen folder.
    void choosePath();
    // "Ajouter": adds the zone and closes the sheet.
    void save();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshCanSave();
    std::string homeFolder() const;

    AppState& state_;
    AddSensitiveZoneForm form_;
    FolderChooser chooser_ = &AddSensitiveZoneSheet::runFolderPanel;
    std::optional<std::string> home_;
    QLineEdit* label_ = nullptr;
    QLineEdit* path_ = nullptr;
    QPushButton* browse_ = nullptr;
    QComboBox* category_ = nullptr;
    SegmentedPicker* monitoring_ = nullptr;
    QToolButton* close_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* add_ = nullptr;
};

}  // namespace quorrin

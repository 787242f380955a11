/*
 * Shows the form of a new zone and hands the finished zone to the app state. Each field writes its
 * value into form_ as the user edits, so saving reads the form and not the widgets. The folder
 * chooser works the other way round: it changes the form first and then copies the texts into the
 * fields. Every text change re-evaluates whether the add button is enabled.
 */
#include "app/Features/SensitiveZones/AddSensitiveZoneSheet.hpp"

#include <QLabel>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/DSFileDialog.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/SensitiveZones/SensitiveZonesLogic.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

AddSensitiveZoneSheet::AddSensitiveZoneSheet(AppState& state, QWidget* parent) : QDialog(parent), state_(state) {
    auto* formLayout = beginSheet(this, kWidth, QStringLiteral("Nouvelle zone sensible"), &close_);
    label_ = sheetTextField(formLayout, QStringLiteral("Libellé"), QStringLiteral("ex. Documents fiscaux"), this);
    formLayout->addWidget(label_);
    // textChanged also fires when code sets the text, so form_ follows the field whichever way it
    // was filled.
    connect(label_, &QLineEdit::textChanged, this, [this](const QString& text) {
        form_.label = text.toStdString();
        refreshCanSave();
    });

    path_ = sheetTextField(formLayout, QStringLiteral("Chemin"), QStringLiteral("ex. ~/Documents/Fiscal"), this);
    auto* pathRow = new QHBoxLayout;
    path_->setFont(DSTypography::mono());
    pathRow->addWidget(path_, 1);
    connect(path_, &QLineEdit::textChanged, this, [this](const QString& text) {
        form_.path = text.toStdString();
        refreshCanSave();
    });
    browse_ = plainButton(QStringLiteral("Parcourir…"), std::nullopt, this);
    connect(browse_, &QPushButton::clicked, this, &AddSensitiveZoneSheet::choosePath);
    pathRow->addWidget(browse_);
    formLayout->addLayout(pathRow);

    formLayout->addWidget(sheetCaption(QStringLiteral("Catégorie"), this));
    category_ = new QComboBox(this);
    category_->setAccessibleName(localizedText("Catégorie"));
    for (auto category : allCases<SensitiveZone::Category>())
        category_->addItem(dsSymbolIcon(qText(icon(category)), DSIcon::small(), DSColors::textPrimary()),
                           qText(Localized::known(rawValue(category))));
    // The form's default is shown before any choice is made. The combo box's activated signal
    // reports only choices by the user, so this call does not write back into form_.
    category_->setCurrentIndex(static_cast<int>(form_.category));
    connect(category_, &QComboBox::activated, this, [this](int index) {
        const auto categories = allCases<SensitiveZone::Category>();
        // An index outside the list is ignored, and the form keeps its category.
        if (index >= 0 && index < static_cast<int>(categories.size()))
            form_.category = categories[static_cast<std::size_t>(index)];
    });
    formLayout->addWidget(category_);

    formLayout->addWidget(sheetCaption(QStringLiteral("Surveillance"), this));
    std::vector<SegmentedPicker::Segment> levels;
    for (auto level : kAllMonitoringLevels) levels.push_back({qText(Localized::known(monitoringText(level))), std::nullopt});
    monitoring_ = new SegmentedPicker(levels, this);
    monitoring_->setAccessibleName(localizedText("Surveillance"));
    // The enumerator's number serves as the segment index here, while a click indexes
    // kAllMonitoringLevels. That list must therefore keep the order of the enumerators.
    monitoring_->setCurrentIndex(static_cast<int>(form_.monitoring));
    connect(monitoring_, &SegmentedPicker::activated, this,
            [this](int index) { form_.monitoring = kAllMonitoringLevels[index]; });
    formLayout->addWidget(monitoring_);

    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(DSColors::critical().resolve(this).name()));
    // Hidden until a save fails, so an empty line takes no room in the form.
    error_->hide();
    formLayout->addWidget(error_);

    // add_ is created here, and refreshCanSave dereferences it. No field may change its text
    // earlier in this constructor, because the text handlers would reach a null button.
    finishSheet(this, QStringLiteral("Ajouter"), &cancel_, &add_);
    connect(add_, &QPushButton::clicked, this, &AddSensitiveZoneSheet::save);

    // The fields start empty without sending a signal, so the button's first state has to be set
    // by hand.
    refreshCanSave();
}

std::optional<std::string> AddSensitiveZoneSheet::runFolderPanel(QWidget* parent) {
    QFileDialog panel(parent);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setOption(QFileDialog::ReadOnly, false);  // new folders may be created from the panel
    panel.setLabelText(QFileDialog::Accept, localizedText("Choisir"));
    dsLocalizeFileDialog(panel);
    // The panel has no message line of its own: the message takes the window title.
    panel.setWindowTitle(localizedText("Choisissez le dossier à surveiller."));
    // exec blocks until the panel closes, so the panel can live on the stack.
    if (panel.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    // cleanPath removes a trailing slash and resolves "." and "..". A folder given as /home/a/
    // becomes /home/a and can then be recognised as the home folder itself.
    return QDir::cleanPath(chosen.front()).toStdString();
}

// The folder set by setHomeFolder wins, then a HOME variable that is present and not empty, then
// the home path Qt reports.
std::string AddSensitiveZoneSheet::homeFolder() const {
    if (home_) return *home_;
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return QDir::homePath().toStdString();
}

void AddSensitiveZoneSheet::choosePath() {
    // An empty function set through setFolderChooser turns browsing off; a cancelled chooser
    // likewise leaves form and fields untouched.
    if (!chooser_) return;
    const auto chosen = chooser_(this);
    if (!chosen) return;
    form_.applyChosenFolder(*chosen, homeFolder());
    // Setting the text runs the field's own handler, which writes the same value back into form_.
    // The label is copied too, because applyChosenFolder may have filled it; a label already typed
    // comes back unchanged.
    path_->setText(qText(form_.path));
    label_->setText(qText(form_.label));
    refreshCanSave();
}

void AddSensitiveZoneSheet::refreshCanSave() { add_->setEnabled(form_.canSave()); }

void AddSensitiveZoneSheet::save() {
    // A change that could not be saved keeps the sheet open with the reason.
    if (auto failed = state_.addZone(form_.makeZone())) {
        // The form keeps its values, so the user can correct them and try again; each try makes a
        // zone with a new identifier.
        error_->setText(qText(*failed));
        error_->show();
        return;
    }
    accept();
}

void AddSensitiveZoneSheet::keyPressEvent(QKeyEvent* event) {
    // Return and Enter save nothing; Escape still closes the sheet.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Text fields pass these keys on to the dialog, where QDialog would press its default
        // button. Accepting the event here stops that and keeps it from going further up to a
        // parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace quorrin

#pragma once
// The app's file dialogs speak the app's language in full. Qt's own dialog takes its labels
// and buttons from Qt's catalogues (installed with the interface language), but its file
// list's type, size and date columns are written by the file model in the system's locale
// and with texts no catalogue of this Qt translates ("Folder", "Dec"). DSFileListProxy writes
// them, and the list's headers, in the app's language and locale.
//
// - dsLocalizeFileDialog(dialog): makes the dialog Qt's own (a desktop's dialog would take
//   neither the proxy nor the app's language) and gives it the proxy.
// - dsSaveFileName(parent, title, startPath, filter): the save dialog of the exports; the
//   chosen path, or nothing when cancelled.
#include <QIdentityProxyModel>
#include <QString>

#include <optional>
#include <string>

class QFileDialog;
class QWidget;

namespace quorrin {

class DSFileListProxy : public QIdentityProxyModel {
    Q_OBJECT
public:
    // The file model's columns.
    enum Column { name = 0, size = 1, type = 2, modified = 3 };

    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};

void dsLocalizeFileDialog(QFileDialog& dialog);
std::optional<std::string> dsSaveFileName(QWidget* parent, const QString& title, const QString& startPath,
                                          const QString& filter);

}  // namespace quorrin

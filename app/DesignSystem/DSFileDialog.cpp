/*
 * Rewrites the text of a Qt file list on its way from the file model to the view, and runs the
 * save dialog that uses it. dsSaveFileName() builds the dialog, dsLocalizeFileDialog() attaches a
 * DSFileListProxy, and the proxy's data() and headerData() then answer the view. Only display text
 * changes: rows, icons and the other roles pass through from the source model.
 */
#include "app/DesignSystem/DSFileDialog.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>

#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {
QString text(std::string_view key) { return QString::fromStdString(Localized::string(key)); }
}  // namespace

QVariant DSFileListProxy::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // Without a QFileSystemModel as source there is no file information to read, so another model
    // keeps its own text.
    if (role != Qt::DisplayRole || !files || !index.isValid() || index.column() == name)
        return QIdentityProxyModel::data(index, role);
    // The view's index belongs to the proxy, so it is mapped back before the file model is asked.
    const QFileInfo info = files->fileInfo(mapToSource(index));
    // The app's locale (set from its interface language), not the system's.
    const QLocale locale;
    switch (index.column()) {
        case size:
            if (info.isDir()) return QString();
            return locale.formattedDataSize(info.size());
        case type:
            if (info.isDir()) return text("Dossier");
            // suffix() is what follows the last dot, so "archive.tar.gz" fills the format below
            // with "gz"; without a suffix there is nothing to fill it with.
            if (info.suffix().isEmpty()) return text("Fichier");
            return QString::fromStdString(Localized::format("Fichier %@", {info.suffix().toStdString()}));
        case modified:
            if (!info.lastModified().isValid()) return QString();
            return locale.toString(info.lastModified(), QLocale::ShortFormat);
        default: return QIdentityProxyModel::data(index, role);
    }
}

QVariant DSFileListProxy::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QIdentityProxyModel::headerData(section, orientation, role);
    switch (section) {
        case name: return text("Nom");
        case size: return text("Taille");
        case type: return text("Type");
        case modified: return text("Date de modification");
        default: return QIdentityProxyModel::headerData(section, orientation, role);
    }
}

void dsLocalizeFileDialog(QFileDialog& dialog) {
    // Qt's own dialog, the same on every desktop: in the app's palette and language (a
    // desktop's dialog would take neither the proxy nor the app's language).
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Set after the option, since the dialog takes a proxy only while it uses Qt's widgets. The
    // dialog is the proxy's parent and deletes it.
    dialog.setProxyModel(new DSFileListProxy(&dialog));
}

std::optional<std::string> dsSaveFileName(QWidget* parent, const QString& title, const QString& startPath,
                                          const QString& filter) {
    QFileDialog dialog(parent, title, startPath, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dsLocalizeFileDialog(dialog);
    // Room for the list's four columns whole.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(860, 520)));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // Accepting without a usable name counts as a cancel, so a returned path is never empty.
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front().toStdString();
}

}  // namespace quorrin

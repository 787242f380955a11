#include <QFileDialog>
#include <QFileSystemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <filesystem>
#include <fstream>

#include "DSTestSupport.hpp"
#include "app/DesignSystem/DSFileDialog.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin::test {
namespace {

using DSFileDialogTest = DSTest;

// The file list writes its type, size and date columns, and its headers, in the app's
// language and locale: French words and a French date in a system whose locale is C.
TEST_F(DSFileDialogTest, TheFileListSpeaksTheAppsLanguage) {
    TempDir dir{"/tmp/ds-files-XXXXXX"};
    std::filesystem::create_directory(dir.path() + "/Clients");
    std::ofstream(dir.path() + "/alertes.csv") << std::string(2048, 'x');
    std::ofstream(dir.path() + "/LISEZMOI") << "x";
    QFileSystemModel files;
    const QModelIndex root = files.setRootPath(QString::fromStdString(dir.path()));
    // The model reads the folder on a thread of its own.
    QElapsedTimer waited;
    waited.start();
    while ((files.rowCount(root) < 3 || files.fileInfo(files.index(0, 0, root)).lastModified().isNull()) &&
           waited.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    ASSERT_EQ(files.rowCount(root), 3);
    DSFileListProxy proxy;
    proxy.setSourceModel(&files);
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    auto cell = [&](const char* name, int column) {
        const QModelIndex source = files.index(QString::fromStdString(dir.path() + "/" + name), column);
        return proxy.data(proxy.mapFromSource(source)).toString();
    };
    EXPECT_EQ(cell("Clients", DSFileListProxy::type), "Dossier");
    EXPECT_EQ(cell("Clients", DSFileListProxy::size), "");
    EXPECT_EQ(cell("alertes.csv", DSFileListProxy::type), "Fichier csv");
    EXPECT_EQ(cell("LISEZMOI", DSFileListProxy::type), "Fichier");
    EXPECT_EQ(cell("alertes.csv", DSFileListProxy::size), QLocale().formattedDataSize(2048));
    const QDateTime modified = files.fileInfo(files.index(QString::fromStdString(dir.path() + "/alertes.csv"))).lastModified();
    EXPECT_EQ(cell("alertes.csv", DSFileListProxy::modified), QLocale().toString(modified, QLocale::ShortFormat));
    EXPECT_EQ(cell("alertes.csv", DSFileListProxy::name), "alertes.csv");
    EXPECT_EQ(proxy.headerData(DSFileListProxy::modified, Qt::Horizontal).toString(), "Date de modification");

    Localized::setTable({{"Dossier", "Folder"}, {"Fichier %@", "%@ File"}});
    EXPECT_EQ(cell("Clients", DSFileListProxy::type), "Folder");
    EXPECT_EQ(cell("alertes.csv", DSFileListProxy::type), "csv File");
    QLocale::setDefault(before);
}

// Qt's own dialog takes the list as the app writes it.
TEST_F(DSFileDialogTest, QtsOwnDialogTakesTheList) {
    QFileDialog dialog;
    dsLocalizeFileDialog(dialog);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_NE(qobject_cast<DSFileListProxy*>(dialog.proxyModel()), nullptr);
}

}  // namespace
}  // namespace quorrin::test

#include "console/Dialogs.h"

#include "platform/process/ExecutableDir.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace rostavel::console {
namespace {

DialogAnswerer g_answerer;

// Runs a dialog modally, or lets the test's answerer close it.
int runDialog(QDialog& dialog) {
    if (g_answerer) {
        g_answerer(dialog);
        return dialog.result();
    }
    return dialog.exec();
}

void showBox(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, programTitle(process::executablePath()), text, QMessageBox::Ok, parent);
    runDialog(box);
}

} // namespace

QString programTitle(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    name.truncate(name.indexOf(QLatin1Char('.')) < 0 ? name.size()
                                                     : name.indexOf(QLatin1Char('.')));
    return name.left(1) + name.mid(1).toLower();
}

void showMessage(QWidget* parent, const QString& text) {
    showBox(parent, text, QMessageBox::NoIcon);
}

void showError(QWidget* parent, const QString& text) {
    showBox(parent, text, QMessageBox::Critical);
}

void showTitledMessage(const QString& title, const QString& text, bool error) {
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, title, text,
                    QMessageBox::Ok);
    runDialog(box);
}

std::optional<QString> chooseFolder(QWidget* parent, const QString& startFolder) {
    QFileDialog dialog(parent, QString(), startFolder);
    // Directory mode accepts only a folder that exists: OK on a name that
    // does not exist keeps the chooser open.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (runDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    const QFileInfo folder(chosen.first());
    if (!folder.isDir())
        return std::nullopt;
    // cleanPath drops a trailing "/" but keeps the root's.
    return QDir::cleanPath(folder.absoluteFilePath());
}

void setDialogAnswerer(DialogAnswerer answerer) {
    g_answerer = std::move(answerer);
}

} // namespace rostavel::console

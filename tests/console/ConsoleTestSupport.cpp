/*
 * Console tests run unattended because a callback answers the window's dialogs on the spot, while
 * a second helper takes away write access to the settings folder. The callback first records the
 * surroundings, then runs the test's hook, then reads the dialog's own contents and closes it, so
 * a test queues folder answers before the action that opens a chooser. Records keep their opening
 * order, and the two filters return copies of them. The folder helper undoes its steps in its
 * destructor, so its scope marks the stretch in which writes fail.
 */
#include "tests/console/ConsoleTestSupport.h"

#include "console/Dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTest>
#include <pwd.h>
#include <unistd.h>

namespace rostavel::test {

DialogAnswers::DialogAnswers() {
    // The callback captures this object, so the destructor has to remove it before the queue and
    // the records go away.
    console::setDialogAnswerer([this](QDialog& dialog) {
        ShownDialog shown;
        shown.windowVisible = dialog.parentWidget() && dialog.parentWidget()->window()->isVisible();
        shown.busyCursor = QApplication::overrideCursor() &&
                           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        if (onShow)
            onShow(dialog);
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            shown.kind = ShownDialog::Message;
            shown.title = box->windowTitle();
            shown.text = box->text();
            shown.icon = box->icon();
            shown.buttons = box->standardButtons();
            m_shown.push_back(shown);
            box->done(QMessageBox::Ok);
            return;
        }
        auto* chooser = qobject_cast<QFileDialog*>(&dialog);
        QVERIFY2(chooser, "the window opened a dialog of an unknown kind");
        shown.kind = ShownDialog::FolderChooser;
        shown.startFolder = chooser->directory().absolutePath();
        m_shown.push_back(shown);
        if (m_folders.empty()) {
            chooser->reject();
            QFAIL("the folder chooser opened without an answer prepared");
        }
        // Copied before the pop, which destroys the queue's front element.
        const std::optional<QString> answer = m_folders.front();
        m_folders.pop_front();
        if (!answer) {
            chooser->reject();
            return;
        }
        // As the operator does: open the folder in the tree, press OK.
        chooser->setDirectory(*answer);
        // QFileDialog::accept() is reached through QDialog, as OK reaches it.
        static_cast<QDialog*>(chooser)->accept();
    });
}

DialogAnswers::~DialogAnswers() {
    console::setDialogAnswerer({});
}

std::vector<ShownDialog> DialogAnswers::messages() const {
    std::vector<ShownDialog> result;
    for (const ShownDialog& d : m_shown)
        if (d.kind == ShownDialog::Message)
            result.push_back(d);
    return result;
}

std::vector<ShownDialog> DialogAnswers::choosers() const {
    std::vector<ShownDialog> result;
    for (const ShownDialog& d : m_shown)
        if (d.kind == ShownDialog::FolderChooser)
            result.push_back(d);
    return result;
}

namespace {
const QFile::Permissions kReadOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
// A folder needs its execute bits for "nobody" to reach paths.ini inside it.
const QFile::Permissions kTraversable =
    QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | kReadOnly;
} // namespace

UnwritableFolder::UnwritableFolder(const QString& folder) : m_folder(folder) {
    // Permissions change while the process still has its first identity; after the switch,
    // "nobody" could not change files owned by root.
    QVERIFY(QFile::setPermissions(m_folder, kTraversable));
    const QString ini = m_folder + QStringLiteral("/paths.ini");
    if (QFile::exists(ini))
        QVERIFY(QFile::setPermissions(ini, kReadOnly));
    // Root writes whatever the permissions say; "nobody" does not.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QVERIFY(::seteuid(nobody->pw_uid) == 0);
        m_switchedUser = true;
    }
}

UnwritableFolder::~UnwritableFolder() {
    // Only the effective user was changed, so root can be regained, and it must be before the
    // permissions below are restored.
    if (m_switchedUser && ::seteuid(0) != 0)
        qFatal("could not return to root");
    const QString ini = m_folder + QStringLiteral("/paths.ini");
    if (QFile::exists(ini))
        QFile::setPermissions(ini, kReadOnly | QFile::WriteOwner);
    QFile::setPermissions(m_folder, kTraversable | QFile::WriteOwner);
}

} // namespace rostavel::test

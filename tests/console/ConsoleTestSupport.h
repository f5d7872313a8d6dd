#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

// What the console tests need around the window: answers for its dialogs and
// a settings folder that the window cannot write to.
namespace rostavel::test {

// One dialog the window opened, as the operator saw it.
struct ShownDialog {
    enum Kind { Message, FolderChooser } kind = Message;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString startFolder;        // the chooser's folder when it opened
    bool windowVisible = false; // whether the window was on screen then
    bool busyCursor = false;    // whether the busy cursor showed then
};

// Answers every dialog of the window while it lives: a message box with OK,
// the folder chooser with the next queued answer (a folder opened in its
// tree and confirmed, or nothing: Cancel). A chooser without a queued
// answer is cancelled and fails the test.
class DialogAnswers {
public:
    DialogAnswers();
    ~DialogAnswers();

    // Called as each dialog opens, before it is answered.
    std::function<void(const QDialog&)> onShow;

    void chooseNext(std::optional<QString> folder) { m_folders.push_back(std::move(folder)); }

    const std::vector<ShownDialog>& shown() const { return m_shown; }
    std::vector<ShownDialog> messages() const;
    std::vector<ShownDialog> choosers() const;
    void clear() { m_shown.clear(); }

private:
    std::deque<std::optional<QString>> m_folders;
    std::vector<ShownDialog> m_shown;
};

// While it lives, the folder and its paths.ini can be read but not written,
// by real file permissions: the folder and the file lose their write bits,
// and a root test process acts as "nobody" for the file system meanwhile.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

private:
    QString m_folder;
    bool m_switchedUser = false;
};

} // namespace rostavel::test

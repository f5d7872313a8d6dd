#pragma once

#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

// The window program's modal dialogs: its message box and its folder
// chooser. Every dialog of the program is made here, so that tests can
// answer each one as an operator would (see setDialogAnswerer).
namespace rostavel::console {

// The program's title: the executable's file name without folder and
// extension (cut at its first full stop), every letter after the first in
// lower case ("/opt/rostavel/RostavelConsole" -> "Rostavelconsole").
QString programTitle(const QString& executablePath);

// A modal message box titled with the program's title, showing `text` with
// one OK button and no icon. Returns once the operator has closed it.
void showMessage(QWidget* parent, const QString& text);

// The same box with the error icon, for error reports.
void showError(QWidget* parent, const QString& text);

// A box of the service program's (console/ServiceMessageBox.h): its own
// `title`, the information icon or, for an error, the error icon, and OK.
void showTitledMessage(const QString& title, const QString& text, bool error);

// A modal folder chooser that opens at `startFolder` and accepts only an
// existing folder. Returns the chosen folder's absolute path with no
// trailing separator (except for "/"), or nothing when the operator
// cancelled.
std::optional<QString> chooseFolder(QWidget* parent, const QString& startFolder);

// Instead of running each dialog modally, hands it, fully set up, to
// `answerer`, which closes it the way an operator would (accept(), reject()
// or done()) after looking at it. An empty function restores the modal
// dialogs. For tests.
using DialogAnswerer = std::function<void(QDialog&)>;
void setDialogAnswerer(DialogAnswerer answerer);

} // namespace rostavel::console

#pragma once

#include "console/ErrorDisplay.h"

#include <QScopedPointer>
#include <QString>
#include <QWidget>

namespace Ui {
class TForm1;
}

namespace rostavel::console {

// The operator's window: the import folder and the "Disable Old Employees"
// option of section [Tavrella] of paths.ini, and the service buttons.
//
// The controls, their properties and the wiring of their events to the
// handlers below are declared in TForm1.ui. Every change of a control is
// written to paths.ini at once (beside the executable, never in the current
// folder); nothing is written when the window closes. A write that fails
// shows "Unable to write to <file>." in the error box and leaves the control
// with its new value; the window stays usable.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its form description and runs FormCreate,
    // before the window is shown.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

public slots: // NOLINT(readability-redundant-access-specifiers): moc needs the mark
    // Writes [Tavrella] Path as the folder box's whole folder.
    void abcDirectoryEdit1Change();
    // Writes [Tavrella] DisableEmp: "1" when ticked, "0" when clear.
    void chbDisableClick();
    // Loads Path into the folder box and DisableEmp into the check box. Both
    // raise their change events, so a non-empty Path and an on flag are
    // written back; a failing write-back is shown and skips the rest.
    void FormCreate();
    // Starts the service "Rostavel" and waits until it runs; on success
    // says so and, once the operator has closed the message, enables
    // btnStop and disables btnStart. A start that does not succeed shows
    // nothing. The busy cursor shows meanwhile.
    void btnStartClick();
    // The same for a stop, with btnStop disabled and btnStart enabled.
    void btnStopClick();
    // Starts "RostavelService /install" from this program's folder without
    // waiting for it; says so when the program cannot be started.
    void btnInstallClick();
    // Closes the window.
    void BitBtn1Click();

private:
    // True when the service is running (stopped) at the end of the wait.
    // An empty machine name is the local machine.
    bool StartNamedService(const QString& machineName, const QString& serviceName);
    bool StopNamedService(const QString& machineName, const QString& serviceName);

    const QScopedPointer<Ui::TForm1> m_ui;
    ErrorDisplay m_errors;
};

// The program's one window, made by the program's entry.
extern TForm1* Form1;

} // namespace rostavel::console

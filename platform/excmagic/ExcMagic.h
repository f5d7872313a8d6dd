#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <mutex>

// The crash reporter: one object per process that appends a report of every
// exception to ExcMagic.Log beside the executable (while LogHandled is on,
// also of the exceptions that the program catches and goes on after), and a
// crash report when a fatal signal ends the process.
//
// The "dialog" of a report never waits for anyone: where a window could be
// shown it goes to the event log (service runs) or to stderr.
namespace rostavel::excmagic {

enum Option : unsigned {
    excDlgCallStack = 1u << 0,
    excDlgRegisters = 1u << 1,
    excDlgLocation = 1u << 2,
    excShowDialog = 1u << 3,
};

class TExcMagic {
public:
    bool Enabled = true;
    QString DialogTitle = QStringLiteral("Application Error");
    bool LogHandled = false;
    unsigned Options = excDlgCallStack | excDlgRegisters | excDlgLocation | excShowDialog;
    bool LogEnabled = true;
    QString LogFile; // ExcMagic.Log in the executable's folder
    int CallStackDepth = 100;

    // Appends a report of a caught-and-handled exception, when enabled,
    // logging and LogHandled are on. Never throws.
    void LogHandledException(const std::exception& e);

    // Appends a report of an exception that escaped to the top (logged
    // whenever the reporter and logging are on, whatever LogHandled says).
    // Never throws.
    void LogUnhandledException(const std::exception& e);

    // The short dialog text: "Exception '%s' in module %s at %p" and the
    // message on the next line.
    QString DialogText(const std::exception& e) const;

    // Delivers the dialog of an exception that escaped, when the reporter
    // is on and Options holds excShowDialog: DialogHandler gets the title
    // and the text. The program sets the handler: a message box in an
    // install run, the event log in a service run (nobody could click
    // there). Without a handler the text goes to stderr. Never throws.
    void ShowDialog(const std::exception& e);
    std::function<void(const QString& title, const QString& text)> DialogHandler;

    std::mutex mutex; // reports come from more than one thread
};

// The process's reporter; made and switched on before main runs, together
// with the crash handlers: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) appends a crash report (time, thread, signal, address, stack) to
// crashLogPath() with async-signal-safe writes before the process dies with
// that signal; an exception that nothing catches is logged and its dialog
// shown before the process aborts.
TExcMagic* ExcMagic();

// The file crash reports of fatal signals go to: ExcMagic.Log beside the
// executable, fixed before main runs.
const char* crashLogPath();

// Installs the crash handlers (done once before main; again is harmless).
void installCrashHandlers();

// The one place where code that catches a failure and goes on reports it.
inline void reportHandled(const std::exception& e) {
    if (TExcMagic* r = ExcMagic())
        r->LogHandledException(e);
}

} // namespace rostavel::excmagic

#pragma once

#include <QString>

#include <exception>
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
    int DialogIcon = 0;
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

    std::mutex mutex; // reports come from more than one thread
};

// The process's reporter; made and switched on before main runs.
TExcMagic* ExcMagic();

// The one place where code that catches a failure and goes on reports it.
inline void reportHandled(const std::exception& e) {
    if (TExcMagic* r = ExcMagic())
        r->LogHandledException(e);
}

} // namespace rostavel::excmagic

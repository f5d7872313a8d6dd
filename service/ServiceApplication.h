#pragma once

#include <QStringList>

// The service program as a whole: its switches and its three kinds of run
// (registration, service run under the service manager, foreground run).
namespace rostavel {

// The switches of the command line. A switch is an argument that begins
// with "/" or "-" followed by its name, in any letter case; other arguments
// are ignored. INSTALL wins over UNINSTALL; SILENT matters only with one of
// them; CONSOLE (a foreground run, also accepted without "/" or "-") only
// when neither is given.
struct Switches {
    bool install = false;
    bool uninstall = false;
    bool silent = false;
    bool console = false;
};
Switches ParseSwitches(const QStringList& arguments); // without the program name

// Runs the program; returns its exit status.
//   INSTALL / UNINSTALL: registers or removes the service "Rostavel" and
//     shows the outcome (a message box with a display, otherwise standard
//     output or standard error); a failure gives status 1.
//   CONSOLE: the service body in the foreground until SIGINT or SIGTERM,
//     event-log entries on stderr.
//   none: the service run; without a service manager (no NOTIFY_SOCKET)
//     one event-log entry and the program ends.
int RunServiceProgram(int argc, char** argv);

} // namespace rostavel

#pragma once

#include <QStringList>
#include <optional>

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

// "--help" or "--version" (exactly so; the first one given counts) asks for
// the usage or the version instead of a run: their text, for stdout. Any
// other argument, "-help" and "/version" included, follows the switch
// rules above (a switch named "-help" is no switch and is ignored).
std::optional<QString> InformationRequest(const QStringList& arguments);

// "--preview FILE" or "--release [NAME]" (exactly so; the first one given
// counts, and the argument after it is its FILE or NAME) asks for a task of
// the operator's instead of a run: see Preview.h and ReleaseCommand.h.
// Asked after --help and --version, before the switches.
struct TaskRequest {
    enum class Kind { Preview, Release } kind = Kind::Preview;
    QString argument; // FILE or NAME; empty when none follows
};
std::optional<TaskRequest> RequestedTask(const QStringList& arguments);

// Runs the program; returns its exit status. First of all it reads the
// settings of its environment (EnvironmentSettings.h), once, and hands them
// to the platform modules and to whatever part of the run uses them.
//   INSTALL / UNINSTALL: registers or removes the service "Rostavel" and
//     shows the outcome (a message box where a display and the window's
//     message-box program are, otherwise standard output or standard error;
//     see ServiceApplicationMessages.h); a failure gives status 1, whether
//     or not a box could be shown.
//   CONSOLE: the service body in the foreground until SIGINT or SIGTERM,
//     event-log entries on stderr.
//   none: the service run; without a service manager (no NOTIFY_SOCKET)
//     one event-log entry and the program ends.
//   --preview FILE, --release [NAME]: the task's own exit status; 64
//     (EX_USAGE) for --preview without a FILE.
int RunServiceProgram(int argc, char** argv);

} // namespace rostavel

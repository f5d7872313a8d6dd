#pragma once

#include "platform/servicestate/ServiceState.h"

#include <QString>

// State reports to the service manager through sd_notify(3). Every report
// carries the state's name in STATUS= (with the detail text while running
// or paused), the wait hint as EXTEND_TIMEOUT_USEC, READY=1 for running and
// STOPPING=1 for stop-pending. Without NOTIFY_SOCKET (a foreground run)
// nothing is sent and every report succeeds. Safe to call from any thread.
namespace rostavel::servicehost {

// The states reported are the shared ones (platform/servicestate).
using servicestate::CurrentState;

// Sends the report for a state. Returns 0 or a negative errno when the
// service manager's socket refused it.
int reportState(CurrentState state, int waitHintMs);

// The state of the latest report (Stopped before the first).
CurrentState reportedState();

// Sets the text that follows the state's name while the service runs or is
// paused ("Running: <detail>") and sends it at once when one of those
// states is current. The import sets the last file imported here. Empty
// clears it. Never fails outward.
void setStatusDetail(const QString& detail);

// Extends the current start or stop time-out by the given time, for work
// that must finish before the process ends. Returns as reportState().
int extendTimeout(int ms);

// Sends "STATUS=Stopped: <reason>" for a process that is about to end on
// its own (a set-up mistake, a database that cannot be opened) without
// the stop report. The service manager keeps a unit's last status text
// after its process has gone, so without this the last "Running" would
// stay on display beside a failed unit. Never fails outward.
void reportEnding(const QString& reason);

// The STATUS= text a state gets now (for tests and for the foreground log).
QString statusText(CurrentState state);

} // namespace rostavel::servicehost

#pragma once

#include "platform/servicectl/WaitOptions.h"

#include <QString>

// Start or stop a service and wait, on the calling thread, until it has
// reached the wanted state or the wait ends otherwise.
//
// Both make a ServiceControlClient for the service on the manager of the
// named machine (empty: the local one; no other is served), send the
// request, then query the status for as long as the service is not in the
// target state, sleeping the reported wait hint (exactly as reported)
// before each further query. The answer is decided by the last state
// read, which starts as none:
//   - a refused start reads none: false, also for a service that already
//     runs;
//   - a stop refused because the service is not running reads stopped:
//     true, with no query;
//   - another machine, a manager that cannot be reached, or a service that
//     is not installed reads none: false.
//
// The wait ends early, keeping the last state read, when
//   - a query fails;
//   - the checkpoint falls below the one before the sleep (unsigned);
//   - the state is neither the target nor a pending state: nothing the
//     service does from there leads to the target without a new request
//     (a start that fell back to stopped, also one whose restart the
//     manager has scheduled; a stop of a service that came up);
//   - waitLimit has passed since the request was accepted, checked before
//     each sleep. The default, kWaitLimit, is systemd's default start and
//     stop timeout (90 s) plus 10 s for the final kill and clean-up: a unit
//     with default timeouts is always settled by the manager, running or
//     failed, before the window gives up, so the answer is the manager's;
//     only a unit configured to take longer is abandoned, and the wait then
//     answers false.
// Nothing is thrown: the client's ServiceControlError ends the wait with
// the last state read, and its reason goes no further.
namespace rostavel::servicectl {

// True when the service is running at the end of the wait.
bool StartNamedService(const QString& machineName, const QString& serviceName,
                       const WaitOptions& options = {});

// True when the service is stopped at the end of the wait.
bool StopNamedService(const QString& machineName, const QString& serviceName,
                      const WaitOptions& options = {});

} // namespace rostavel::servicectl

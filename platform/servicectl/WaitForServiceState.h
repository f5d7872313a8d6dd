#pragma once

#include "platform/servicectl/ServiceStatus.h"

#include <QString>
#include <chrono>
#include <functional>

// Start or stop a service and wait, on the calling thread, until it has
// reached the wanted state or the wait ends otherwise.
//
// Both open the manager of the named machine (empty: the local one) with
// SC_MANAGER_CONNECT, open the service with start or stop rights plus
// SERVICE_QUERY_STATUS, send the request, then query the status for as long
// as the service is not in the target state, sleeping the reported wait
// hint (exactly as reported) before each further query, and close what they
// opened. The answer is decided by the last state that reached the status
// record, which starts at 0 (no state):
//   - a refused start leaves 0: false, also for a service that already runs;
//   - a stop refused because the service is not running reads stopped: true;
//   - a manager or service that cannot be opened leaves 0: false.
//
// The wait ends early, keeping the last state read, when
//   - a query fails;
//   - the checkpoint falls below the one before the sleep (unsigned);
//   - the state is neither the target nor a pending state: nothing the
//     service does from there leads to the target without a new request
//     (a start that fell back to stopped, a stop of a service that came up);
//   - waitLimit has passed since the request was accepted, checked before
//     each sleep. The default, kWaitLimit, is systemd's default start and
//     stop timeout (90 s) plus 10 s for the final kill and clean-up: a unit
//     with default timeouts is always settled by the manager, running or
//     failed, before the window gives up, so the answer is the manager's;
//     only a unit configured to take longer is abandoned, and the wait then
//     answers false.
// Nothing is thrown; GetLastError() tells why a step failed.
namespace rostavel::servicectl {

inline constexpr std::chrono::milliseconds kWaitLimit{100'000};

struct WaitOptions {
    // Pauses the calling thread for the given milliseconds; by default a
    // real sleep. Tests replace it to see how the wait paused.
    std::function<void(DWORD milliseconds)> sleep;
    std::chrono::milliseconds waitLimit = kWaitLimit;
};

// True when the service is running at the end of the wait.
bool StartNamedService(const QString& machineName, const QString& serviceName,
                       const WaitOptions& options = {});

// True when the service is stopped at the end of the wait.
bool StopNamedService(const QString& machineName, const QString& serviceName,
                      const WaitOptions& options = {});

} // namespace rostavel::servicectl

#pragma once

#include "platform/servicestate/ServiceState.h"

#include <QString>
#include <optional>

// How a systemd unit's state reads as a service state.
//
//   a start job queued or running ("start", "restart", "verify-active")  StartPending
//   a stop job queued or running ("stop")                                StopPending
//   otherwise by ActiveState:
//     "activating" with SubState "auto-restart"                          Stopped
//     "activating"                                                       StartPending
//     "deactivating"                                                     StopPending
//     "active", "reloading", StatusText saying paused                    Paused
//     "active", "reloading", any other StatusText                        Running
//     "inactive", "failed"                                               Stopped
//     anything else                                                      none
//
// The job comes first because systemd answers a start or stop request as
// soon as the job is queued, before the unit's ActiveState moves: a service
// that was asked to start must read as start pending from then on.
//
// "auto-restart" is a start that failed, or a service that ended on a
// failure, under the unit's restart policy: the manager waits there before
// it starts the service again by itself. No job runs meanwhile, so nothing
// the service does leads to running: it is stopped (with a restart due), and
// a start wait that sees it ends at once with the failure.
//
// systemd itself has no paused state: the Rostavel service says it is
// paused by the first word of its status text (sd_notify STATUS=), as
// servicestate::statusTextSaysPaused() reads it.
namespace rostavel::servicectl {

using servicestate::CurrentState;

struct UnitState {
    QString activeState; // org.freedesktop.systemd1.Unit ActiveState
    QString jobType;     // type of the unit's pending job, empty when none
    QString statusText;  // org.freedesktop.systemd1.Service StatusText
    QString subState;    // org.freedesktop.systemd1.Unit SubState
};

// The service state of a unit; none for an ActiveState that has no
// service state (such as "maintenance").
std::optional<CurrentState> serviceStateOf(const UnitState& unit);

// True when the unit reads as stopped but the manager will start it again
// by itself (it waits in "auto-restart"): a stop still has something to do.
bool restartScheduled(const UnitState& unit);

} // namespace rostavel::servicectl

#pragma once

#include "platform/servicestate/ServiceState.h"

#include <QString>
#include <optional>

// How a systemd unit's state reads as a service state.
//
//   a start job queued or running ("start", "restart", "verify-active")  StartPending
//   a stop job queued or running ("stop")                                StopPending
//   otherwise by ActiveState:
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
// systemd itself has no paused state: the Rostavel service says it is
// paused by the first word of its status text (sd_notify STATUS=), as
// servicestate::statusTextSaysPaused() reads it.
namespace rostavel::servicectl {

using servicestate::CurrentState;

struct UnitState {
    QString activeState; // org.freedesktop.systemd1.Unit ActiveState
    QString jobType;     // type of the unit's pending job, empty when none
    QString statusText;  // org.freedesktop.systemd1.Service StatusText
};

// The service state of a unit; none for an ActiveState that has no
// service state (such as "maintenance").
std::optional<CurrentState> serviceStateOf(const UnitState& unit);

} // namespace rostavel::servicectl

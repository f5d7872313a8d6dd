#pragma once

#include "platform/servicectl/ServiceStatus.h"

#include <QString>

// How a systemd unit's state reads as a service state.
//
//   a start job queued or running ("start", "restart", "verify-active")  SERVICE_START_PENDING
//   a stop job queued or running ("stop")                                SERVICE_STOP_PENDING
//   otherwise by ActiveState:
//     "activating"                                                       SERVICE_START_PENDING
//     "deactivating"                                                     SERVICE_STOP_PENDING
//     "active", "reloading", StatusText beginning with "Paused"          SERVICE_PAUSED
//     "active", "reloading", any other StatusText                        SERVICE_RUNNING
//     "inactive", "failed"                                               SERVICE_STOPPED
//     anything else                                                      0 (unknown)
//
// The job comes first because systemd answers a start or stop request as
// soon as the job is queued, before the unit's ActiveState moves: a service
// that was asked to start must read as start pending from then on, as a
// Windows service does once its start is accepted.
//
// "Paused" is the status text that the Rostavel service sends (sd_notify
// STATUS=) while its service thread is paused; systemd itself has no paused
// state. Any text that begins with "Paused" counts, so that the service may
// add detail after the word.
namespace rostavel::servicectl {

struct UnitState {
    QString activeState; // org.freedesktop.systemd1.Unit ActiveState
    QString jobType;     // type of the unit's pending job, empty when none
    QString statusText;  // org.freedesktop.systemd1.Service StatusText
};

DWORD serviceStateOf(const UnitState& unit);

// True for the states that a service passes through on its way to another.
bool isPendingState(DWORD state);

} // namespace rostavel::servicectl

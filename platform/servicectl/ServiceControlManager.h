#pragma once

#include "platform/servicectl/ServiceStatus.h"

#include <QString>

// The service-control client: open the service manager, open a service by
// name, start it, send it the stop control, query its status, close the
// handles, with the calls and results that the window's start and stop
// waits rely on. Behind it is systemd's D-Bus API: the system manager, or
// the calling user's manager when ROSTAVEL_SERVICE_SCOPE=user (see
// SystemdBus.h for how each is reached).
//
// A service "Name" is the unit "Name.service" (a name that already ends in
// ".service" is taken as it is). States are read as UnitStateMapping.h
// describes; the checkpoint and wait hint as ServiceStatus.h describes.
//
// Every call that fails returns 0 / false and leaves the reason for
// GetLastError() and GetLastErrorText() of the calling thread; nothing is
// thrown and nothing is logged. A handle belongs to the thread that opened
// it. Service handles keep their manager's connection open, so the two may
// be closed in any order.
namespace rostavel::servicectl {

struct ScHandleObject;
using SC_HANDLE = ScHandleObject*;

// machineName: null or empty for the local machine (no other is served);
// databaseName: null or "ServicesActive". Returns 0 when the manager
// cannot be reached, the scope setting is invalid, or desiredAccess lacks
// SC_MANAGER_CONNECT.
SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess);

// Returns 0 when the unit has no unit file (ERROR_SERVICE_DOES_NOT_EXIST),
// the name is not a valid unit name, or the manager refuses. Whether the
// caller may start or stop the unit is decided by the manager (polkit in
// system scope) when the request is sent, so a caller without the right
// is refused there, with the same outcome for the waits.
SC_HANDLE OpenServiceA(SC_HANDLE scManager, const char* serviceName, DWORD desiredAccess);

// Queues a start of a stopped service. Refused (ERROR_SERVICE_ALREADY_RUNNING)
// unless the service is stopped: running, paused, or on its way up or down.
// Services take no start arguments: numServiceArgs must be 0.
bool StartServiceA(SC_HANDLE service, DWORD numServiceArgs, const char** serviceArgVectors);

// control must be SERVICE_CONTROL_STOP. Accepted: status holds the status
// read right after the stop was queued. Refused because the service is
// stopped (ERROR_SERVICE_NOT_ACTIVE): status reads SERVICE_STOPPED. Any
// other refusal leaves status as it was.
bool ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

// Fills status; false (status untouched) when the manager cannot be asked
// or the unit is in a state that has no service state.
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// Closes a manager or service handle; false for a handle that is not open.
bool CloseServiceHandle(SC_HANDLE handle);

DWORD GetLastError();
QString GetLastErrorText();

// The unit that serves a service name: "Rostavel" -> "Rostavel.service".
QString unitNameForService(const QString& serviceName);

} // namespace rostavel::servicectl

#pragma once

#include "platform/managerbus/ManagerBus.h"
#include "platform/servicehost/SystemError.h"

#include <QString>
#include <memory>
#include <systemd/sd-bus.h>

// The connection to systemd's manager (org.freedesktop.systemd1) over
// sd-bus, shared by the service host (registration) and the control client.
//
// Scope: ROSTAVEL_SERVICE_SCOPE=user selects the calling user's manager,
// anything else the system manager. The manager's private socket
// ($XDG_RUNTIME_DIR/systemd/private, or /run/systemd/private for root) is
// used when it exists, since it needs no bus daemon; otherwise the user's or
// the system's bus.
namespace rostavel::servicehost {

using managerbus::Scope;

// The scope that ROSTAVEL_SERVICE_SCOPE selects, as the program handed it
// to managerbus at start. Throws SystemError (EINVAL)
// for a value that names no manager, rather than registering the service
// with the wrong one.
Scope currentScope();

// The folder where units of the scope are registered:
// /etc/systemd/system, or $XDG_CONFIG_HOME/systemd/user (default
// ~/.config/systemd/user).
QString unitFolder(Scope scope);

struct BusDeleter {
    void operator()(sd_bus* bus) const;
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

// Opens a connection to the scope's manager (managerbus::connect). Throws
// SystemError (errno, or Access is denied) when it cannot be reached.
Bus openManagerBus(Scope scope);

// The failure for a refused bus call: the manager's NoSuchUnit and
// "not loaded"/"not found" errors become ErrorServiceDoesNotExist, access
// refusals ErrorAccessDenied, anything else the errno with the bus error's
// own message as text.
SystemError busError(const sd_bus_error* error, int r);

inline constexpr const char* kManagerService = "org.freedesktop.systemd1";
inline constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
inline constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";

} // namespace rostavel::servicehost

#pragma once

#include <QString>
#include <optional>

struct sd_bus;

// How the service host (registration) and the window's client (state,
// start, stop) reach a systemd service manager over D-Bus: which manager,
// and through which socket. Each side turns a failure into its own error.
namespace rostavel::managerbus {

enum class Scope { System, User };

// Names the manager to use: the value of ROSTAVEL_SERVICE_SCOPE, which the
// programs hand over once at start (tests: whenever they choose).
void useScopeName(const QString& name);
// That name, trimmed, as given: for the message that refuses it.
QString scopeName();

// The manager the name chosen names, trimmed and in any case: "system" or
// nothing is the system manager, "user" the calling user's. nullopt for any
// other value, which both sides refuse rather than talk to the wrong
// manager.
std::optional<Scope> configuredScope();

// A new connection to the scope's manager, or nullptr with `error` set to
// the negative errno of the step that failed. The manager's private socket
// is used where it exists and the caller may use it (root for the system
// manager's /run/systemd/private; $XDG_RUNTIME_DIR/systemd/private for the
// user's), since it needs no bus daemon. Otherwise the system bus, where
// polkit decides what a non-root caller may do, or the user's bus
// ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
sd_bus* connect(Scope scope, int& error);

} // namespace rostavel::managerbus

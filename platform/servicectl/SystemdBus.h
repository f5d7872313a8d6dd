#pragma once

#include "platform/managerbus/ManagerBus.h"
#include "platform/servicectl/ServiceControlError.h"

#include <QString>

struct sd_bus;

// One connection to a systemd service manager's D-Bus API
// (org.freedesktop.systemd1), for the service-control client only.
//
// Which manager, and how it is reached, is the service host's rule too
// (platform/managerbus): ROSTAVEL_SERVICE_SCOPE "system" (the default) or
// "user"; a non-root caller reaches the system manager through the system
// bus, where polkit decides what it may do.
//
// Every call waits at most kCallTimeoutUs for its answer. Interactive
// authorisation is never asked for: a caller without the right gets a
// refusal at once instead of a password prompt behind a frozen window.
// A connection belongs to the thread that uses it.
//
// Every failure throws ServiceControlError, its reason read from the
// manager's D-Bus error (access denied, no such unit, masked, invalid
// name, no reply) or, when no answer came, from the errno.
namespace rostavel::servicectl::detail {

using managerbus::Scope;

// The scope named by ROSTAVEL_SERVICE_SCOPE as the window handed it to
// managerbus at start (case-insensitive); throws
// ServiceControlError (InvalidScope) for any other value than "system",
// "user" or none, rather than quietly talking to the wrong manager.
Scope configuredScope();

class SystemdBus {
public:
    // Connects; throws ServiceControlError (ManagerUnreachable) when the
    // manager cannot be reached.
    explicit SystemdBus(Scope scope);
    ~SystemdBus();
    SystemdBus(const SystemdBus&) = delete;
    SystemdBus& operator=(const SystemdBus&) = delete;

    // The object path of a unit, loading its unit file if needed. A unit
    // with no unit file is returned too: check LoadState.
    QString loadUnit(const QString& unitName);

    // A string property of the object at path.
    QString stringProperty(const QString& path, const char* interface, const char* name);

    // The type of the unit's pending job ("start", "stop"...), empty when
    // it has none (or the job finished while we were asking).
    QString pendingJobType(const QString& unitPath);

    // Queues a start or stop job for the unit with mode "replace".
    void startUnit(const QString& unitName);
    void stopUnit(const QString& unitName);

    static constexpr quint64 kCallTimeoutUs = 10'000'000;

private:
    void callUnitMethod(const char* method, const QString& unitName);

    sd_bus* m_bus = nullptr;
};

} // namespace rostavel::servicectl::detail

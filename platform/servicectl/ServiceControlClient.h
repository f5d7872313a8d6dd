#pragma once

#include "platform/servicectl/ServiceControlError.h"
#include "platform/servicectl/UnitStateMapping.h"
#include "platform/servicestate/ServiceState.h"

#include <QString>
#include <cstdint>
#include <memory>

// The service-control client of the operator's window: the state of one
// service, and the start and stop requests, on the local service manager.
// Behind it is systemd's D-Bus API: the system manager, or the calling
// user's manager when ROSTAVEL_SERVICE_SCOPE=user (SystemdBus.h says how
// each is reached, with a bounded call time and no password prompt).
//
// A service "Name" is the unit "Name.service" (a name that already ends in
// ".service" is taken as it is). States read as UnitStateMapping.h says.
// Whether the caller may start or stop the unit is decided by the manager
// (polkit in system scope) when the request is sent.
//
// Every failure throws ServiceControlError; nothing is logged. A client
// belongs to the thread that made it.
namespace rostavel::servicectl {

namespace detail {
class SystemdBus;
}

using servicestate::CurrentState;

// The wait hint reported for every pending state. systemd reports no
// estimate of its own, so the client picks one: short, so that a wait ends
// within a quarter second of the service reaching its state, and long
// enough that polling the manager costs nothing worth measuring.
inline constexpr std::uint32_t kPendingWaitHintMs = 250;

// A service's state as the start and stop waits read it.
struct ServiceStatus {
    CurrentState state = CurrentState::Stopped;
    // Rises by one on each read of this client while the service is in a
    // pending state; 0 in any other state.
    std::uint32_t checkPoint = 0;
    // Milliseconds until the next status is worth asking for:
    // kPendingWaitHintMs while pending, 0 otherwise.
    std::uint32_t waitHintMs = 0;
};

class ServiceControlClient {
public:
    // Connects to the manager and finds the service's unit. Throws
    // InvalidScope, ManagerUnreachable, InvalidName (no name, or no valid
    // unit name), NotInstalled (no unit file), or what the manager refuses.
    explicit ServiceControlClient(const QString& serviceName);
    ~ServiceControlClient();
    ServiceControlClient(const ServiceControlClient&) = delete;
    ServiceControlClient& operator=(const ServiceControlClient&) = delete;

    // The service's state now. Throws when the manager cannot be asked, or
    // (Failed) when the unit is in a state that has no service state.
    ServiceStatus query();

    // Queues a start of the stopped service. Throws AlreadyRunning unless
    // it is stopped (running, paused, or on its way up or down), or the
    // manager's refusal.
    void start();

    // Queues a stop and returns the status read right after it (the one
    // read before it when that read fails). Throws NotRunning when the
    // service is stopped and no restart of it is due (a stop cancels one),
    // or the manager's refusal.
    ServiceStatus stop();

    // The unit that serves the service ("Rostavel.service").
    const QString& unitName() const noexcept { return m_unitName; }

private:
    UnitState readUnit();
    ServiceStatus statusOf(const UnitState& unit);
    ServiceStatus readStatus();

    std::unique_ptr<detail::SystemdBus> m_bus;
    QString m_unitName;
    QString m_unitPath;
    std::uint32_t m_checkPoint = 0;
};

// The unit that serves a service name: "Rostavel" -> "Rostavel.service".
QString unitNameForService(const QString& serviceName);

} // namespace rostavel::servicectl

#pragma once

#include "platform/error/Exception.h"

// The one failure of the service-control client: why a query, start or
// stop did not happen, with a message for the operator.
namespace rostavel::servicectl {

class ServiceControlError : public Exception {
public:
    enum class Reason {
        InvalidScope,       // ROSTAVEL_SERVICE_SCOPE names no known manager
        ManagerUnreachable, // the bus or the service manager cannot be reached
        InvalidName,        // no service name, or one that is no valid unit name
        NotInstalled,       // the service has no unit file
        Masked,             // the unit is masked and cannot be started
        AccessDenied,       // the manager (polkit in system scope) refused the caller
        AlreadyRunning,     // a start of a service that is not stopped
        NotRunning,         // a stop of a service that is stopped
        TimedOut,           // the manager did not answer in time
        Failed,             // anything else, such as a unit state that is no service state
    };

    ServiceControlError(Reason reason, const QString& message)
        : Exception(message), m_reason(reason) {}

    Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

} // namespace rostavel::servicectl

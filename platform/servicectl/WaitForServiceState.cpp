#include "platform/servicectl/WaitForServiceState.h"

#include "platform/servicectl/ServiceControlClient.h"
#include "platform/servicectl/WaitLoop.h"

#include <optional>

namespace rostavel::servicectl {

namespace {

// What distinguishes a start wait from a stop wait: the state waited for,
// and the request. send() answers false for a refusal that still tells the
// state (into status); any other refusal throws.
struct Request {
    CurrentState target;
    bool (*send)(ServiceControlClient& client, std::optional<ServiceStatus>& status);
};

bool sendStart(ServiceControlClient& client, std::optional<ServiceStatus>& /*status*/) {
    client.start();
    return true;
}

bool sendStop(ServiceControlClient& client, std::optional<ServiceStatus>& status) {
    try {
        status = client.stop();
        return true;
    } catch (const ServiceControlError& e) {
        if (e.reason() != ServiceControlError::Reason::NotRunning)
            throw;
        status = ServiceStatus{CurrentState::Stopped}; // refused because it is stopped
        return false;
    }
}

bool waitForServiceState(const QString& machineName, const QString& serviceName,
                         const Request& request, const WaitOptions& options) {
    // Only the local manager is served.
    if (!machineName.isEmpty())
        return false;
    // The last state read: none until a request or query tells one.
    std::optional<ServiceStatus> status;
    try {
        ServiceControlClient client(serviceName);
        if (request.send(client, status)) {
            const auto deadline = detail::WaitClock::now() + options.waitLimit;
            status = client.query();
            detail::waitForTarget(
                *status, request.target, [&client] { return client.query(); }, options, deadline);
        }
    } catch (const ServiceControlError&) {
        // Refused, unreachable, not installed, or a first query that failed:
        // the answer is the last state read, and the window asks no more.
    }
    return status && status->state == request.target;
}

} // namespace

bool StartNamedService(const QString& machineName, const QString& serviceName,
                       const WaitOptions& options) {
    static constexpr Request start{CurrentState::Running, &sendStart};
    return waitForServiceState(machineName, serviceName, start, options);
}

bool StopNamedService(const QString& machineName, const QString& serviceName,
                      const WaitOptions& options) {
    static constexpr Request stop{CurrentState::Stopped, &sendStop};
    return waitForServiceState(machineName, serviceName, stop, options);
}

} // namespace rostavel::servicectl

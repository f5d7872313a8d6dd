#include "platform/servicectl/WaitForServiceState.h"

#include "platform/servicectl/ServiceControlManager.h"
#include "platform/servicectl/WaitLoop.h"
#include "platform/text/CodePage.h"

namespace rostavel::servicectl {

namespace {

// What distinguishes a start wait from a stop wait.
struct Request {
    DWORD serviceAccess;
    DWORD targetState;
    bool (*send)(SC_HANDLE service, SERVICE_STATUS* status);
};

bool sendStart(SC_HANDLE service, SERVICE_STATUS* /*status*/) {
    return StartServiceA(service, 0, nullptr);
}

bool sendStop(SC_HANDLE service, SERVICE_STATUS* status) {
    return ControlService(service, SERVICE_CONTROL_STOP, status);
}

bool waitForServiceState(const QString& machineName, const QString& serviceName,
                         const Request& request, const WaitOptions& options) {
    SERVICE_STATUS status;
    status.dwCurrentState = 0;

    const QByteArray machine = text::toCodePage(machineName);
    const QByteArray name = text::toCodePage(serviceName);
    SC_HANDLE manager = OpenSCManagerA(machine.constData(), nullptr, SC_MANAGER_CONNECT);
    if (manager != nullptr) {
        SC_HANDLE service = OpenServiceA(manager, name.constData(), request.serviceAccess);
        if (service != nullptr) {
            if (request.send(service, &status)) {
                const auto deadline = detail::WaitClock::now() + options.waitLimit;
                if (QueryServiceStatus(service, &status))
                    detail::waitForTarget(
                        status, request.targetState,
                        [service](SERVICE_STATUS* s) { return QueryServiceStatus(service, s); },
                        options, deadline);
            }
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    return status.dwCurrentState == request.targetState;
}

} // namespace

bool StartNamedService(const QString& machineName, const QString& serviceName,
                       const WaitOptions& options) {
    static constexpr Request start{SERVICE_START | SERVICE_QUERY_STATUS, SERVICE_RUNNING,
                                   &sendStart};
    return waitForServiceState(machineName, serviceName, start, options);
}

bool StopNamedService(const QString& machineName, const QString& serviceName,
                      const WaitOptions& options) {
    static constexpr Request stop{SERVICE_STOP | SERVICE_QUERY_STATUS, SERVICE_STOPPED, &sendStop};
    return waitForServiceState(machineName, serviceName, stop, options);
}

} // namespace rostavel::servicectl

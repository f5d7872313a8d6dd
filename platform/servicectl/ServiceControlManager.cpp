/*
 * Offers Windows-style service control calls that are carried out by systemd over D-Bus. A caller
 * opens a manager handle, uses it to open a service handle, starts, stops or queries through that
 * one, and closes both. Handles are raw pointers checked against a mutex-guarded set shared by the
 * process, while the last error is kept per thread. Failures reported as BusError are caught in
 * the public calls and become a null handle or false plus that last error.
 */
#include "platform/servicectl/ServiceControlManager.h"

#include "platform/servicectl/SystemdBus.h"
#include "platform/servicectl/UnitStateMapping.h"
#include "platform/text/CodePage.h"

#include <QByteArrayView>
#include <memory>
#include <mutex>
#include <set>

namespace rostavel::servicectl {

using detail::BusError;
using detail::SystemdBus;

// The object behind every handle. Only handles that are open are found in
// liveHandles(), so a stale or foreign pointer is refused instead of used.
struct ScHandleObject {
    // Being virtual, this lets lookUp tell handle kinds apart with dynamic_cast and lets
    // CloseServiceHandle delete through the base pointer.
    virtual ~ScHandleObject() = default;
    // Shared between a manager handle and the service handles opened from it, so closing the
    // manager first leaves those service handles working.
    std::shared_ptr<SystemdBus> bus;
    DWORD access = 0;
};

namespace {

constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";

struct ManagerHandle : ScHandleObject {};

struct ServiceHandle : ScHandleObject {
    QString unitName;
    // Property reads address the unit by this path, which loadUnit returned; start and stop
    // requests use unitName instead.
    QString unitPath;
    DWORD checkPoint = 0; // rises on each query while pending
};

// Success also overwrites this pair, with NO_ERROR and an empty text, so a failure must be read
// before the same thread makes its next call.
thread_local DWORD t_lastError = NO_ERROR;
thread_local QString t_lastErrorText;

void setLastError(DWORD code, const QString& text) {
    t_lastError = code;
    t_lastErrorText = text;
}

std::mutex& handlesMutex() {
    static std::mutex m;
    return m;
}
// Touch the set only while holding handlesMutex(). It does not own its pointers: an object lives
// until CloseServiceHandle deletes it.
std::set<ScHandleObject*>& liveHandles() {
    static std::set<ScHandleObject*> handles;
    return handles;
}

// The insert comes before release(), so if it throws, the unique_ptr still frees the object.
// Afterwards the caller owns the handle and must close it.
SC_HANDLE registerHandle(std::unique_ptr<ScHandleObject> object) {
    std::lock_guard lock(handlesMutex());
    liveHandles().insert(object.get());
    return object.release();
}

// Membership is tested before the cast, because dynamic_cast on a pointer to a deleted object is
// undefined. An open handle of the wrong kind, such as a manager handle given to StartServiceA,
// fails the cast and gets the same error as an unknown one.
template <typename T> T* lookUp(SC_HANDLE handle) {
    {
        std::lock_guard lock(handlesMutex());
        if (handle != nullptr && liveHandles().count(handle) != 0)
            if (auto* typed = dynamic_cast<T*>(handle))
                return typed;
    }
    setLastError(ERROR_INVALID_HANDLE, QStringLiteral("not an open handle of this kind"));
    return nullptr;
}

// All wanted bits must be present, not just one: access 0101 satisfies wanted 0100, but wanted
// 0110 leaves 0100 after the mask and is refused.
bool hasAccess(const ScHandleObject& handle, DWORD wanted) {
    if ((handle.access & wanted) == wanted)
        return true;
    setLastError(ERROR_ACCESS_DENIED, QStringLiteral("the handle was not opened for this"));
    return false;
}

// Reads the unit's state and turns it into a status record, raising the
// handle's checkpoint when the state is pending. The job is read before
// ActiveState, so that a job that ends between the reads is seen through
// the state it left behind.
SERVICE_STATUS readStatus(ServiceHandle& service) {
    SystemdBus& bus = *service.bus;
    UnitState unit;
    unit.jobType = bus.pendingJobType(service.unitPath);
    unit.activeState = bus.stringProperty(service.unitPath, kUnitInterface, "ActiveState");
    if (unit.activeState == u"active" || unit.activeState == u"reloading")
        unit.statusText = bus.stringProperty(service.unitPath, kServiceInterface, "StatusText");

    SERVICE_STATUS status;
    status.dwCurrentState = serviceStateOf(unit);
    // Zero stands for a unit state without a service counterpart. Throwing here sends it down the
    // same path as a bus failure.
    if (status.dwCurrentState == 0)
        throw BusError(ERROR_GEN_FAILURE,
                       QStringLiteral("unit %1 is in state \"%2\", which has no service state")
                           .arg(service.unitName, unit.activeState));
    // Successive pending reads on one handle report 1, 2, 3; a settled read resets the count, so
    // the next pending phase starts at 1 again. The reads made by StartServiceA and ControlService
    // count too.
    if (isPendingState(status.dwCurrentState)) {
        status.dwCheckPoint = ++service.checkPoint;
        status.dwWaitHint = kPendingWaitHintMs;
    } else {
        service.checkPoint = 0;
    }
    return status;
}

} // namespace

// The suffix test is case-sensitive: "Rostavel" and "Rostavel.service" both give
// "Rostavel.service", but "Rostavel.SERVICE" gets a second suffix.
QString unitNameForService(const QString& serviceName) {
    static const QString suffix = QStringLiteral(".service");
    return serviceName.endsWith(suffix) ? serviceName : serviceName + suffix;
}

SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess) {
    if (machineName != nullptr && *machineName != '\0') {
        setLastError(ERROR_INVALID_NAME,
                     QStringLiteral("only the local service manager is served"));
        return nullptr;
    }
    // A null database name is accepted, while an empty one is refused like any other that differs
    // from the expected bytes.
    if (databaseName != nullptr && QByteArrayView(databaseName) != "ServicesActive") {
        setLastError(ERROR_INVALID_NAME, QStringLiteral("only the active service database exists"));
        return nullptr;
    }
    if ((desiredAccess & SC_MANAGER_CONNECT) == 0) {
        setLastError(ERROR_ACCESS_DENIED, QStringLiteral("SC_MANAGER_CONNECT was not asked for"));
        return nullptr;
    }
    try {
        auto manager = std::make_unique<ManagerHandle>();
        manager->bus = std::make_shared<SystemdBus>(detail::scopeFromEnvironment());
        manager->access = desiredAccess;
        setLastError(NO_ERROR, {});
        return registerHandle(std::move(manager));
    } catch (const BusError& e) { // the manager is unreachable: a 0 handle says so
        setLastError(e.code(), e.message());
        return nullptr;
    }
}

SC_HANDLE OpenServiceA(SC_HANDLE scManager, const char* serviceName, DWORD desiredAccess) {
    auto* manager = lookUp<ManagerHandle>(scManager);
    if (manager == nullptr)
        return nullptr;
    if (serviceName == nullptr || *serviceName == '\0') {
        setLastError(ERROR_INVALID_NAME, QStringLiteral("no service name"));
        return nullptr;
    }
    try {
        auto service = std::make_unique<ServiceHandle>();
        service->bus = manager->bus;
        service->access = desiredAccess;
        service->unitName = unitNameForService(text::fromCodePage(serviceName));
        service->unitPath = manager->bus->loadUnit(service->unitName);
        // systemd hands out a unit object even for a name without a unit file, so a successful
        // loadUnit does not prove the service is installed; LoadState does.
        const QString loadState =
            manager->bus->stringProperty(service->unitPath, kUnitInterface, "LoadState");
        if (loadState == u"not-found") {
            setLastError(ERROR_SERVICE_DOES_NOT_EXIST,
                         QStringLiteral("unit %1 is not installed").arg(service->unitName));
            return nullptr;
        }
        setLastError(NO_ERROR, {});
        return registerHandle(std::move(service));
    } catch (const BusError& e) { // refused or unreachable: a 0 handle says so
        setLastError(e.code(), e.message());
        return nullptr;
    }
}

bool StartServiceA(SC_HANDLE handle, DWORD numServiceArgs, const char** /*serviceArgVectors*/) {
    auto* service = lookUp<ServiceHandle>(handle);
    if (service == nullptr || !hasAccess(*service, SERVICE_START))
        return false;
    if (numServiceArgs != 0) {
        setLastError(ERROR_INVALID_PARAMETER, QStringLiteral("services take no start arguments"));
        return false;
    }
    try {
        // Pending and paused states are refused here as well, not only a running service.
        if (readStatus(*service).dwCurrentState != SERVICE_STOPPED) {
            setLastError(ERROR_SERVICE_ALREADY_RUNNING,
                         QStringLiteral("unit %1 is not stopped").arg(service->unitName));
            return false;
        }
        // True means that systemd accepted the request, not that the service is up; the caller
        // follows progress with QueryServiceStatus.
        service->bus->startUnit(service->unitName);
        setLastError(NO_ERROR, {});
        return true;
    } catch (const BusError& e) { // refused: false says so
        setLastError(e.code(), e.message());
        return false;
    }
}

bool ControlService(SC_HANDLE handle, DWORD control, SERVICE_STATUS* status) {
    auto* service = lookUp<ServiceHandle>(handle);
    if (service == nullptr)
        return false;
    // Checked before the access right, so an unsupported control reports itself as such even on a
    // handle opened without SERVICE_STOP.
    if (control != SERVICE_CONTROL_STOP) {
        setLastError(ERROR_INVALID_SERVICE_CONTROL,
                     QStringLiteral("only the stop control is sent"));
        return false;
    }
    if (!hasAccess(*service, SERVICE_STOP))
        return false;
    if (status == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER, QStringLiteral("no status record"));
        return false;
    }
    try {
        SERVICE_STATUS latest = readStatus(*service);
        // This is the one failure that still fills in the caller's record.
        if (latest.dwCurrentState == SERVICE_STOPPED) {
            *status = latest;
            setLastError(ERROR_SERVICE_NOT_ACTIVE,
                         QStringLiteral("unit %1 is not running").arg(service->unitName));
            return false;
        }
        service->bus->stopUnit(service->unitName);
        try {
            // When this read throws, the assignment never happens and latest keeps the earlier
            // status, so the call still succeeds.
            latest = readStatus(*service);
        } catch (const BusError&) {
            // The stop is queued; the status from just before it is the
            // latest we have, and the wait's next query will say more.
        }
        *status = latest;
        setLastError(NO_ERROR, {});
        return true;
    } catch (const BusError& e) { // refused: the record stays as it was
        setLastError(e.code(), e.message());
        return false;
    }
}

bool QueryServiceStatus(SC_HANDLE handle, SERVICE_STATUS* status) {
    auto* service = lookUp<ServiceHandle>(handle);
    if (service == nullptr || !hasAccess(*service, SERVICE_QUERY_STATUS))
        return false;
    if (status == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER, QStringLiteral("no status record"));
        return false;
    }
    try {
        *status = readStatus(*service);
        setLastError(NO_ERROR, {});
        return true;
    } catch (const BusError& e) { // the query failed: false says so
        setLastError(e.code(), e.message());
        return false;
    }
}

bool CloseServiceHandle(SC_HANDLE handle) {
    {
        std::lock_guard lock(handlesMutex());
        // Erasing under the lock lets just one of two competing closes succeed; the other finds
        // nothing to erase and must not reach the delete.
        if (handle == nullptr || liveHandles().erase(handle) == 0) {
            setLastError(ERROR_INVALID_HANDLE, QStringLiteral("not an open handle"));
            return false;
        }
    }
    // Runs after the lock is released, so tearing down the last reference to a bus does not hold
    // up lookups on other threads.
    delete handle;
    setLastError(NO_ERROR, {});
    return true;
}

// Reading does not clear the code, so it can be fetched repeatedly and together with
// GetLastErrorText.
DWORD GetLastError() {
    return t_lastError;
}

QString GetLastErrorText() {
    return t_lastErrorText;
}

} // namespace rostavel::servicectl

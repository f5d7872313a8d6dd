#include "platform/servicectl/ServiceControlClient.h"

#include "platform/servicectl/SystemdBus.h"
#include "platform/servicectl/UnitStateMapping.h"

namespace rostavel::servicectl {

namespace {

using Reason = ServiceControlError::Reason;

constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";

} // namespace

QString unitNameForService(const QString& serviceName) {
    static const QString suffix = QStringLiteral(".service");
    return serviceName.endsWith(suffix) ? serviceName : serviceName + suffix;
}

ServiceControlClient::ServiceControlClient(const QString& serviceName) {
    if (serviceName.isEmpty())
        throw ServiceControlError(Reason::InvalidName, QStringLiteral("no service name"));
    m_bus = std::make_unique<detail::SystemdBus>(detail::configuredScope());
    m_unitName = unitNameForService(serviceName);
    m_unitPath = m_bus->loadUnit(m_unitName);
    if (m_bus->stringProperty(m_unitPath, kUnitInterface, "LoadState") == u"not-found")
        throw ServiceControlError(Reason::NotInstalled,
                                  QStringLiteral("%1 is not installed").arg(m_unitName));
}

ServiceControlClient::~ServiceControlClient() = default;

// The job is read before ActiveState, so that a job that ends between the
// reads is seen through the state it left behind.
UnitState ServiceControlClient::readUnit() {
    UnitState unit;
    unit.jobType = m_bus->pendingJobType(m_unitPath);
    unit.activeState = m_bus->stringProperty(m_unitPath, kUnitInterface, "ActiveState");
    if (unit.activeState == u"active" || unit.activeState == u"reloading")
        unit.statusText = m_bus->stringProperty(m_unitPath, kServiceInterface, "StatusText");
    if (unit.activeState == u"activating")
        unit.subState = m_bus->stringProperty(m_unitPath, kUnitInterface, "SubState");
    return unit;
}

ServiceStatus ServiceControlClient::statusOf(const UnitState& unit) {
    const std::optional<CurrentState> state = serviceStateOf(unit);
    if (!state)
        throw ServiceControlError(
            Reason::Failed, QStringLiteral("%1 is in state \"%2\", which has no service state")
                                .arg(m_unitName, unit.activeState));
    ServiceStatus status;
    status.state = *state;
    if (servicestate::isPending(*state)) {
        status.checkPoint = ++m_checkPoint;
        status.waitHintMs = kPendingWaitHintMs;
    } else {
        m_checkPoint = 0;
    }
    return status;
}

ServiceStatus ServiceControlClient::readStatus() {
    return statusOf(readUnit());
}

ServiceStatus ServiceControlClient::query() {
    return readStatus();
}

void ServiceControlClient::start() {
    // A restart that is due counts as stopped: the start is queued and runs
    // when the manager's delay is over.
    if (readStatus().state != CurrentState::Stopped)
        throw ServiceControlError(
            Reason::AlreadyRunning,
            QStringLiteral("%1 is not stopped, so it cannot be started").arg(m_unitName));
    m_bus->startUnit(m_unitName);
}

ServiceStatus ServiceControlClient::stop() {
    const UnitState unit = readUnit();
    const ServiceStatus before = statusOf(unit);
    // A stopped service whose restart is due is stopped for good: the stop
    // cancels the restart.
    if (before.state == CurrentState::Stopped && !restartScheduled(unit))
        throw ServiceControlError(Reason::NotRunning,
                                  QStringLiteral("%1 is not running").arg(m_unitName));
    m_bus->stopUnit(m_unitName);
    try {
        return readStatus();
    } catch (const ServiceControlError&) {
        // The stop is queued; the status from just before it is the latest
        // there is, and the wait's next query will say more.
        return before;
    }
}

} // namespace rostavel::servicectl

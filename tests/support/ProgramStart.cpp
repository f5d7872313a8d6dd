#include "platform/db/OpenPlan.h"
#include "platform/eventlog/EventLog.h"
#include "platform/managerbus/ManagerBus.h"
#include "platform/registry/Registry.h"
#include "shared/EnvironmentSettings.h"

#include <QByteArray>
#include <QtGlobal>

// Every test program starts as the programs do: the settings of its
// environment (the key store's root that ctest sets, the event log's file
// of a child the test started, ...) handed to the platform modules once,
// before any test runs. A test that changes one later calls the module's
// own setter, as EventLogToFile does.
namespace {

void usePlatformSettings() {
    using rostavel::EnvironmentSettings;
    const EnvironmentSettings settings = EnvironmentSettings::fromEnvironment();
    rostavel::eventlog::useFile(settings.eventLogFile);
    rostavel::managerbus::useScopeName(QString::fromLocal8Bit(settings.serviceScope));
    rostavel::registry::TRegistry::useRootFolder(QString::fromLocal8Bit(settings.registryRoot));
    rostavel::db::useSqlServerDriverName(QString::fromLocal8Bit(settings.sqlServerDriver));
}

// Qt Test ends a test function that runs longer than 5 minutes; only
// ctest's limit of the suite may do that, so that a slow machine fails no
// test by Qt's own clock.
void noTestFunctionLimit() {
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(24 * 60 * 60 * 1000));
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(usePlatformSettings)
Q_CONSTRUCTOR_FUNCTION(noTestFunctionLimit)

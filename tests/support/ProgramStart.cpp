#include "platform/db/OpenPlan.h"
#include "platform/eventlog/EventLog.h"
#include "platform/managerbus/ManagerBus.h"
#include "platform/registry/Registry.h"
#include "shared/EnvironmentSettings.h"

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

} // namespace

Q_CONSTRUCTOR_FUNCTION(usePlatformSettings)

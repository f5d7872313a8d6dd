#pragma once

#include "platform/servicehost/SdBus.h"

#include <QString>
#include <QStringList>

// Registration of a service with systemd: a Type=notify unit
// "<name>.service" in the scope's unit folder, enabled for automatic start.
//
// ServiceManager::open() is "open the service manager with full access": a
// connection to the manager and write access to the unit folder. It throws
// SystemError when either is missing. createService()/deleteService() throw
// SystemError with the service manager's codes: ErrorServiceExists,
// ErrorServiceDoesNotExist, ErrorAccessDenied, or an errno.
namespace rostavel::servicehost {

struct ServiceConfig {
    QString name;        // the service name; the unit is "<name>.service"
    QString displayName; // the unit's Description
    QString executable;  // full path, written quoted into ExecStart
    // "NAME=value" entries carried into the unit (Environment=), so the
    // registered service sees the settings its installer saw.
    QStringList environment;
    // System scope only (a user manager runs its services as its own user):
    // the system user the service runs as (User=; empty: root), a group it
    // joins besides its own (SupplementaryGroups=), folders it may read but
    // never write (ReadOnlyPaths=) and folders under the read-only /etc it
    // may write (ReadWritePaths=, ignored while missing).
    QString user;
    QString supplementaryGroup;
    QStringList readOnlyFolders;
    QStringList writableFolders;
};

// The unit file's text for a configuration and scope. In system scope the
// service runs as config.user in the sandbox of systemUnitHardening(), with
// its log folder /var/log/<lowercase name> and state folder
// /var/lib/<lowercase name>, which the manager creates for that user; in
// user scope it runs unconfined as the manager's own user. Both scopes have
// the restart policy of UnitRestart.h; only the system's unit is ordered
// after the network and the local database servers. The automatic start is
// multi-user.target for the system, default.target for a user manager,
// which has no multi-user.target.
QString unitFileText(const ServiceConfig& config, Scope scope);

// The service's own settings as the program read them at start ("NAME=value"
// each) and the ODBC configuration variables of this process, in the order
// of their names.
QStringList installEnvironment(const QStringList& settings);

class ServiceManager {
public:
    static ServiceManager open(Scope scope = currentScope());

    // Writes and enables the unit. A unit of that name that the manager
    // already knows, or a unit file already in the folder: ErrorServiceExists.
    void createService(const ServiceConfig& config);

    // Disables and removes the unit file. No such unit file in the folder:
    // ErrorServiceDoesNotExist. A running service keeps running until it
    // stops, as when a running service is deleted.
    void deleteService(const QString& name);

    QString unitPath(const QString& name) const;

private:
    ServiceManager(Scope scope, Bus bus) : m_scope(scope), m_bus(std::move(bus)) {}
    void reload();
    Scope m_scope;
    Bus m_bus;
};

} // namespace rostavel::servicehost

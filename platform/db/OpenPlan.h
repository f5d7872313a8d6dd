#pragma once

#include "platform/db/Backend.h"
#include "platform/db/ConnectionString.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// How a connection string becomes a Qt SQL connection: which driver, which
// database name, user, password and connect options it gets. Pure: the
// ODBC data sources are asked through the function passed in, so that the
// mapping can be checked without a driver.
namespace rostavel::db {

inline constexpr int kLoginTimeoutSeconds = 15;
inline constexpr int kCommandTimeoutSeconds = 30;
// How long a SQLite statement waits for another connection's lock.
inline constexpr int kSqliteBusyTimeoutMs = kCommandTimeoutSeconds * 1000;

struct OpenPlan {
    Backend backend = Backend::None;
    QString qtDriver;       // "QSQLITE" or "QODBC"
    QString databaseName;   // QSqlDatabase::setDatabaseName
    QString userName;       // already brace-quoted where needed (QODBC only)
    QString password;       // likewise
    QString connectOptions; // QSqlDatabase::setConnectOptions
    QString sqliteFile;     // the file of the SQLite backend
    bool postgres = false;  // the ODBC driver is a PostgreSQL driver
    QString dataSource;     // Data Source as given (ODBC backends)
    QString hostDriver;     // the ODBC driver of a host name (SqlServerHost)
};

// Looks up an ODBC data source by name; gives its driver's description.
using DataSourceLookup = std::function<std::optional<QString>(const QString&)>;

// The SQL Server driver name: the one chosen with useSqlServerDriverName
// (the service chooses ROSTAVEL_SQLSERVER_DRIVER's at start), default
// "FreeTDS" while none is.
QString sqlServerDriverName();
void useSqlServerDriverName(const QString& name);

// Maps the attributes (see Connection) to a plan. Throws DbError when a
// value cannot be handed to the ODBC layer without changing its meaning.
OpenPlan planOpen(const ConnectionString& attributes, const DataSourceLookup& lookup,
                  const QString& sqlServerDriver);

// The message of a failed opening, from the driver's own text. A name that
// is no ODBC data source was taken as a SQL Server host name; the operator
// may have meant either (a mistyped data source name reaches the SQL Server
// driver), so that message names both readings. Other plans keep the
// driver's text as it stands.
QString openFailureMessage(const OpenPlan& plan, const QString& driverText);

// An ODBC connection-string value: as it stands when it holds none of the
// characters ODBC reserves ("[]{}(),;?*=!@", blanks at either end), else in
// braces with inner "}" doubled, so that it cannot end its attribute early.
QString odbcValue(QStringView value);

// The password, always in braces (inner "}" doubled): some drivers read an
// unbraced password as encoded (the PostgreSQL driver turns "+" into a blank
// and "%41" into "A"), so that a password holding such characters, as
// generated ones often do, would fail to log in. (The login stays as
// odbcValue gives it: that driver takes braces around it as part of the
// name.)
QString bracedOdbcValue(QStringView value);

} // namespace rostavel::db

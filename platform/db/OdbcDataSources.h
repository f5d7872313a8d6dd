#pragma once

#include <QString>
#include <optional>

// The ODBC data sources (DSNs) that unixODBC knows (odbc.ini of the user and
// of the system, as ODBCSYSINI and ODBCINI point to them).
namespace rostavel::db {

// The description of the driver behind the data source of that name
// (matched without regard to case), or nothing when there is no such data
// source or the driver manager cannot be asked.
std::optional<QString> odbcDataSourceDriver(const QString& name);

} // namespace rostavel::db

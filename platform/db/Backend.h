#pragma once

namespace rostavel::db {

// Which engine a connection string leads to (see Connection::setConnectionString).
enum class Backend { None, SQLite, OdbcDsn, SqlServerHost };

} // namespace rostavel::db

#pragma once

#include "platform/db/OdbcStatementRunner.h"
#include "platform/db/Secrets.h"
#include "platform/db/StatementRunner.h"

#include <QSqlDatabase>
#include <QString>
#include <memory>

struct sqlite3;

// The engine's own handle behind a Qt SQL connection, and the statements
// that run straight on it. Qt SQL opens the connection (its drivers know how
// to reach each engine); every statement then goes to the engine itself,
// with none of Qt SQL's per-run work. A driver is taken at its word only for
// the handle it is known to give: QSQLITE its "sqlite3*", QODBC its HDBC.
namespace rostavel::db {

// The QSQLITE driver's sqlite3 handle; null for another driver or a closed
// connection. The driver links the same shared sqlite3 library as this
// library, so the handle can be used here directly.
sqlite3* sqliteHandle(const QSqlDatabase& db);

// The QODBC driver's connection handle (HDBC); null for another driver or a
// closed connection.
OdbcConnectionHandle odbcHandle(const QSqlDatabase& db);

// Prepares a statement on whichever of the two handles the open Qt
// connection gives. Throws DbError: with the engine's message when the text
// does not prepare, and, naming the driver, when the driver gives neither
// handle (no statement is run any other way). Failure messages go through
// secrets first; the statement keeps a reference to them.
std::unique_ptr<StatementRunner> prepareEngineStatement(const QSqlDatabase& db,
                                                        const Secrets& secrets, const QString& sql,
                                                        bool runOnce);

} // namespace rostavel::db

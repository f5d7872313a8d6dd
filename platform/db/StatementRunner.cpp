#include "platform/db/StatementRunner.h"

#include "platform/db/Connection.h"
#include "platform/db/OdbcStatementRunner.h"
#include "platform/db/QtStatementRunner.h"
#include "platform/db/SqliteStatementRunner.h"

#include <QSqlDriver>
#include <sqlite3.h>

namespace rostavel::db {

namespace {

// The QSQLITE driver hands out its engine handle as a QVariant of type
// "sqlite3*". The driver links the same shared sqlite3 library as this
// file, so the handle can be used here directly.
sqlite3* sqliteHandle(const Connection& connection) {
    if (connection.backend() != Backend::SQLite)
        return nullptr;
    const QSqlDriver* driver = connection.database().driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

} // namespace

std::unique_ptr<StatementRunner> prepareStatement(Connection& connection, const QString& sql,
                                                  bool runOnce) {
    if (sqlite3* handle = sqliteHandle(connection))
        return std::make_unique<SqliteStatementRunner>(connection, handle, sql);
    if (OdbcConnectionHandle odbc = odbcHandle(connection))
        return std::make_unique<OdbcStatementRunner>(connection, odbc, sql, runOnce);
    return std::make_unique<QtStatementRunner>(connection, sql);
}

void throwDriverError(const Connection& connection, QString message, bool connectionLost) {
    throwDriverError(connection, std::move(message),
                     connectionLost ? Failure::ConnectionLost : Failure::Refused);
}

void throwDriverError(const Connection& connection, QString message, Failure failure) {
    message = message.trimmed();
    if (message.isEmpty())
        message = QStringLiteral("The database reported a failure without a message.");
    throw DbError(connection.redact(message), failure);
}

} // namespace rostavel::db

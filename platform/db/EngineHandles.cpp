/*
 * Gets the native SQLite or ODBC handle out of an open Qt connection and picks the statement
 * runner that fits it. Both handle functions check the driver's name and then the type name of the
 * QVariant it returns, and answer with an empty handle on a mismatch. prepareEngineStatement tries
 * SQLite, then ODBC, and throws when neither gives a handle.
 */
#include "platform/db/EngineHandles.h"

#include "platform/db/SqliteStatementRunner.h"

#include <QSqlDriver>

namespace rostavel::db {

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    if (db.driverName() != QLatin1String("QSQLITE"))
        return nullptr;
    const QSqlDriver* driver = db.driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    // The type name has to match before the cast below, which checks nothing itself.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // constData points at the stored pointer, not at the database object, hence the one
    // dereference.
    return *static_cast<sqlite3* const*>(handle.constData());
}

OdbcConnectionHandle odbcHandle(const QSqlDatabase& db) {
    if (db.driverName() != QLatin1String("QODBC"))
        return {};
    const QSqlDriver* driver = db.driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    // QODBC hands out its HDBC as a QVariant holding an SQLHANDLE, a void*
    // to the type system.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "SQLHANDLE") != 0 && qstrcmp(handle.typeName(), "void*") != 0))
        return {};
    OdbcConnectionHandle result;
    result.hdbc = *static_cast<void* const*>(handle.constData());
    // Decides whether the runner exchanges texts as UTF-16 or in the local 8-bit encoding.
    result.wide = driver->hasFeature(QSqlDriver::Unicode);
    return result;
}

std::unique_ptr<StatementRunner> prepareEngineStatement(const QSqlDatabase& db,
                                                        const Secrets& secrets, const QString& sql,
                                                        bool runOnce) {
    if (sqlite3* handle = sqliteHandle(db))
        return std::make_unique<SqliteStatementRunner>(secrets, handle, sql);
    if (OdbcConnectionHandle odbc = odbcHandle(db))
        return std::make_unique<OdbcStatementRunner>(secrets, odbc, sql, runOnce);
    throw DbError(QStringLiteral("The database driver %1 gives the service no statement handle "
                                 "(neither a SQLite nor an ODBC connection handle): no "
                                 "statement can run on it.")
                      .arg(db.driverName()));
}

} // namespace rostavel::db

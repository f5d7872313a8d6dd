/*
 * Looks up a data source by walking the ODBC driver manager's list in a temporary environment,
 * which is freed whether or not the name is found.
 */
#include "platform/db/OdbcDataSources.h"

#include <sql.h>
#include <sqlext.h>

namespace rostavel::db {

std::optional<QString> odbcDataSourceDriver(const QString& name) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return std::nullopt;
    // The version has to be declared before the environment is used for any other call.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

    std::optional<QString> found;
    SQLCHAR dsn[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[512];
    SQLSMALLINT dsnLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, dsn, sizeof dsn, &dsnLength, description,
                                        sizeof description, &descriptionLength))) {
        // The first call starts the list; every later one must ask for the next entry, or the loop
        // would see the first again and again.
        direction = SQL_FETCH_NEXT;
        const QString candidate = QString::fromLocal8Bit(reinterpret_cast<const char*>(dsn));
        if (candidate.compare(name, Qt::CaseInsensitive) == 0) {
            found = QString::fromLocal8Bit(reinterpret_cast<const char*>(description));
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

} // namespace rostavel::db

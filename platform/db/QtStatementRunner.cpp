#include "platform/db/QtStatementRunner.h"

#include "platform/db/Connection.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <sql.h>
#include <sqlext.h>

namespace rostavel::db {

namespace {

// An ODBC handle that Qt hands out as a QVariant (QODBC: an SQLHANDLE,
// which is a void*).
SQLHANDLE odbcHandle(const QVariant& handle) {
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return nullptr;
    return *static_cast<const SQLHANDLE*>(handle.constData());
}

// Whether a SQLSTATE says that the link to the server is gone: class 08
// (connection exception: 08S01 communication link failure, 08003 not open,
// 08006 connection failure ...) or a session the server ended (PostgreSQL's
// 57P01 admin shutdown, 57P02 crash shutdown, 57P03 cannot connect now).
// Class 53 (insufficient resources: disk full, out of memory, too many
// connections) is the server's storage failing rather than the link.
Failure failureOf(const char* state) {
    if (qstrncmp(state, "53", 2) == 0)
        return Failure::StorageFailed;
    if (qstrncmp(state, "08", 2) == 0 || qstrcmp(state, "57P01") == 0 ||
        qstrcmp(state, "57P02") == 0 || qstrcmp(state, "57P03") == 0)
        return Failure::ConnectionLost;
    return Failure::Refused;
}

// How the failed statement failed (see failureOf). The diagnostic records
// stay on the statement handle until its next call, so they can be read
// here after Qt has read them. Drivers that report a broken link with a
// general state (psqlODBC says S1000 for a session the server ended) still
// mark the connection dead, which SQL_ATTR_CONNECTION_DEAD reads without a
// round trip.
Failure odbcFailure(const QSqlQuery& query, const QSqlDatabase& db) {
    if (const SQLHANDLE statement =
            query.result() ? odbcHandle(query.result()->handle()) : nullptr) {
        for (SQLSMALLINT record = 1;; ++record) {
            SQLCHAR state[6] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, statement, record, state, &native,
                                             nullptr, 0, &length)))
                break;
            if (const Failure f = failureOf(reinterpret_cast<const char*>(state));
                f != Failure::Refused)
                return f;
        }
    }
    if (const SQLHANDLE dbc = db.driver() ? odbcHandle(db.driver()->handle()) : nullptr) {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
            dead == SQL_CD_TRUE)
            return Failure::ConnectionLost;
    }
    return Failure::Refused;
}

} // namespace

QtStatementRunner::QtStatementRunner(Connection& connection, const QString& sql)
    : m_connection(connection), m_query(connection.database()) {
    m_query.setForwardOnly(true);
    if (!m_query.prepare(sql))
        fail();
}

void QtStatementRunner::fail(bool finishFirst) {
    const QSqlError error = m_query.lastError();
    QString message = error.databaseText().trimmed();
    if (message.isEmpty())
        message = error.driverText();
    const Failure failure = odbcFailure(m_query, m_connection.database());
    if (finishFirst)
        m_query.finish(); // after the diagnostics were read: finishing clears them
    throwDriverError(m_connection, message, failure);
}

void QtStatementRunner::run(std::span<const QVariant* const> values) {
    m_row.clear();
    for (size_t i = 0; i < values.size(); ++i)
        m_query.bindValue(static_cast<int>(i), *values[i]);
    if (!m_query.exec())
        fail();
}

bool QtStatementRunner::keepFirstRow() {
    m_row.clear();
    if (m_query.next()) {
        if (m_columnCount < 0)
            m_columnCount = m_query.record().count();
        m_row.reserve(static_cast<size_t>(m_columnCount));
        for (int i = 0; i < m_columnCount; ++i)
            m_row.push_back(m_query.value(i));
        return true;
    }
    if (m_query.lastError().isValid()) {
        fail(true);
    }
    return false;
}

QVariant QtStatementRunner::keptValue(int column) const {
    const auto i = static_cast<size_t>(column);
    return i < m_row.size() ? m_row[i] : QVariant();
}

std::vector<ResultColumn> QtStatementRunner::columns() const {
    const QSqlRecord record = m_query.record();
    std::vector<ResultColumn> result;
    result.reserve(static_cast<size_t>(record.count()));
    for (int i = 0; i < record.count(); ++i)
        result.push_back({record.fieldName(i), record.field(i).length()});
    return result;
}

int QtStatementRunner::rowsAffected() const {
    return m_query.numRowsAffected();
}

void QtStatementRunner::finish() noexcept {
    m_query.finish();
}

} // namespace rostavel::db

#include "platform/db/QtStatementRunner.h"

#include "platform/db/Connection.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

namespace rostavel::db {

QtStatementRunner::QtStatementRunner(Connection& connection, const QString& sql)
    : m_connection(connection), m_query(connection.database()) {
    m_query.setForwardOnly(true);
    if (!m_query.prepare(sql))
        fail();
}

void QtStatementRunner::fail() const {
    const QSqlError error = m_query.lastError();
    QString message = error.databaseText().trimmed();
    if (message.isEmpty())
        message = error.driverText();
    throwDriverError(m_connection, message, error.nativeErrorCode());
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
        const QSqlError error = m_query.lastError();
        m_query.finish();
        QString message = error.databaseText().trimmed();
        throwDriverError(m_connection, message.isEmpty() ? error.driverText() : message,
                         error.nativeErrorCode());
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

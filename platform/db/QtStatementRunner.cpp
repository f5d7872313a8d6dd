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
    throwDriverError(m_connection, message);
}

void QtStatementRunner::run(std::span<const QVariant> values) {
    for (size_t i = 0; i < values.size(); ++i)
        m_query.bindValue(static_cast<int>(i), values[i]);
    if (!m_query.exec())
        fail();
}

bool QtStatementRunner::next() {
    if (m_query.next())
        return true;
    if (m_query.lastError().isValid()) {
        const QSqlError error = m_query.lastError();
        m_query.finish();
        QString message = error.databaseText().trimmed();
        throwDriverError(m_connection, message.isEmpty() ? error.driverText() : message);
    }
    return false;
}

QVariant QtStatementRunner::value(int column) const {
    return m_query.value(column);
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

#include "platform/db/SqliteStatementRunner.h"

#include "platform/db/Connection.h"

#include <sqlite3.h>

namespace rostavel::db {

SqliteStatementRunner::SqliteStatementRunner(Connection& connection, sqlite3* db,
                                             const QString& sql)
    : m_connection(connection), m_db(db),
      m_utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless) {
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, text.constData(), static_cast<int>(text.size()), &m_statement,
                           nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throwDriverError(m_connection, message);
    }
    if (!m_statement) // only blanks or a comment
        throwDriverError(m_connection, QStringLiteral("The statement is empty."));
    m_texts.resize(static_cast<size_t>(sqlite3_bind_parameter_count(m_statement)));
}

SqliteStatementRunner::~SqliteStatementRunner() {
    sqlite3_finalize(m_statement);
}

void SqliteStatementRunner::fail() const {
    throwDriverError(m_connection, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SqliteStatementRunner::bindText(int index, QStringView text) {
    if (text.isEmpty()) {
        // A pointer, never nullptr: that would bind NULL.
        if (sqlite3_bind_text(m_statement, index + 1, "", 0, SQLITE_STATIC) != SQLITE_OK)
            fail();
        return;
    }
    // Encoded into the buffer kept for this placeholder: no allocation once
    // it has grown to the longest value seen.
    QByteArray& buffer = m_texts[static_cast<size_t>(index)];
    buffer.resize(m_utf8.requiredSpace(text.size()));
    char* end = m_utf8.appendToBuffer(buffer.data(), text);
    const auto size = static_cast<int>(end - buffer.constData());
    if (sqlite3_bind_text(m_statement, index + 1, buffer.constData(), size, SQLITE_STATIC) !=
        SQLITE_OK)
        fail();
}

void SqliteStatementRunner::bind(int index, const QVariant& value) {
    int rc = SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::QString:
        bindText(index, *static_cast<const QString*>(value.constData()));
        return;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        rc = sqlite3_bind_int64(m_statement, index + 1, value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        rc = sqlite3_bind_double(m_statement, index + 1, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        rc = sqlite3_bind_blob(m_statement, index + 1, bytes.constData(),
                               static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        if (!value.isValid() || value.isNull())
            rc = sqlite3_bind_null(m_statement, index + 1);
        else
            bindText(index, value.toString());
        return;
    }
    if (rc != SQLITE_OK)
        fail();
}

void SqliteStatementRunner::run(std::span<const QVariant> values) {
    sqlite3_reset(m_statement); // ends any earlier run that was not finished
    m_stepUnread = false;
    const size_t count = std::min(values.size(), m_texts.size());
    for (size_t i = 0; i < count; ++i)
        bind(static_cast<int>(i), values[i]);
    // Waits for a lock up to the busy time-out, then answers SQLITE_BUSY.
    m_step = sqlite3_step(m_statement);
    if (m_step != SQLITE_ROW && m_step != SQLITE_DONE) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_reset(m_statement);
        throwDriverError(m_connection, message);
    }
    m_changes = m_step == SQLITE_DONE ? sqlite3_changes(m_db) : 0;
    m_stepUnread = true;
}

bool SqliteStatementRunner::next() {
    if (m_stepUnread) {
        m_stepUnread = false;
        return m_step == SQLITE_ROW;
    }
    if (m_step != SQLITE_ROW)
        return false;
    m_step = sqlite3_step(m_statement);
    if (m_step != SQLITE_ROW && m_step != SQLITE_DONE) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_reset(m_statement);
        throwDriverError(m_connection, message);
    }
    return m_step == SQLITE_ROW;
}

QVariant SqliteStatementRunner::value(int column) const {
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_BLOB: {
        const void* blob = sqlite3_column_blob(m_statement, column);
        return QVariant(
            QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(m_statement, column)));
    }
    case SQLITE_NULL:
        return QVariant();
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column)));
    }
    }
}

std::vector<ResultColumn> SqliteStatementRunner::columns() const {
    std::vector<ResultColumn> result;
    const int count = sqlite3_column_count(m_statement);
    result.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        result.push_back({QString::fromUtf8(sqlite3_column_name(m_statement, i)), -1});
    return result;
}

int SqliteStatementRunner::rowsAffected() const {
    return m_changes;
}

void SqliteStatementRunner::finish() noexcept {
    // Resetting ends the statement's read transaction, so the connection
    // holds no lock between statements.
    sqlite3_reset(m_statement);
    m_stepUnread = false;
    m_step = SQLITE_DONE;
}

} // namespace rostavel::db

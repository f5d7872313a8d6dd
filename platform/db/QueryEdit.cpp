// Editing the first row of an open select and writing it back.
#include "platform/db/ColumnWidth.h"
#include "platform/db/Query.h"
#include "platform/db/QueryImpl.h"

#include <QSqlDriver>

namespace rostavel::db {

// The write-back's text for the changed columns: they are set in column
// order, then the row is named by its key (or, without one, by every value
// as it was read, "IS NULL" for the NULL ones).
QString QueryImpl::updateSql(const ColumnSet& nulls) const {
    const QSqlDriver* driver = connection->database().driver();
    auto name = [&](size_t index) {
        return driver->escapeIdentifier(columns[index], QSqlDriver::FieldName);
    };
    QString sql = QStringLiteral("UPDATE ");
    // Rows holding the same values all match an optimistic WHERE; TOP (1) keeps SQL Server to one
    // of them, so that Post counts one row affected.
    if (rowKey == RowKey::Optimistic && sqlServer)
        sql += QStringLiteral("TOP (1) ");
    sql += table + QStringLiteral(" SET ");
    bool first = true;
    for (size_t i = 0; i < columns.size(); ++i)
        if (changed.contains(i)) {
            sql += (first ? QString() : QStringLiteral(", ")) + name(i) + QStringLiteral(" = ?");
            first = false;
        }
    switch (rowKey) {
    case RowKey::SqliteRowid:
        sql += QStringLiteral(" WHERE rowid = ?");
        break;
    case RowKey::PostgresCtid:
        sql += QStringLiteral(" WHERE ctid = CAST(? AS tid)");
        break;
    case RowKey::Optimistic:
        // The row as it was read; a row that someone changed since is not found.
        for (size_t i = 0; i < columns.size(); ++i) {
            // For columns a and b, with b read as NULL and a changed, the text ends SET a = ?
            // WHERE a = ? AND b IS NULL (names escaped). A NULL column takes no placeholder, so
            // Post must bind nothing for it.
            sql += i ? QStringLiteral(" AND ") : QStringLiteral(" WHERE ");
            sql +=
                name(i) + (nulls.contains(i) ? QStringLiteral(" IS NULL") : QStringLiteral(" = ?"));
        }
        break;
    case RowKey::None:
        break;
    }
    return sql;
}

// Looks the write-back up by its key and prepares it only on a miss. With three columns, changing
// 0 and 2 gives the word 5, and a NULL in column 1 adds the word 2: key {5, 2}. The reference
// outlives growth of updates, but not its clearing.
StatementRunner& QueryImpl::preparedUpdate(const ColumnSet& nulls) {
    updateKey = changed.words();
    // Only the optimistic WHERE varies with the NULL columns; the other texts depend on the
    // changed ones alone.
    if (rowKey == RowKey::Optimistic)
        updateKey.insert(updateKey.end(), nulls.words().begin(), nulls.words().end());
    for (PreparedUpdate& update : updates)
        if (update.key == updateKey)
            return *update.statement;
    updates.push_back({updateKey, prepareStatement(*connection, updateSql(nulls))});
    return *updates.back().statement;
}

void Query::Edit() {
    if (!d->hasRow)
        throw DbError(QStringLiteral("There is no row to edit."));
    if (d->rowKey == RowKey::None)
        throw DbError(QStringLiteral("The rows of this statement cannot be edited."));
    d->editing = true;
    // Values left in edited by an earlier edit do no harm: Post reads only those of columns in
    // changed.
    d->changed.clear();
}

void Query::setField(QStringView column, const QVariant& value) {
    if (!d->editing)
        throw DbError(QStringLiteral("The row is not being edited."));
    const int index = d->columnIndex(column);
    if (index < 0)
        throw DbError(QStringLiteral("The row has no column %1.").arg(column));
    const auto i = static_cast<size_t>(index);

    QVariant& stored = d->edited[i];
    if (value.typeId() == QMetaType::Bool) {
        stored = QVariant(value.toBool() ? 1 : 0);
    } else if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        QString text = value.toString();
        // A null string is written as empty text, as for parameters; a QVariant without a type
        // takes the last branch and stays NULL.
        if (text.isNull())
            text = QStringLiteral("");
        const int width = d->widths[i];
        if (width > 0 && text.size() > width)
            text.truncate(widthEnd(text, width, d->sqlServer));
        stored = QVariant(text);
    } else {
        stored = value;
    }
    d->changed.insert(i);
}

void Query::Post() {
    if (!d->editing)
        throw DbError(QStringLiteral("The row is not being edited."));
    d->editing = false; // a failed write-back drops the edit
    if (d->changed.empty())
        return;
    // The row key and the prepared updates belong to one opening of the connection, so a reopened
    // one is refused even while connected.
    if (!d->connection || !d->connection->connected() || !d->prepared ||
        d->preparedFor != d->connection->generation())
        throw DbError(QStringLiteral("The connection was closed since the row was read."));
    if (d->rowKey == RowKey::None)
        throw DbError(QStringLiteral("The rows of this statement cannot be edited."));

    const size_t count = d->columns.size();
    // Pointers into edited, row and rowKeyValue, none of which is resized before the run. Their
    // order must follow updateSql's placeholders: the new values by column, then the WHERE values.
    std::vector<const QVariant*>& binds = d->updateBinds;
    binds.clear();
    for (size_t i = 0; i < count; ++i)
        if (d->changed.contains(i))
            binds.push_back(&d->edited[i]);
    ColumnSet nulls;
    if (d->rowKey == RowKey::Optimistic) {
        nulls.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const QVariant& original = d->rowValue(i);
            if (original.isNull())
                nulls.insert(i);
            else
                binds.push_back(&original);
        }
    } else {
        binds.push_back(&d->rowKeyValue);
    }

    StatementRunner& update = d->preparedUpdate(nulls);
    int affected = 0;
    try {
        update.run(binds);
        affected = update.rowsAffected();
    } catch (...) {
        update.finish();
        throw;
    }
    update.finish();
    if (affected != 1)
        throw DbError(QStringLiteral("The row was changed or removed since it was read; "
                                     "the update was not written."));
    // Copied only after a successful write: field then returns the new values, and a later
    // optimistic Post looks for them in its WHERE. Marking them loaded keeps rowValue from
    // fetching the old ones from the statement again.
    for (size_t i = 0; i < count; ++i)
        if (d->changed.contains(i)) {
            d->row[i] = d->edited[i];
            d->rowLoaded.insert(i);
        }
}

} // namespace rostavel::db

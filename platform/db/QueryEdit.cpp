// Editing the first row of an open select and writing it back.
#include "platform/db/Query.h"
#include "platform/db/QueryImpl.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>

namespace rostavel::db {
namespace {

int fieldIndex(const QSqlRecord& row, QStringView column) {
    for (int i = 0; i < row.count(); ++i)
        if (row.fieldName(i).compare(column, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

QSqlQuery& Query::Impl::preparedUpdate(const QString& sql) {
    auto it = updates.find(sql);
    if (it == updates.end()) {
        auto update = std::make_shared<QSqlQuery>(connection->database());
        update->setForwardOnly(true);
        if (!update->prepare(sql))
            fail(update->lastError());
        it = updates.insert(sql, update);
    }
    return **it;
}

void Query::Edit() {
    if (!d->hasRow)
        throw DbError(QStringLiteral("There is no row to edit."));
    if (d->rowKey == RowKey::None)
        throw DbError(QStringLiteral("The rows of this statement cannot be edited."));
    d->editing = true;
    d->changes.clear();
}

void Query::setField(QStringView column, const QVariant& value) {
    if (!d->editing)
        throw DbError(QStringLiteral("The row is not being edited."));
    const int index = fieldIndex(d->row, column);
    if (index < 0)
        throw DbError(QStringLiteral("The row has no column %1.").arg(column));

    QVariant stored = value;
    if (value.typeId() == QMetaType::Bool) {
        stored = QVariant(value.toBool() ? 1 : 0);
    } else if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        QString text = value.toString();
        if (text.isNull())
            text = QStringLiteral("");
        // ODBC reports the declared width with the result; SQLite only in its catalogue.
        int width = d->row.field(index).length();
        if (d->connection->backend() == Backend::SQLite)
            width = d->connection->columnWidth(d->table, d->row.fieldName(index));
        if (width > 0 && text.size() > width)
            text.truncate(width);
        stored = QVariant(text);
    }
    for (auto& [i, v] : d->changes)
        if (i == index) {
            v = stored;
            return;
        }
    d->changes.emplace_back(index, stored);
}

void Query::Post() {
    if (!d->editing)
        throw DbError(QStringLiteral("The row is not being edited."));
    auto changes = std::move(d->changes);
    d->changes.clear();
    d->editing = false; // a failed write-back drops the edit
    if (changes.empty())
        return;
    if (!d->connection || !d->connection->connected() ||
        d->preparedFor != d->connection->generation())
        throw DbError(QStringLiteral("The connection was closed since the row was read."));

    QSqlDriver* driver = d->connection->database().driver();
    auto name = [&](int index) {
        return driver->escapeIdentifier(d->row.fieldName(index), QSqlDriver::FieldName);
    };
    QString sql = QStringLiteral("UPDATE ");
    if (d->rowKey == RowKey::Optimistic && d->sqlServer)
        sql += QStringLiteral("TOP (1) ");
    sql += d->table + QStringLiteral(" SET ");
    QVariantList binds;
    for (size_t i = 0; i < changes.size(); ++i) {
        sql += (i ? QStringLiteral(", ") : QString()) + name(changes[i].first) +
               QStringLiteral(" = ?");
        binds << changes[i].second;
    }
    switch (d->rowKey) {
    case RowKey::SqliteRowid:
        sql += QStringLiteral(" WHERE rowid = ?");
        binds << d->rowKeyValue;
        break;
    case RowKey::PostgresCtid:
        sql += QStringLiteral(" WHERE ctid = CAST(? AS tid)");
        binds << d->rowKeyValue;
        break;
    case RowKey::Optimistic:
        // The row as it was read; a row that someone changed since is not found.
        for (int i = 0; i < d->row.count(); ++i) {
            sql += i ? QStringLiteral(" AND ") : QStringLiteral(" WHERE ");
            if (d->row.isNull(i)) {
                sql += name(i) + QStringLiteral(" IS NULL");
            } else {
                sql += name(i) + QStringLiteral(" = ?");
                binds << d->row.value(i);
            }
        }
        break;
    case RowKey::None:
        throw DbError(QStringLiteral("The rows of this statement cannot be edited."));
    }

    QSqlQuery& update = d->preparedUpdate(sql);
    for (qsizetype i = 0; i < binds.size(); ++i)
        update.bindValue(static_cast<int>(i), binds[i]);
    if (!update.exec())
        d->fail(update.lastError());
    const int affected = update.numRowsAffected();
    update.finish();
    if (affected != 1)
        throw DbError(QStringLiteral("The row was changed or removed since it was read; "
                                     "the update was not written."));
    for (const auto& [index, value] : changes)
        d->row.setValue(index, value);
}

} // namespace rostavel::db

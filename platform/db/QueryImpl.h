#pragma once

// The inside of a Query, shared by the files that implement it.

#include "platform/db/MarkerText.h"
#include "platform/db/Query.h"

#include <QHash>
#include <QSqlQuery>
#include <QSqlRecord>
#include <memory>
#include <optional>
#include <vector>

namespace rostavel::db {

// How the first row of a select is found again for its update.
enum class RowKey {
    None, // the select cannot be edited
    SqliteRowid,
    PostgresCtid,
    Optimistic, // every original value in the WHERE (TOP (1) on SQL Server)
};

inline const QString kRowKeyAlias = QStringLiteral("rostavel_rowkey");

struct Query::Impl {
    Connection* connection = nullptr;
    QString text;
    MarkerText markers;
    std::vector<ParamDecl> params; // declared ones first, then undeclared markers
    std::vector<QVariant> values;  // one per param
    std::vector<int> markerParam;  // marker i binds params[markerParam[i]]

    // Prepared for one opening of the connection.
    std::unique_ptr<QSqlQuery> prepared;
    quint64 preparedFor = 0;
    RowKey rowKey = RowKey::None;
    bool sqlServer = false;
    QString table;                                      // the one table a select reads, for editing
    QHash<QString, std::shared_ptr<QSqlQuery>> updates; // update text -> prepared update

    // The first row of the open select.
    bool hasRow = false;
    QSqlRecord row;
    QVariant rowKeyValue;

    bool editing = false;
    std::vector<std::pair<int, QVariant>> changes; // field index in row -> new value

    int paramIndex(QStringView name) const;
    QString sqlFor(RowKey key) const;
    void prepare();     // implicit open, (re)prepare for the current opening
    void bindAndExec(); // throws DbError
    QSqlQuery& preparedUpdate(const QString& sql);
    [[noreturn]] void fail(const QSqlError& error) const;
};

// The statement's table, when its text is a plain "select ... from <table>
// [where ...]"; empty otherwise.
QString editableTable(QStringView sql);

} // namespace rostavel::db

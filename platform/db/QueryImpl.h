#pragma once

// The inside of a Query, shared by the files that implement it.

#include "platform/db/Connection.h"
#include "platform/db/MarkerText.h"
#include "platform/db/ParamDecl.h"
#include "platform/db/StatementRunner.h"

#include <QString>
#include <QVariant>
#include <algorithm>
#include <memory>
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

// A set of column indexes, one bit each.
class ColumnSet {
public:
    void resize(size_t columns) { m_words.assign((columns + 63) / 64, 0); }
    void clear() { std::fill(m_words.begin(), m_words.end(), 0); }
    void insert(size_t i) { m_words[i / 64] |= quint64(1) << (i % 64); }
    bool contains(size_t i) const { return (m_words[i / 64] >> (i % 64)) & 1; }
    bool empty() const {
        return std::all_of(m_words.begin(), m_words.end(), [](quint64 w) { return w == 0; });
    }
    const std::vector<quint64>& words() const { return m_words; }

private:
    std::vector<quint64> m_words;
};

// A prepared write-back of the first row, for one set of changed columns
// (and, where the row is found by its original values, one set of NULL
// columns among them): the text is built and prepared once per key.
struct PreparedUpdate {
    std::vector<quint64> key;
    std::unique_ptr<StatementRunner> statement;
};

struct QueryImpl {
    Connection* connection = nullptr;
    QString text;
    MarkerText markers;
    std::vector<ParamDecl> params;      // declared ones first, then undeclared markers
    std::vector<QVariant> values;       // one per param, as it is sent (never resized)
    std::vector<int> markerParam;       // marker i binds params[markerParam[i]]
    std::vector<const QVariant*> bound; // marker i binds *bound[i], a value of values
    mutable size_t paramHint = 0;       // where the next parameter look-up starts

    // Prepared for one opening of the connection.
    std::unique_ptr<StatementRunner> prepared;
    quint64 preparedFor = 0;
    RowKey rowKey = RowKey::None;
    bool sqlServer = false;
    QString table; // the one table a select reads, for editing

    // The select's columns, resolved once per prepare at its first run.
    bool columnsKnown = false;
    std::vector<QString> columns;  // without the row key
    std::vector<int> resultColumn; // columns[i] is the result's column resultColumn[i]
    int rowKeyColumn = -1;         // the result's row-key column, -1 when none
    std::vector<int> widths;       // declared width of columns[i], -1 when none or not known
    mutable size_t columnHint = 0; // where the next column look-up starts

    // The first row of the open select. Its values are read from the
    // statement's kept row when first asked for (most are only written).
    bool hasRow = false;
    mutable std::vector<QVariant> row;
    mutable ColumnSet rowLoaded;
    QVariant rowKeyValue;

    bool editing = false;
    ColumnSet changed;            // columns that setField changed
    std::vector<QVariant> edited; // their new values, by column

    std::vector<PreparedUpdate> updates;
    std::vector<quint64> updateKey; // reused for each write-back
    std::vector<const QVariant*> updateBinds;

    int paramIndex(QStringView name) const;
    const QVariant& rowValue(size_t column) const;
    void loadRow() const; // every value of the row, before the statement that kept it goes
    int columnIndex(QStringView name) const;
    QString sqlFor(RowKey key) const;
    void prepare(); // implicit open, (re)prepare for the current opening
    void run();     // binds the parameters and runs; throws DbError
    void resolveColumns();
    StatementRunner& preparedUpdate(const ColumnSet& nulls);
    QString updateSql(const ColumnSet& nulls) const;
};

// Whether two names are the same without regard to case.
bool sameName(QStringView a, QStringView b);

// The statement's table, when its text is a plain "select ... from <table>
// [where ...]"; empty otherwise.
QString editableTable(QStringView sql);

} // namespace rostavel::db

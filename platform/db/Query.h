#pragma once

#include "platform/db/AttachedStatement.h"
#include "platform/db/Connection.h"
#include "platform/db/ParamDecl.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace rostavel::db {

struct QueryImpl;

// A parameterised statement on a Connection. Its text holds ":name"
// markers; each becomes a positional placeholder and values bind in marker
// order. Values are set by parameter name, matched without regard to case.
// A marker whose name differs from its declaration in letter case (":dept"
// declared as "Dept") is the same parameter.
//
// Running a statement on a closed connection opens it first (a failure of
// that open is the statement's failure). Every failure throws DbError.
class Query final : private AttachedStatement {
public:
    Query(Connection& connection, const QStringList& lines, std::vector<ParamDecl> params);
    ~Query() override;
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // The statement's text: its lines joined by line breaks.
    const QString& text() const;

    // Throws DbError when no parameter has that name.
    void setParam(QStringView name, const QVariant& value);

    // Runs a statement that returns no rows.
    void ExecSQL();

    // Runs a select and positions on its first row.
    void Open();
    // True when the open select returned no row (or none is open).
    bool Eof() const;
    // Closes the result; pending edits are dropped. Never throws.
    void Close() noexcept;

    // Editing of the first row of an open select whose text reads from one
    // table: Edit starts it, setField changes a column (text longer than the
    // column's declared width is cut to it; a column that the row does not
    // have throws), Post writes the changed columns back to exactly that row
    // of the table and ends the edit (a failure throws and drops the edit).
    void Edit();
    void setField(QStringView column, const QVariant& value);
    void Post();

    // The value of a column of the current row (for tests and tools).
    QVariant field(QStringView column) const;

private:
    // What the connection tells its statements (see AttachedStatement).
    void release() noexcept override;
    void finishResult() noexcept override;
    void connectionGone() noexcept override;

    std::unique_ptr<QueryImpl> d;
};

} // namespace rostavel::db

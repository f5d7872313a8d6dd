#pragma once

#include "platform/db/StatementRunner.h"

#include <QSqlQuery>
#include <vector>

namespace rostavel::db {

// A statement run through Qt SQL (ODBC, and SQLite when its handle is not
// available). Values bind positionally; Qt rewrites nothing in the text.
class QtStatementRunner final : public StatementRunner {
public:
    // Throws DbError when the statement does not prepare.
    QtStatementRunner(Connection& connection, const QString& sql);

    void run(std::span<const QVariant* const> values) override;
    bool keepFirstRow() override;
    QVariant keptValue(int column) const override;
    std::vector<ResultColumn> columns() const override;
    int rowsAffected() const override;
    void finish() noexcept override;

private:
    // Throws the last error of the statement as DbError, telling a lost
    // connection from a refusal; finishFirst lets go of the result first.
    [[noreturn]] void fail(bool finishFirst = false);

    Connection& m_connection;
    QSqlQuery m_query;
    int m_columnCount = -1; // of the result, read once
    std::vector<QVariant> m_row;
};

} // namespace rostavel::db

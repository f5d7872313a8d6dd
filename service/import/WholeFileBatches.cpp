#include "service/import/WholeFileBatches.h"

#include "platform/db/Connection.h"
#include "platform/db/StatementRunner.h"

#include <vector>

namespace rostavel {

namespace {

// SQLite: a row of placeholders per line, kBatchRows lines per statement.
class RowBatches : public LineBatches {
public:
    RowBatches(db::Connection& connection, const wholefile::Dialect& sql)
        : connection(connection), sql(sql) {
        values.reserve(size_t(kBatchRows) * kRowValues);
    }

    void add(const SentLine& line) override {
        values.push_back(QVariant(++seq));
        values.insert(values.end(), line.text.begin(), line.text.end());
        for (const bool flag : line.flags)
            values.push_back(QVariant(flag ? 1 : 0));
        if (++rows == kBatchRows)
            flush();
    }

    void flush() override {
        if (rows == 0)
            return;
        std::unique_ptr<db::StatementRunner> last;
        if (rows == kBatchRows && !full)
            full = db::prepareStatement(connection, sql.insertLineRows(rows), false);
        else if (rows != kBatchRows)
            last = db::prepareStatement(connection, sql.insertLineRows(rows), true);
        db::StatementRunner& statement = rows == kBatchRows ? *full : *last;
        bound.clear();
        for (const QVariant& v : values)
            bound.push_back(&v);
        statement.run(bound);
        statement.finish();
        values.clear();
        rows = 0;
    }

private:
    static constexpr int kBatchRows = 100;
    static constexpr int kRowValues = 1 + int(kEmpColumns.size()) + int(wholefile::kLineFlags);

    db::Connection& connection;
    const wholefile::Dialect& sql;
    std::unique_ptr<db::StatementRunner> full; // the statement of a full batch, kept
    std::vector<QVariant> values;
    std::vector<const QVariant*> bound;
    int rows = 0, seq = 0;
};

// PostgreSQL: many lines per statement, each column's values of a batch
// joined into one text (no value holds a line break, so one separates them;
// a dot in front of each value keeps an empty one) and split again by the
// server: a few parameters per hundreds of lines instead of a dozen per
// line.
class JoinedBatches : public LineBatches {
public:
    JoinedBatches(db::Connection& connection, const wholefile::Dialect& sql)
        : statement(db::prepareStatement(connection, sql.insertJoinedLines(), false)) {
        for (const QVariant& v : values)
            bound.push_back(&v);
    }

    void add(const SentLine& line) override {
        for (size_t c = 0; c < kColumns; ++c) {
            QString& column = joined[c];
            if (rows)
                column += QLatin1Char('\n');
            if (c < kTexts)
                column += QLatin1Char('.') + line.text[c].toString();
            else
                column += QLatin1Char(line.flags[c - kTexts] ? '1' : '0');
        }
        ++seq;
        if (++rows == kJoinedRows)
            flush();
    }

    void flush() override {
        if (rows == 0)
            return;
        values[0] = QVariant(base);
        for (size_t c = 0; c < kColumns; ++c) {
            values[c + 1] = QVariant(joined[c]); // shared, not copied
            joined[c].clear();
        }
        statement->run(bound);
        statement->finish();
        base = seq;
        rows = 0;
    }

private:
    // About 100 kB of text per statement: a batch and its copies on the way
    // through the driver are what an import holds beyond the file (with
    // 2,000 lines, 1.3 MB more for any file), and a larger batch saves no
    // time (measured: the server's work per line is the same).
    static constexpr int kJoinedRows = 500;
    static constexpr size_t kTexts = kEmpColumns.size();
    static constexpr size_t kColumns = kTexts + wholefile::kLineFlags;

    std::unique_ptr<db::StatementRunner> statement; // run once per batch
    std::vector<QVariant> values = std::vector<QVariant>(kColumns + 1);
    std::array<QString, kColumns> joined;
    std::vector<const QVariant*> bound;
    int rows = 0, seq = 0, base = 0;
};

} // namespace

std::unique_ptr<LineBatches> lineBatches(db::Connection& connection,
                                         const wholefile::Dialect& sql) {
    if (sql.sqlite)
        return std::make_unique<RowBatches>(connection, sql);
    return std::make_unique<JoinedBatches>(connection, sql);
}

} // namespace rostavel

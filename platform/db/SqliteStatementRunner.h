#pragma once

#include "platform/db/StatementRunner.h"

#include <QStringEncoder>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace rostavel::db {

// A statement run straight through the sqlite3 library on the handle of the
// connection's QSQLITE driver: prepared once, then bound, stepped and reset
// for every run, with no per-run work of Qt SQL in between.
//
// A select on a database in WAL mode holds its read transaction after its
// first row has been kept (doneReading), until the Query is closed or the
// connection writes: look-ups that follow one another (a line's department
// and employee) then share one read transaction instead of each taking and
// dropping the engine's read lock. Every write lets go of the connection's
// held reads before it runs, so that each commit ends with no read open on
// the connection: the engine's automatic checkpoint after a commit fails
// while the same connection still reads, and with no checkpoint the log
// grows by every page written and keeps that size. Every held read
// is also let go when the thread's event loop goes idle, so nothing is held
// between imports. The rows were copied out already, so letting go loses
// nothing.
//
// It waits for a locked database as the connection's busy time-out says
// (set on the same handle when the connection opened) and then fails with
// the engine's message ("database is locked"). Texts bind as UTF-8; an
// integer, a flag or a rowid as a 64-bit integer. The statement is finalized
// when the object is destroyed, which must happen before the connection
// closes (Connection::close releases every Query's statements first).
class SqliteStatementRunner final : public StatementRunner {
public:
    // Throws DbError with the engine's message when the text does not prepare.
    SqliteStatementRunner(const Secrets& secrets, sqlite3* db, const QString& sql);
    ~SqliteStatementRunner() override;
    SqliteStatementRunner(const SqliteStatementRunner&) = delete;
    SqliteStatementRunner& operator=(const SqliteStatementRunner&) = delete;

    void run(std::span<const QVariant* const> values) override;
    bool keepFirstRow() override;
    QVariant keptValue(int column) const override;
    std::vector<ResultColumn> columns() const override;
    int rowsAffected() const override;
    void finish() noexcept override;
    void doneReading() noexcept override;

    sqlite3* handle() const;

private:
    void bind(int index, const QVariant& value);
    void bindText(int index, QStringView text);
    [[noreturn]] void fail() const;
    int step(); // one step; a write lets go of the connection's held reads first

    const Secrets& m_secrets; // the connection's, for the messages of failures
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    // A column of the kept row, in the engine's own form: converted to a
    // QVariant only when someone reads it.
    struct KeptColumn {
        int type = 0; // SQLITE_INTEGER, SQLITE_TEXT ...
        qint64 integer = 0;
        double real = 0;
        std::string bytes; // text (UTF-8) or blob; its storage is reused row after row
    };

    QStringEncoder m_utf8;
    std::vector<std::string> m_texts; // UTF-8 of each bound text, kept while it is bound
    std::vector<KeptColumn> m_row;
    bool m_hasRow = false;  // the first step of the last run gave a row
    bool m_mayHold = false; // a select on a database in WAL mode
    bool m_holding = false; // its result is held (listed in the thread's held reads)
    int m_changes = 0;
};

// Lets go of every read that a select on this connection holds (see
// above), so that nothing of the connection reads the log. Never throws.
void releaseHeldReads(sqlite3* db) noexcept;

} // namespace rostavel::db

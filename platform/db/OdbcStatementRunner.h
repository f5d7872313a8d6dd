#pragma once

#include "platform/db/StatementRunner.h"

#include <QByteArray>
#include <string>
#include <vector>

namespace rostavel::db {

// The QODBC driver's connection handle (HDBC), and whether the driver takes
// wide (UTF-16) texts; handle null when the connection is not ODBC (see
// EngineHandles.h).
struct OdbcConnectionHandle {
    void* hdbc = nullptr;
    bool wide = true;
    explicit operator bool() const { return hdbc != nullptr; }
};

// What the diagnostics of a call on the connection itself (the end of a
// transaction) say of it: storage failed, connection lost, or a refusal.
// Read before the next call on the handle, which clears them.
Failure connectionFailure(OdbcConnectionHandle dbc);

// A statement run straight through the ODBC API on the HDBC of the
// connection's QODBC driver, for every ODBC engine alike: prepared once,
// each parameter bound once to a buffer of its own (bound again only when a
// value outgrows its buffer or changes its kind), then executed again and
// again; the first row read column by column (SQLGetData) into values kept
// in their wire form, converted to a QVariant only when someone reads them.
// Qt SQL's per-run work (its conversions, buffers, binds and the result's
// record) is not done at all.
//
// Texts bind as wide characters where the driver takes them (as Qt's own
// driver does), else as 8-bit text in the local encoding; integers as 32-
// or 64-bit integers; a null QVariant as NULL. A failure throws DbError with
// the diagnostics' text (redacted), marked as a lost connection where a
// record's SQLSTATE or the driver's dead-connection flag says so. The
// statement handle is freed when the object is destroyed, which must happen
// before the connection closes (Connection::close releases every Query's
// statements first).
class OdbcStatementRunner final : public StatementRunner {
public:
    // Throws DbError with the driver's message when the text does not
    // prepare. A statement made to run once is not prepared: each run
    // executes its text directly, a round trip less (and no server-side
    // statement to free afterwards).
    OdbcStatementRunner(const Secrets& secrets, OdbcConnectionHandle dbc, const QString& sql,
                        bool runOnce = false);
    ~OdbcStatementRunner() override;
    OdbcStatementRunner(const OdbcStatementRunner&) = delete;
    OdbcStatementRunner& operator=(const OdbcStatementRunner&) = delete;

    void run(std::span<const QVariant* const> values) override;
    bool keepFirstRow() override;
    QVariant keptValue(int column) const override;
    std::vector<ResultColumn> columns() const override;
    int rowsAffected() const override;
    void finish() noexcept override;

private:
    // One parameter: its buffer and what it was last bound as.
    struct Param {
        short cType = 0;
        short sqlType = 0;
        unsigned long columnSize = 0;
        long indicator = 0;
        long long integer = 0;
        double real = 0;
        std::string bytes; // text (UTF-16 or 8-bit) or binary; capacity grows, never shrinks
        const void* boundAt = nullptr;
        long boundCapacity = -1;
    };
    // A column of the result, described once per prepare.
    struct Column {
        QString name;
        short sqlType = 0;
        unsigned long size = 0;
    };
    // A column of the kept row, in its wire form.
    struct Kept {
        enum Kind { Null, Integer, Real, Text, Binary } kind = Null;
        long long integer = 0;
        double real = 0;
        std::string bytes;
    };

    void bind(size_t index, const QVariant& value);
    void bindText(size_t index, QStringView text);
    void describe();
    void readColumn(size_t column);
    [[noreturn]] void fail(const char* fallback) const;

    const Secrets& m_secrets; // the connection's, for the messages of failures
    void* m_dbc = nullptr;
    void* m_stmt = nullptr;
    bool m_wide = true;
    QString m_direct; // the text, for a statement executed directly
    std::vector<Param> m_params;
    std::vector<Column> m_columns;
    bool m_described = false;
    bool m_cursorOpen = false; // the last run gave a result with columns
    bool m_pending = false;    // executed since the last close
    std::vector<Kept> m_row;
    int m_changes = 0;
};

} // namespace rostavel::db

#pragma once

#include "platform/db/AttachedStatement.h"
#include "platform/db/Backend.h"
#include "platform/db/DbError.h"
#include "platform/db/StatementRunner.h"

#include <QSqlDatabase>
#include <QString>
#include <memory>

namespace rostavel::db {

class Connection;
class Query;

// Prepares a statement on an open connection, straight on the engine's own
// handle: the SQLite engine's on a SQLite connection, the ODBC driver
// manager's on an ODBC one. Throws DbError with the driver's message when
// the text does not prepare, and when the connection is not open or its
// driver gives no such handle. The statement must be destroyed before the
// connection closes.
//
// A statement run only once (runOnce) may skip the separate prepare where
// the engine saves round trips so (ODBC: executed directly).
std::unique_ptr<StatementRunner> prepareStatement(Connection& connection, const QString& sql,
                                                  bool runOnce = false);

// One database connection configured by an OLE DB-style connection string
// ("Provider=...;Password=...;User ID=...;Initial Catalog=...;Data Source=...").
//
// The "Data Source" picks the backend:
//   - an absolute file path: an embedded SQLite file, which must exist (a
//     missing file fails to open like an unreachable server);
//   - the name of an ODBC data source: ODBC through that DSN;
//   - any other name: a SQL Server host ("host", "host\instance",
//     "host,port") through the ODBC driver named by ROSTAVEL_SQLSERVER_DRIVER
//     (default "FreeTDS").
// Initial Catalog, User ID, Password, Integrated Security=SSPI, Application
// Name and Workstation ID become the driver's attributes, brace-quoted so
// that no value can add or change an attribute. Login time-out 15 s,
// command time-out 30 s.
//
// Secrets (the password, the whole string) never appear in a message that
// leaves this class.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Parses and keeps the string; takes effect at the next open. Throws
    // DbError when the string is not a well-formed attribute list.
    void setConnectionString(const QString& connectionString);

    // Opens synchronously; does nothing when already open. Throws DbError
    // with the driver's message on failure, leaving the connection closed.
    void open();

    // Closes, finishing every statement on the connection first. A closed
    // connection stays closed; never throws.
    void close() noexcept;

    // Makes every statement committed so far survive a power loss, where the
    // engine does not do that at each commit itself. An embedded SQLite file
    // in write-ahead-log mode with synchronous NORMAL commits into the log
    // without flushing it: here the log is flushed to the device (what
    // synchronous FULL does at every commit), never waiting for readers,
    // then copied into the database file and truncated unless another
    // connection is using it (see truncateSqliteLog). A
    // server, or SQLite with a rollback journal (synchronous FULL), has
    // made each commit durable already: nothing to do. Throws DbError when
    // the flush fails or the connection is not open, and, first, what
    // checkDatabaseFile throws.
    void makeDurable();

    // The SQLite database file as the connection string names it; empty for
    // a server or a closed connection.
    QString databaseFile() const;

    // For SQLite: throws DbError (a lost connection) when the path no longer
    // leads to the file the connection has open: the file was moved away,
    // removed or replaced. Writes into such a file do not fail (its log
    // still takes them), but nobody opens it again: they would be lost.
    // Opening the connection again opens whatever file the path then names.
    // Does nothing for a server or a closed connection.
    void checkDatabaseFile() const;

    // Abandons any operation pending on the connection's statements.
    void cancel() noexcept;

    // True while the connection object is in the open state (a server that
    // went away unnoticed still counts as open, as with any client library).
    bool connected() const;

    Backend backend() const;

    // Removes every secret of the connection string from a text.
    QString redact(QString text) const;

    // The Qt connection behind this object (valid while open).
    QSqlDatabase database() const;

    // The declared width of a text column, or -1 when it has none or it is
    // not known. Cached per connection.
    int columnWidth(const QString& table, const QString& column);

    // How a column holding a flag takes the values 1 and 0. Most types take
    // them as integers (every number, any SQLite column, a bit on SQL
    // Server). A PostgreSQL boolean, bit or text column takes no integer:
    // it reads the flag from the text '1' or '0' (its input function), and
    // typeName then names the type to cast that text to. Asked of the
    // catalogue once per connection string; a column it cannot describe
    // counts as taking integers. Throws DbError when the connection fails.
    struct FlagColumn {
        bool takesIntegers = true;
        QString typeName;
    };
    FlagColumn flagColumn(const QString& table, const QString& column);

    // One transaction over the statements that follow, until commit or
    // rollback (outside one, every statement commits by itself). begin and
    // commit throw DbError with the driver's message; rollback never throws.
    void beginTransaction();
    void commit();
    void rollback() noexcept;

    // The number of times the connection has been opened; statements
    // prepared for an earlier opening are prepared again.
    quint64 generation() const;

private:
    friend class Query;
    friend std::unique_ptr<StatementRunner> prepareStatement(Connection&, const QString&, bool);
    void attach(AttachedStatement* q);
    void detach(AttachedStatement* q);

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace rostavel::db

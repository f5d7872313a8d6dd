#pragma once

#include "platform/error/Exception.h"

namespace rostavel::db {

// A failure reported by the database access layer or its driver: the open,
// a statement, a malformed connection string. Its message is the driver's
// own text with every secret of the connection string removed.
//
// connectionLost() tells a lost connection from a refusal. A lost
// connection is one the statement could not reach the database over: the
// connection could not be opened, the server ended the session or the link
// broke (ODBC: SQLSTATE class 08, PostgreSQL's 57P01 to 57P03, or the
// driver reporting the connection dead), or the SQLite file could no longer
// be read or written (an I/O error, a file that can no longer be opened, a
// file moved or removed under the connection). Everything else is a
// refusal: the database answered and said no (a constraint, a trigger, a
// missing column, a lock held too long by another writer). Only a lost
// connection may be repaired by opening it again.
//
// storageFailed() marks the loss of the database's storage rather than of
// the link: the disk or file system is full (SQLITE_FULL), the engine could
// not read or write its file (SQLITE_IOERR), or the server lacks resources (SQLSTATE class 53: disk
// full, out of memory, too many connections). Opening the connection again
// does not end it: the work that needs the storage waits until it is back.
// Such a failure counts as a lost connection too.
enum class Failure { Refused, ConnectionLost, StorageFailed };

class DbError : public Exception {
public:
    explicit DbError(QString message, bool connectionLost = false)
        : DbError(std::move(message), connectionLost ? Failure::ConnectionLost : Failure::Refused) {
    }
    DbError(QString message, Failure failure) : Exception(std::move(message)), m_failure(failure) {}

    bool connectionLost() const noexcept { return m_failure != Failure::Refused; }
    bool storageFailed() const noexcept { return m_failure == Failure::StorageFailed; }

private:
    Failure m_failure = Failure::Refused;
};

} // namespace rostavel::db

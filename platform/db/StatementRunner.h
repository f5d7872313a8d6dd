#pragma once

// The engine-specific part of a Query: one prepared statement on an open
// connection, bound, run and read. A Query talks only to this interface, so
// its marker, editing and write-back rules read the same on every engine.
//
// The SQLite one runs the statement straight through the sqlite3 library on
// the connection's own handle (see SqliteStatementRunner.cpp), the ODBC one
// straight through the ODBC API on the connection's own HDBC (see
// OdbcStatementRunner.cpp). Which one a connection gets is decided where
// its handle is read (EngineHandles.h); a driver that gives neither handle
// gets no statement at all.

#include "platform/db/DbError.h"
#include "platform/db/Secrets.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <span>
#include <vector>

namespace rostavel::db {

// A column of a statement's result.
struct ResultColumn {
    QString name;
    int reportedWidth = -1; // the declared width the driver reports, -1 when it gives none
};

// How a value binds, the same on every engine: a text as text (a null
// QString as '', never NULL); a flag or an integer as an integer; a floating
// number as a real; bytes as bytes; an invalid or null value as NULL; any
// other value as its text.
enum class BindKind { Text, Integer, Real, Bytes, Null, AsText };

inline BindKind bindKindOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return BindKind::Text;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return BindKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return BindKind::Real;
    case QMetaType::QByteArray:
        return BindKind::Bytes;
    default:
        return !value.isValid() || value.isNull() ? BindKind::Null : BindKind::AsText;
    }
}

class StatementRunner {
public:
    virtual ~StatementRunner() = default;

    // Binds the values to the placeholders in order (as bindKindOf says)
    // and runs the statement. The values are read during the call only. Throws DbError with the
    // driver's message.
    virtual void run(std::span<const QVariant* const> values) = 0;

    // Reads the first row of the result and keeps it, so that it stays
    // readable after finish(); false when the result has no row. Throws
    // DbError when reading fails.
    virtual bool keepFirstRow() = 0;

    // A column of the kept row; an invalid QVariant for SQL NULL. Valid until
    // the next run.
    virtual QVariant keptValue(int column) const = 0;

    // The result's columns (valid after run).
    virtual std::vector<ResultColumn> columns() const = 0;

    // The rows the last run changed (valid after run of a statement that
    // returns no rows).
    virtual int rowsAffected() const = 0;

    // Lets go of the result and any lock it holds; the statement stays
    // prepared for the next run. Never throws.
    virtual void finish() noexcept = 0;

    // The kept row has been read and nothing more will be: the runner may
    // let go of the result now (the default), or hold it until finish() where
    // holding it saves work for the statements that follow (see
    // SqliteStatementRunner). Never throws.
    virtual void doneReading() noexcept { finish(); }
};

// Throws DbError with a driver's message, the connection's secrets removed;
// connectionLost and the failure as DbError defines them.
[[noreturn]] void throwDriverError(const Secrets& secrets, QString message,
                                   bool connectionLost = false);
[[noreturn]] void throwDriverError(const Secrets& secrets, QString message, Failure failure);

} // namespace rostavel::db

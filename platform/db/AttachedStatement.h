#pragma once

namespace rostavel::db {

// A statement that lives on a Connection (a Query attaches itself for its
// lifetime). The connection calls it back when the engine's statements must
// go: QODBC frees its statements before its connection, and a SQLite
// connection with a live statement does not close.
class AttachedStatement {
public:
    // Drops the engine's statements before the connection closes.
    virtual void release() noexcept = 0;
    // Drops an unread result (Connection::cancel).
    virtual void finishResult() noexcept = 0;
    // The connection is being destroyed before the statement.
    virtual void connectionGone() noexcept = 0;

protected:
    virtual ~AttachedStatement() = default;
};

} // namespace rostavel::db

#pragma once

#include "platform/error/Exception.h"

namespace rostavel::db {

// A failure reported by the database access layer or its driver: the open,
// a statement, a malformed connection string. Its message is the driver's
// own text with every secret of the connection string removed. The state
// code is the driver's five-character SQLSTATE ("08S01", "23505") when it
// gave one, else empty: it tells what kind of failure it was without
// reading the message.
class DbError : public Exception {
public:
    explicit DbError(QString message, QString sqlState = {})
        : Exception(std::move(message)), m_sqlState(std::move(sqlState)) {}

    const QString& sqlState() const noexcept { return m_sqlState; }

private:
    QString m_sqlState;
};

} // namespace rostavel::db

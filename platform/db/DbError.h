#pragma once

#include "platform/error/Exception.h"

namespace rostavel::db {

// A failure reported by the database access layer or its driver: the open,
// a statement, a malformed connection string. Its message is the driver's
// own text with every secret of the connection string removed.
class DbError : public Exception {
public:
    using Exception::Exception;
};

} // namespace rostavel::db

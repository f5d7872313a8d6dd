/*
 * Both overloads end in a thrown DbError; the bool one only picks the Failure and passes the
 * message on.
 */
#include "platform/db/StatementRunner.h"

namespace rostavel::db {

void throwDriverError(const Secrets& secrets, QString message, bool connectionLost) {
    throwDriverError(secrets, std::move(message),
                     connectionLost ? Failure::ConnectionLost : Failure::Refused);
}

void throwDriverError(const Secrets& secrets, QString message, Failure failure) {
    message = message.trimmed();
    // After the trim, a message of nothing but whitespace counts as empty too.
    if (message.isEmpty())
        message = QStringLiteral("The database reported a failure without a message.");
    throw DbError(secrets.redact(message), failure);
}

} // namespace rostavel::db

/*
 * Gives failures one message format and one exception type that keeps the number for callers to
 * compare. Errors from files and the bus come in through errnoError(), which picks the code and
 * the text.
 */
#include "platform/servicehost/SystemError.h"

#include <cerrno>
#include <cstring>

namespace rostavel::servicehost {

QString systemErrorText(int code) {
    switch (code) {
    case ErrorAccessDenied:
        return QStringLiteral("Access is denied.");
    case ErrorServiceDoesNotExist:
        return QStringLiteral("The specified service does not exist as an installed service.");
    case ErrorFailedServiceControllerConnect:
        return QStringLiteral("The service process could not connect to the service controller.");
    case ErrorServiceExists:
        return QStringLiteral("The specified service already exists.");
    }
    return QString::fromLocal8Bit(::strerror(code));
}

QString systemErrorMessage(int code) {
    return QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(systemErrorText(code));
}

SystemError::SystemError(int code) : Exception(systemErrorMessage(code)), m_code(code) {}

SystemError::SystemError(int code, const QString& text)
    : Exception(QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(text)), m_code(code) {}

SystemError errnoError(int err) {
    // An sd-bus result of -13 (EACCES) becomes 13 here and then ErrorAccessDenied.
    if (err < 0)
        err = -err;
    if (err == EACCES || err == EPERM)
        return SystemError(ErrorAccessDenied);
    // The text is passed along because numbers overlap: EIO is 5 on Linux, and systemErrorText(5)
    // would say "Access is denied."
    return SystemError(err, QString::fromLocal8Bit(::strerror(err)));
}

} // namespace rostavel::servicehost

#pragma once

#include "platform/error/Exception.h"

// Operating-system failures in the words that operators of services know:
// "System Error.  Code: %d." and the system's text on the next line.
//
// The service manager's own refusals carry the service manager's codes
// (1060, 1073, 5, 1063); every other failure carries its errno and
// strerror's text.
namespace rostavel::servicehost {

enum SystemErrorCode : int {
    ErrorAccessDenied = 5, // "Access is denied."
    ErrorServiceDoesNotExist =
        1060, // "The specified service does not exist as an installed service."
    ErrorFailedServiceControllerConnect = 1063, // started by hand, not by the service manager
    ErrorServiceExists = 1073,                  // "The specified service already exists."
};

// The system's text for a code: the service manager's texts for the codes
// above, strerror's text for any other code.
QString systemErrorText(int code);

// "System Error.  Code: <code>.\n<text>".
QString systemErrorMessage(int code);

class SystemError : public Exception {
public:
    explicit SystemError(int code);
    SystemError(int code, const QString& text); // text replaces the system's text
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// The failure for an errno (positive or negative, as sd-bus returns it)
// from the file system or the bus: EACCES/EPERM become ErrorAccessDenied,
// any other errno keeps its number and strerror's text.
SystemError errnoError(int err);

} // namespace rostavel::servicehost

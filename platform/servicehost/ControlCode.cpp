/*
 * Turns numeric control codes into the words used in failure messages.
 */
#include "platform/servicehost/ControlCode.h"

namespace rostavel::servicehost {

QString controlName(std::uint32_t code) {
    switch (code) {
    case ControlStop:
        return QStringLiteral("stop");
    case ControlPause:
        return QStringLiteral("pause");
    case ControlContinue:
        return QStringLiteral("continue");
    case ControlInterrogate:
        return QStringLiteral("interrogate");
    case ControlShutdown:
        return QStringLiteral("shutdown");
    }
    // Codes outside the enum, such as 0 or 6, get a null QString.
    return QString();
}

} // namespace rostavel::servicehost

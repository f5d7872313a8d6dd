/*
 * Delivers one message either through a detached helper process or, when that is not possible, as
 * a line on a standard stream.
 */
#include "service/program/ServiceApplicationMessages.h"

#include "platform/process/ExecutableDir.h"
#include "shared/SharedNames.h"

#include <QProcess>
#include <cstdio>

namespace rostavel {
namespace {

// A variable set to an empty string counts as no display, just like an unset one.
bool displayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// False when the message-box program is not there (a server without the
// window's package) or cannot be run.
bool startMessageBox(MessageKind kind, const QString& title, const QString& text) {
    const QString program = process::executableDir() + QLatin1String(names::kMessageBoxProgram);
    const QString kindWord =
        QLatin1String(kind == MessageKind::Information ? names::kInformationBox : names::kErrorBox);
    // True means only that the program started, so a box that fails later gets no fallback line.
    return QProcess::startDetached(program, {kindWord, title, text});
}

} // namespace

void showMessage(MessageKind kind, const QString& title, const QString& text) {
    if (displayAvailable() && startMessageBox(kind, title, text))
        return;
    std::FILE* stream = kind == MessageKind::Information ? stdout : stderr;
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fputs(line.constData(), stream);
    std::fflush(stream);
}

} // namespace rostavel

#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// rostavel-message-box: the message box of the service program's
// registration. The service program links no GUI library; where a display
// is, it starts this program of the window's package instead
// (service/program/ServiceApplicationMessages.h) and does not wait for it.
namespace rostavel::console {

struct ServiceMessage {
    bool error = false;
    QString title;
    QString text;
};

// The box that the arguments (without the program's name) ask for: exactly
// "information" or "error", then the title and the text. Nothing for any
// other arguments.
std::optional<ServiceMessage> parseServiceMessage(const QStringList& arguments);

// The program: shows the box (Dialogs.h, showTitledMessage) and returns 0
// once it is closed. Wrong arguments: the usage on stderr and status 2.
// Where the box cannot come up (Qt reaches no display and ends the
// program), the text goes first to stdout (information) or stderr (error),
// as the service program prints it without a display, so that it is not
// lost.
int runMessageBox(int argc, char** argv);

} // namespace rostavel::console

/*
 * Turns the command-line arguments into one message box, with a printed fallback. runMessageBox
 * has parseServiceMessage check them, then stores the result in g_message and installs
 * onQtMessage. Both steps come before QApplication is constructed, because a missing display is
 * fatal there and the handler can reach the text only through the global.
 */
#include "console/ServiceMessageBox.h"

#include "console/Dialogs.h"
#include "shared/SharedNames.h"

#include <QApplication>
#include <cstdio>

namespace rostavel::console {
namespace {

const char kUsage[] = "Usage: rostavel-message-box information|error TITLE TEXT\n"
                      "Shows the message of RostavelService /install or /uninstall in a box.\n";

ServiceMessage g_message;
QtMessageHandler g_qtHandler = nullptr;

void printMessage(const ServiceMessage& message) {
    std::FILE* stream = message.error ? stderr : stdout;
    std::fprintf(stream, "%s\n", message.text.toLocal8Bit().constData());
    // Flushed here because the abort after a fatal message would discard text still buffered for
    // stdout.
    std::fflush(stream);
}

// Qt's own handler still says why; a fatal message ends the program when
// it returns, so the text is printed before.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg)
        printMessage(g_message);
    g_qtHandler(type, context, text);
}

} // namespace

std::optional<ServiceMessage> parseServiceMessage(const QStringList& arguments) {
    if (arguments.size() != 3)
        return std::nullopt;
    const QString& kind = arguments.at(0);
    if (kind != QLatin1String(names::kInformationBox) && kind != QLatin1String(names::kErrorBox))
        return std::nullopt;
    // Only two kinds get this far, so anything but the error box means information.
    return ServiceMessage{kind == QLatin1String(names::kErrorBox), arguments.at(1),
                          arguments.at(2)};
}

int runMessageBox(int argc, char** argv) {
    QStringList arguments;
    // Index 0 is the program's name, so an argc of 4 yields the three arguments required.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const std::optional<ServiceMessage> message = parseServiceMessage(arguments);
    if (!message) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    g_message = *message;
    g_qtHandler = qInstallMessageHandler(onQtMessage);
    QApplication app(argc, argv);
    showTitledMessage(message->title, message->text, message->error);
    return 0;
}

} // namespace rostavel::console

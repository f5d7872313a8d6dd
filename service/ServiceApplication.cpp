#include "service/ServiceApplication.h"

#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/process/ExecutableDir.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceRegistration.h"
#include "service/TRostavel.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <memory>

namespace rostavel {
namespace {

const QString kServiceName = QStringLiteral("Rostavel");
const QString kDisplayName = QStringLiteral("Rostavel");

bool displayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

enum class Box { Information, Error };

// A message box where a display is, otherwise the text on stdout
// (information) or stderr (error).
void showMessage(Box kind, const QString& title, const QString& text) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (kind == Box::Information)
            QMessageBox::information(nullptr, title, text);
        else
            QMessageBox::critical(nullptr, title, text);
        return;
    }
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fputs(line.constData(), kind == Box::Information ? stdout : stderr);
    std::fflush(kind == Box::Information ? stdout : stderr);
}

// The registration failed and its message has been shown.
struct RegistrationFailed {};

void registerOrRemove(service::ServiceManager& manager, const Switches& sw);

// A failure that leaves the program's entry: the crash reporter records it
// and shows its dialog.
void leaveToCrashReporter(const std::exception& e) {
    excmagic::TExcMagic* reporter = excmagic::ExcMagic();
    reporter->LogUnhandledException(e);
    reporter->ShowDialog(e);
}

int runRegistration(int& argc, char** argv, const Switches& sw) {
    std::unique_ptr<QCoreApplication> app(displayAvailable() ? new QApplication(argc, argv)
                                                             : new QCoreApplication(argc, argv));
    excmagic::ExcMagic()->DialogHandler = [](const QString& title, const QString& text) {
        showMessage(Box::Error, title, text);
    };
    try {
        // Opening the service manager is not handled by the registration:
        // its failure goes to the crash reporter, as any failure that
        // leaves the program's entry.
        service::ServiceManager manager = service::ServiceManager::open();
        registerOrRemove(manager, sw);
    } catch (const RegistrationFailed&) {
        return 1;
    } catch (const std::exception& e) {
        leaveToCrashReporter(e);
        return 1;
    }
    if (!sw.silent)
        showMessage(Box::Information, QStringLiteral("Information"),
                    sw.install ? QStringLiteral("Service installed successfully")
                               : QStringLiteral("Service uninstalled successfully"));
    return 0;
}

// Registers or removes the service; a refusal is shown as the registration's
// failure message and counted as handled.
void registerOrRemove(service::ServiceManager& manager, const Switches& sw) {
    try {
        if (sw.install) {
            service::ServiceConfig config{kServiceName, kDisplayName, process::executablePath(),
                                          service::installEnvironment()};
            // Under the system manager the service runs as its own user,
            // reads paths.ini (the operators' group's file) beside the
            // programs it may not change, and writes the key store back.
            config.user = QStringLiteral(ROSTAVEL_SERVICE_USER);
            config.supplementaryGroup = QStringLiteral(ROSTAVEL_OPERATORS_GROUP);
            QString programs = process::executableDir();
            if (programs.size() > 1 && programs.endsWith(QLatin1Char('/')))
                programs.chop(1);
            config.readOnlyFolders = {programs};
            config.writableFolders = {registry::TRegistry::rootFolder()};
            manager.createService(config);
        } else {
            manager.deleteService(kServiceName);
        }
    } catch (const Exception& e) {
        excmagic::reportHandled(e);
        const QString text =
            sw.install ? QStringLiteral("Service \"%1\" failed to install with error: \"%2\"")
                       : QStringLiteral("Service \"%1\" failed to uninstall with error: \"%2\"");
        showMessage(Box::Error, QStringLiteral("Error"), text.arg(kDisplayName, e.message()));
        throw RegistrationFailed();
    }
}

int runService(int& argc, char** argv, service::RunMode mode) {
    service::blockControlSignals(mode); // before any thread exists
    QCoreApplication app(argc, argv);
    if (mode == service::RunMode::Foreground)
        eventlog::useStderr(true);
    // Nobody can click a dialog in a service run: its text goes to the event log.
    excmagic::ExcMagic()->DialogHandler = [](const QString&, const QString& text) {
        eventlog::error(eventlog::executableSource(), text);
    };

    TRostavel module; // statements, connection closed, both timers off
    service::TService framework(kServiceName, kDisplayName);
    framework.OnExecute = [&module](service::TService* sender) { module.ServiceExecute(sender); };
    framework.GetServiceController = [&module] { return module.GetServiceController(); };
    setRunningService(&framework);
    framework.Run(mode);
    QCoreApplication::exec(); // every tick of Timer1 and Timer2, until the dispatcher asks to quit
    framework.Wait();
    setRunningService(nullptr);
    return 0;
}

} // namespace

Switches ParseSwitches(const QStringList& arguments) {
    Switches sw;
    auto given = [&arguments](const QString& name) {
        for (const QString& a : arguments)
            if ((a.startsWith(QLatin1Char('/')) || a.startsWith(QLatin1Char('-'))) &&
                a.mid(1).compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    sw.install = given(QStringLiteral("INSTALL"));
    sw.uninstall = !sw.install && given(QStringLiteral("UNINSTALL"));
    sw.silent = given(QStringLiteral("SILENT"));
    // CONSOLE is also taken as a bare word, the way the README writes it.
    const bool console = given(QStringLiteral("CONSOLE")) ||
                         arguments.contains(QStringLiteral("CONSOLE"), Qt::CaseInsensitive);
    sw.console = !sw.install && !sw.uninstall && console;
    return sw;
}

int RunServiceProgram(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Switches sw = ParseSwitches(arguments);
    try {
        if (sw.install || sw.uninstall)
            return runRegistration(argc, argv, sw);
        return runService(argc, argv,
                          sw.console ? service::RunMode::Foreground : service::RunMode::Managed);
    } catch (const std::exception& e) {
        leaveToCrashReporter(e);
        return 1;
    }
}

} // namespace rostavel

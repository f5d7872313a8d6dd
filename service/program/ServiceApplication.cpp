#include "service/program/ServiceApplication.h"

#include "platform/db/OpenPlan.h"
#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/managerbus/ManagerBus.h"
#include "platform/process/ExecutableDir.h"
#include "platform/registry/Registry.h"
#include "platform/servicehost/ServiceRegistration.h"
#include "service/TRostavel.h"
#include "service/cycle/ImportLimits.h"
#include "service/program/DriverWarnings.h"
#include "service/program/Preview.h"
#include "service/program/ReleaseCommand.h"
#include "service/program/ServiceApplicationMessages.h"
#include "shared/EnvironmentSettings.h"
#include "shared/SharedNames.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <sysexits.h>

namespace rostavel {
namespace {

const QString kServiceName = QString::fromLatin1(names::kServiceName);
const QString kDisplayName = kServiceName;

// The registration failed and its message has been shown.
struct RegistrationFailed {};

void registerOrRemove(servicehost::ServiceManager& manager, const Switches& sw,
                      const EnvironmentSettings& settings);

// Hands the platform modules their settings, once, before any of them is
// used: the event log's file, the service manager's scope, the key store's
// root and the SQL Server driver.
void usePlatformSettings(const EnvironmentSettings& settings) {
    eventlog::useFile(settings.eventLogFile);
    managerbus::useScopeName(QString::fromLocal8Bit(settings.serviceScope));
    registry::TRegistry::useRootFolder(QString::fromLocal8Bit(settings.registryRoot));
    db::useSqlServerDriverName(QString::fromLocal8Bit(settings.sqlServerDriver));
}

// A failure that leaves the program's entry: the crash reporter records it
// and shows its dialog.
void leaveToCrashReporter(const std::exception& e) {
    excmagic::TExcMagic* reporter = excmagic::ExcMagic();
    reporter->LogUnhandledException(e);
    reporter->ShowDialog(e);
}

int runRegistration(int& argc, char** argv, const Switches& sw,
                    const EnvironmentSettings& settings) {
    QCoreApplication app(argc, argv);
    excmagic::ExcMagic()->DialogHandler = [](const QString& title, const QString& text) {
        showMessage(MessageKind::Error, title, text);
    };
    try {
        // Opening the service manager is not handled by the registration:
        // its failure goes to the crash reporter, as any failure that
        // leaves the program's entry.
        servicehost::ServiceManager manager = servicehost::ServiceManager::open();
        registerOrRemove(manager, sw, settings);
    } catch (const RegistrationFailed&) {
        return 1;
    } catch (const std::exception& e) {
        leaveToCrashReporter(e);
        return 1;
    }
    if (!sw.silent)
        showMessage(MessageKind::Information, QStringLiteral("Information"),
                    sw.install ? QStringLiteral("Service installed successfully")
                               : QStringLiteral("Service uninstalled successfully"));
    return 0;
}

// Registers or removes the service; a refusal is shown as the registration's
// failure message and counted as handled.
void registerOrRemove(servicehost::ServiceManager& manager, const Switches& sw,
                      const EnvironmentSettings& settings) {
    if (sw.install) {
        // The unit carries the settings this program was started with; one
        // the service would refuse at start (an empty ROSTAVEL_WHOLE_FILE
        // among them) is refused here, so that no unit is registered that
        // cannot start.
        QString problem;
        ImportLimits::fromSettings(settings, &problem);
        if (!problem.isEmpty()) {
            showMessage(MessageKind::Error, QStringLiteral("Error"),
                        QStringLiteral("Service \"%1\" failed to install with error: \"%2\"")
                            .arg(kDisplayName, problem));
            throw RegistrationFailed();
        }
    }
    try {
        if (sw.install) {
            servicehost::ServiceConfig config{
                kServiceName, kDisplayName, process::executablePath(),
                servicehost::installEnvironment(environmentEntries(settings))};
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
        showMessage(MessageKind::Error, QStringLiteral("Error"),
                    text.arg(kDisplayName, e.message()));
        throw RegistrationFailed();
    }
}

int runService(int& argc, char** argv, servicehost::RunMode mode,
               const EnvironmentSettings& settings) {
    servicehost::blockControlSignals(mode); // before any thread exists
    QCoreApplication app(argc, argv);
    if (mode == servicehost::RunMode::Foreground)
        eventlog::useStderr(true);
    dropDriverWarnings(); // each failure is reported once, by the import

    // Nobody can click a dialog in a service run: its text goes to the event log.
    excmagic::ExcMagic()->DialogHandler = [](const QString&, const QString& text) {
        eventlog::error(eventlog::executableSource(), text);
    };

    TRostavelHost host;
    host.environment = settings;
    TRostavel module(host); // statements, connection closed, both timers off
    servicehost::TService framework(kServiceName, kDisplayName);
    // Started means started: ready once the start-up tick has read the
    // settings and opened the database, so that a start that cannot work
    // fails as a start (and the service manager may try it again).
    framework.ReadyWhenStarted = true;
    framework.OnExecute = [&module](servicehost::TService* sender) {
        module.ServiceExecute(sender);
    };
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

std::optional<QString> InformationRequest(const QStringList& arguments) {
    for (const QString& a : arguments) {
        if (a == QLatin1String("--help"))
            return QStringLiteral(
                "Usage: RostavelService /install [/silent]\n"
                "       RostavelService /uninstall [/silent]\n"
                "       RostavelService CONSOLE\n"
                "       RostavelService --preview FILE\n"
                "       RostavelService --release [NAME]\n"
                "       RostavelService --help | --version\n"
                "\n"
                "The Rostavel import service: imports the employee files of the import folder\n"
                "into the database, run by systemd as the service Rostavel.\n"
                "\n"
                "  /install    register Rostavel.service with systemd (enabled, not started)\n"
                "  /uninstall  disable and remove Rostavel.service\n"
                "  /silent     with /install or /uninstall: no message on success\n"
                "  CONSOLE     run the service in the foreground, entries on stderr, until\n"
                "              Ctrl-C or SIGTERM\n"
                "  --preview FILE\n"
                "              print what importing FILE would do now, changing nothing (as\n"
                "              root or the service's user); exit status 0 clean, 1 lines\n"
                "              would fail, 2 the deactivation guard would hold it\n"
                "  --release NAME\n"
                "              let the next poll import the held file NAME once, without the\n"
                "              deactivation check (root or the group rostavel); without\n"
                "              NAME, list the held files\n"
                "  --help      show this text\n"
                "  --version   show the version\n"
                "\n"
                "A switch begins with \"/\" or \"-\", in any letter case; other arguments are\n"
                "ignored. Without a switch the program is the service itself and must be\n"
                "started by systemd (systemctl start Rostavel). See RostavelService(8).\n");
        if (a == QLatin1String("--version"))
            return QStringLiteral("RostavelService " ROSTAVEL_SERVICE_VERSION "\n");
    }
    return std::nullopt;
}

std::optional<TaskRequest> RequestedTask(const QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        TaskRequest task;
        if (arguments[i] == QLatin1String("--preview"))
            task.kind = TaskRequest::Kind::Preview;
        else if (arguments[i] == QLatin1String("--release"))
            task.kind = TaskRequest::Kind::Release;
        else
            continue;
        task.argument = arguments.value(i + 1);
        return task;
    }
    return std::nullopt;
}

namespace {

int runTask(int& argc, char** argv, const TaskRequest& task, const EnvironmentSettings& settings) {
    QCoreApplication app(argc, argv);
    dropDriverWarnings(); // each failure is said once, by the task
    if (task.kind == TaskRequest::Kind::Release)
        return RunRelease(task.argument);
    if (task.argument.isEmpty()) {
        std::fputs("Usage: RostavelService --preview FILE\n", stderr);
        return EX_USAGE;
    }
    return RunPreview(task.argument, settings);
}

} // namespace

int RunServiceProgram(int argc, char** argv) {
    const EnvironmentSettings settings = EnvironmentSettings::fromEnvironment();
    usePlatformSettings(settings);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const std::optional<QString> text = InformationRequest(arguments)) {
        std::fputs(text->toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (const std::optional<TaskRequest> task = RequestedTask(arguments)) {
        try {
            return runTask(argc, argv, *task, settings);
        } catch (const std::exception& e) {
            leaveToCrashReporter(e);
            return 1;
        }
    }
    const Switches sw = ParseSwitches(arguments);
    try {
        if (sw.install || sw.uninstall)
            return runRegistration(argc, argv, sw, settings);
        return runService(argc, argv,
                          sw.console ? servicehost::RunMode::Foreground
                                     : servicehost::RunMode::Managed,
                          settings);
    } catch (const std::exception& e) {
        leaveToCrashReporter(e);
        return 1;
    }
}

} // namespace rostavel

/*
 * Turns a ServiceConfig into the text of a systemd unit and installs or removes that unit through
 * files and calls on the manager's bus. ServiceManager::open() comes first, since it yields the
 * object that holds the scope and the connection the other steps use. Creating runs as check,
 * write, reload, enable, and a failure after the write takes the file away again. Deleting runs as
 * disable, unlink, reload. Failed bus and file calls are turned into SystemError, so callers
 * handle a single type.
 */
#include "platform/servicehost/ServiceRegistration.h"

#include "platform/servicehost/UnitHardening.h"
#include "platform/servicehost/UnitRestart.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <cerrno>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace rostavel::servicehost {
namespace {

// Quotes a value for a unit file line: inside double quotes, "\" and """
// escaped, "%" doubled (systemd's specifiers) and "$" doubled in command
// lines (systemd's variable expansion).
QString quoted(QString value, bool commandLine) {
    // Backslashes go first, or the ones added for quotes would be doubled as well: a"b becomes
    // a\"b, while the reverse order would give a\\"b and end the string early.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('%'), QLatin1String("%%"));
    if (commandLine)
        value.replace(QLatin1Char('$'), QLatin1String("$$"));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString unitName(const QString& name) {
    return name + QStringLiteral(".service");
}

// The unit's file state as the manager knows it; false when it knows none.
bool managerKnowsUnit(sd_bus* bus, const QString& unit) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r =
        ::sd_bus_call_method(bus, kManagerService, kManagerPath, kManagerInterface,
                             "GetUnitFileState", &error, &reply, "s", unit.toUtf8().constData());
    ::sd_bus_message_unref(reply);
    if (r >= 0) {
        ::sd_bus_error_free(&error);
        return true;
    }
    // Built before the free below, because busError() takes the error that the free clears.
    const SystemError failure = busError(&error, r);
    ::sd_bus_error_free(&error);
    // Just this one code means "unknown". Any other failure leaves the question open, so it is
    // thrown and createService() stops before writing a file.
    if (failure.code() == ErrorServiceDoesNotExist)
        return false;
    throw failure;
}

// Creates the file or fails, but never overwrites: O_EXCL also catches a file that appears after
// createService() has looked for one.
void writeNewFile(const QString& path, const QByteArray& text) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            throw SystemError(ErrorServiceExists);
        throw errnoError(errno);
    }
    qsizetype done = 0;
    // One write may take less than asked. With 1000 bytes and a first write of 600, done is 600
    // and the next round offers the remaining 400.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO stands in for it and the loop cannot spin. The
        // errno is saved first because close and unlink may change it.
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(name.constData()); // never leave half a unit behind
            throw errnoError(err);
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(name.constData());
        throw errnoError(err);
    }
}

} // namespace

// Only builds text and touches neither disk nor bus. A line belongs to the section header last
// written, so the order of the pieces matters: the start limit has to come before [Service], the
// restart policy and the sandbox lines after it and before [Install].
QString unitFileText(const ServiceConfig& config, Scope scope) {
    QString t;
    t += QStringLiteral("[Unit]\nDescription=%1\n").arg(config.displayName);
    if (scope == Scope::System)
        t += systemUnitOrder();
    t += unitStartLimit();
    t += QStringLiteral("\n[Service]\nType=notify\n");
    t += QStringLiteral("ExecStart=%1\n").arg(quoted(config.executable, true));
    t += unitRestartPolicy();
    for (const QString& entry : config.environment)
        t += QStringLiteral("Environment=%1\n").arg(quoted(entry, false));
    if (scope == Scope::System) {
        if (!config.user.isEmpty())
            t += QStringLiteral("User=%1\n").arg(config.user);
        // The group lets the service read settings that only that group may
        // read; ReadOnlyPaths keeps it from writing them.
        if (!config.supplementaryGroup.isEmpty())
            t += QStringLiteral("SupplementaryGroups=%1\n").arg(config.supplementaryGroup);
        const QString folder = config.name.toLower();
        // One arg() call fills both places: a service named ImportSvc gets the folder importsvc
        // for its logs and for its state.
        t += QStringLiteral("LogsDirectory=%1\nStateDirectory=%1\n").arg(folder);
        // systemd sets these modes at every start (0755 without them), so
        // the crash log and an embedded database kept there stay closed to
        // other users whatever the folders were made with.
        t += QStringLiteral("# The crash log and the embedded database: closed to other users.\n"
                            "LogsDirectoryMode=0750\nStateDirectoryMode=0750\n");
        for (const QString& path : config.readOnlyFolders)
            t += QStringLiteral("ReadOnlyPaths=%1\n").arg(quoted(path, false));
        // The "-" makes systemd skip a missing path. It belongs to the value, so it goes inside
        // the quotes: "-/etc/app".
        for (const QString& path : config.writableFolders)
            t += QStringLiteral("ReadWritePaths=%1\n").arg(quoted(QLatin1Char('-') + path, false));
        t += systemUnitHardening();
    }
    t += QStringLiteral("\n[Install]\nWantedBy=%1\n")
             .arg(scope == Scope::System ? QStringLiteral("multi-user.target")
                                         : QStringLiteral("default.target"));
    return t;
}

// A variable that is set but empty is still carried over, as "ODBCINI=", because contains() tests
// presence and not content. Sorting makes the unit's text independent of the order in which the
// settings came in.
QStringList installEnvironment(const QStringList& settings) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList entries = settings;
    for (const QString& name : {QStringLiteral("ODBCINI"), QStringLiteral("ODBCSYSINI")})
        if (env.contains(name))
            entries << name + QLatin1Char('=') + env.value(name);
    entries.sort();
    return entries;
}

ServiceManager ServiceManager::open(Scope scope) {
    Bus bus = openManagerBus(scope);
    const QString folder = unitFolder(scope);
    if (scope == Scope::User)
        QDir().mkpath(folder); // a fresh user has no unit folder yet
    // Reports a missing right to write before anything is changed. It also catches a failed mkpath
    // above, whose result is not looked at.
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        throw errnoError(errno);
    return ServiceManager(scope, std::move(bus));
}

QString ServiceManager::unitPath(const QString& name) const {
    return unitFolder(m_scope) + QLatin1Char('/') + unitName(name);
}

// Makes the manager read the unit files again. It is needed after a file is written or removed,
// since the manager otherwise goes on with what it loaded before.
void ServiceManager::reload() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = ::sd_bus_call_method(m_bus.get(), kManagerService, kManagerPath,
                                       kManagerInterface, "Reload", &error, nullptr, "");
    if (r < 0) {
        const SystemError failure = busError(&error, r);
        ::sd_bus_error_free(&error);
        throw failure;
    }
}

void ServiceManager::createService(const ServiceConfig& config) {
    const QString unit = unitName(config.name);
    const QString path = unitPath(config.name);
    // Both checks are needed: the file may lie in the folder without the manager having loaded it,
    // and the manager may know a unit of that name from another folder.
    if (QFile::exists(path) || managerKnowsUnit(m_bus.get(), unit))
        throw SystemError(ErrorServiceExists);
    writeNewFile(path, unitFileText(config, m_scope).toUtf8());
    try {
        reload();
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // "asbb" is an array of strings, here with 1 element, and two booleans. The first 0 makes
        // the enabling last beyond a reboot, the second keeps links that are in the way from being
        // replaced.
        const int r = ::sd_bus_call_method(m_bus.get(), kManagerService, kManagerPath,
                                           kManagerInterface, "EnableUnitFiles", &error, nullptr,
                                           "asbb", 1, unit.toUtf8().constData(), 0, 0);
        if (r < 0) {
            const SystemError failure = busError(&error, r);
            ::sd_bus_error_free(&error);
            throw failure;
        }
    } catch (const SystemError&) {
        // Registration is all or nothing: take the unit away again.
        QFile::remove(path);
        try {
            reload();
        } catch (const SystemError&) {
            // The first failure is the one to report; the file is gone anyway.
        }
        // Passes on the exception of the outer handler; one from the second reload has already
        // ended in its own catch.
        throw;
    }
}

void ServiceManager::deleteService(const QString& name) {
    const QString unit = unitName(name);
    const QString path = unitPath(name);
    if (!QFile::exists(path))
        throw SystemError(ErrorServiceDoesNotExist);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Disabling comes before the unlink so that the manager can take away the links made by
    // enabling while the unit file is still there.
    const int r = ::sd_bus_call_method(m_bus.get(), kManagerService, kManagerPath,
                                       kManagerInterface, "DisableUnitFiles", &error, nullptr,
                                       "asb", 1, unit.toUtf8().constData(), 0);
    if (r < 0) {
        const SystemError failure = busError(&error, r);
        ::sd_bus_error_free(&error);
        // A unit the manager never loaded can still be removed.
        if (failure.code() != ErrorServiceDoesNotExist)
            throw failure;
    }
    ::sd_bus_error_free(&error);
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw errnoError(errno);
    // A throw from here comes after the file has gone, so calling again then gives
    // ErrorServiceDoesNotExist.
    reload();
}

} // namespace rostavel::servicehost

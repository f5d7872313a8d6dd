#include "platform/servicehost/SdBus.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace rostavel::servicehost {

Scope currentScope() {
    return qEnvironmentVariable("ROSTAVEL_SERVICE_SCOPE")
                       .compare(QLatin1String("user"), Qt::CaseInsensitive) == 0
               ? Scope::User
               : Scope::System;
}

QString unitFolder(Scope scope) {
    if (scope == Scope::System)
        return QStringLiteral("/etc/systemd/system");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

void BusDeleter::operator()(sd_bus* bus) const {
    ::sd_bus_flush_close_unref(bus);
}

namespace {

QString privateSocket(Scope scope) {
    if (scope == Scope::System)
        return ::geteuid() == 0 ? QStringLiteral("/run/systemd/private") : QString();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/systemd/private");
}

} // namespace

Bus openManagerBus(Scope scope) {
    sd_bus* bus = nullptr;
    int r = 0;
    const QString socket = privateSocket(scope);
    if (!socket.isEmpty() && QFileInfo::exists(socket)) {
        r = ::sd_bus_new(&bus);
        if (r >= 0)
            r = ::sd_bus_set_address(bus, ("unix:path=" + QFile::encodeName(socket)).constData());
        if (r >= 0)
            r = ::sd_bus_start(bus);
        if (r >= 0)
            return Bus(bus);
        ::sd_bus_unref(bus);
        bus = nullptr;
        // The private socket refused us (not its owner?): try the bus.
    }
    r = scope == Scope::User ? ::sd_bus_open_user(&bus) : ::sd_bus_open_system(&bus);
    if (r < 0)
        throw errnoError(r);
    return Bus(bus);
}

SystemError busError(const sd_bus_error* error, int r) {
    const char* name = error ? error->name : nullptr;
    if (name) {
        if (!std::strcmp(name, "org.freedesktop.systemd1.NoSuchUnit") ||
            !std::strcmp(name, "org.freedesktop.systemd1.LoadFailed"))
            return SystemError(ErrorServiceDoesNotExist);
        if (!std::strcmp(name, SD_BUS_ERROR_ACCESS_DENIED) ||
            !std::strcmp(name, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
            return SystemError(ErrorAccessDenied);
    }
    const int err = r < 0 ? -r : r;
    if (err == ENOENT || err == ENOLINK)
        return SystemError(ErrorServiceDoesNotExist);
    if (err == EACCES || err == EPERM)
        return SystemError(ErrorAccessDenied);
    if (error && error->message)
        return SystemError(err, QString::fromUtf8(error->message));
    return errnoError(err);
}

} // namespace rostavel::servicehost

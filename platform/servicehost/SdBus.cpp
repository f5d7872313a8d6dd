/*
 * Finds the systemd manager and unit folder for a scope, opens an owned connection and turns bus
 * failures into SystemError. The same Scope must go to unitFolder() and openManagerBus(), or units
 * and connection would belong to different managers.
 */
#include "platform/servicehost/SdBus.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <systemd/sd-bus.h>

namespace rostavel::servicehost {

Scope currentScope() {
    if (const std::optional<Scope> scope = managerbus::configuredScope())
        return *scope;
    throw SystemError(EINVAL,
                      QStringLiteral("ROSTAVEL_SERVICE_SCOPE must be \"system\" or \"user\", not "
                                     "\"%1\"")
                          .arg(managerbus::scopeName()));
}

QString unitFolder(Scope scope) {
    if (scope == Scope::System)
        return QStringLiteral("/etc/systemd/system");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Unset and empty are treated alike; a value of /cfg gives /cfg/systemd/user.
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

void BusDeleter::operator()(sd_bus* bus) const {
    ::sd_bus_flush_close_unref(bus);
}

Bus openManagerBus(Scope scope) {
    int r = 0;
    sd_bus* bus = managerbus::connect(scope, r);
    if (!bus)
        throw errnoError(r);
    return Bus(bus);
}

SystemError busError(const sd_bus_error* error, int r) {
    const char* name = error ? error->name : nullptr;
    // Known error names are checked before the errno, being more specific; an unmatched name falls
    // through to it.
    if (name) {
        if (!std::strcmp(name, "org.freedesktop.systemd1.NoSuchUnit") ||
            !std::strcmp(name, "org.freedesktop.systemd1.LoadFailed"))
            return SystemError(ErrorServiceDoesNotExist);
        if (!std::strcmp(name, SD_BUS_ERROR_ACCESS_DENIED) ||
            !std::strcmp(name, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
            return SystemError(ErrorAccessDenied);
    }
    // Accepts either sign, so -2 and 2 both read as ENOENT.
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

#include "platform/managerbus/ManagerBus.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <cstring>
#include <memory>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace rostavel::managerbus {

namespace {

QByteArray privateSocket(Scope scope) {
    if (scope == Scope::System)
        return ::geteuid() == 0 ? QByteArray("/run/systemd/private") : QByteArray();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QByteArray() : runtime + "/systemd/private";
}

// A D-Bus server address for a socket path: bytes outside the set that
// needs no escaping are written as %XX.
QByteArray unixAddress(const QByteArray& path) {
    QByteArray out("unix:path=");
    for (const char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("-_/.\\*", c) != nullptr;
        if (plain)
            out += c;
        else
            out +=
                '%' + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    }
    return out;
}

sd_bus* connectPrivateSocket(const QByteArray& socket, int& error) {
    sd_bus* bus = nullptr;
    error = ::sd_bus_new(&bus);
    if (error < 0)
        return nullptr;
    std::unique_ptr<sd_bus, decltype(&::sd_bus_unref)> owner(bus, &::sd_bus_unref);
    error = ::sd_bus_set_address(bus, unixAddress(socket).constData());
    if (error >= 0)
        error = ::sd_bus_start(bus);
    return error < 0 ? nullptr : owner.release();
}

} // namespace

namespace {
// A function's own static, so that it exists whenever it is first asked.
QString& chosenName() {
    static QString name;
    return name;
}
} // namespace

void useScopeName(const QString& name) {
    chosenName() = name;
}

QString scopeName() {
    return chosenName().trimmed();
}

std::optional<Scope> configuredScope() {
    const QString scope = scopeName().toLower();
    if (scope.isEmpty() || scope == u"system")
        return Scope::System;
    if (scope == u"user")
        return Scope::User;
    return std::nullopt;
}

sd_bus* connect(Scope scope, int& error) {
    const QByteArray socket = privateSocket(scope);
    if (!socket.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(socket))) {
        if (sd_bus* bus = connectPrivateSocket(socket, error))
            return bus;
        // The private socket refused us (not its owner?): try the bus.
    }
    sd_bus* bus = nullptr;
    error = scope == Scope::User ? ::sd_bus_open_user(&bus) : ::sd_bus_open_system(&bus);
    return error < 0 ? nullptr : bus;
}

} // namespace rostavel::managerbus

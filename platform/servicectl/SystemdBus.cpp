/*
 * Talks to a systemd manager over one D-Bus connection, opened by the constructor and closed by
 * the destructor. loadUnit() turns a unit name into an object path, which stringProperty() and
 * pendingJobType() take to read state, while starts and stops go by unit name through
 * callUnitMethod(). Calls block until the answer or the timeout. A negative sd-bus result ends in
 * fail(), which picks a Reason with reasonOf() and throws, except for a job that vanished between
 * two reads.
 */
#include "platform/servicectl/SystemdBus.h"

#include <QByteArray>
#include <cerrno>
#include <cstring>
#include <memory>
#include <systemd/sd-bus.h>

namespace rostavel::servicectl::detail {

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kJobInterface = "org.freedesktop.systemd1.Job";
// Lets a new job take the place of a conflicting one already queued, so a stop cancels a pending
// start instead of being refused.
constexpr const char* kJobMode = "replace";

// Frees the strings inside an sd_bus_error but not the struct, which is why a unique_ptr may hold
// the address of an error on the stack.
struct ErrorFree {
    void operator()(sd_bus_error* e) const { sd_bus_error_free(e); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

using Reason = ServiceControlError::Reason;

// Why a call failed: the manager's D-Bus error, or a plain errno when the
// call never got an answer.
Reason reasonOf(const sd_bus_error& error, int r) {
    if (sd_bus_error_is_set(&error)) {
        if (sd_bus_error_has_names(&error, SD_BUS_ERROR_ACCESS_DENIED,
                                   SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED))
            return Reason::AccessDenied;
        if (sd_bus_error_has_names(&error, "org.freedesktop.systemd1.NoSuchUnit",
                                   "org.freedesktop.systemd1.LoadFailed"))
            return Reason::NotInstalled;
        if (sd_bus_error_has_name(&error, "org.freedesktop.systemd1.UnitMasked"))
            return Reason::Masked;
        if (sd_bus_error_has_name(&error, SD_BUS_ERROR_INVALID_ARGS))
            return Reason::InvalidName;
        if (sd_bus_error_has_names(&error, SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT))
            return Reason::TimedOut;
        // Any other named error stops here, so r decides only when no error is set.
        return Reason::Failed;
    }
    // Reached from the constructor and the reply readers, which pass SD_BUS_ERROR_NULL. r is a
    // negative errno: -EPERM gives AccessDenied, while -EBADMSG falls through to
    // ManagerUnreachable.
    if (r == -ETIMEDOUT)
        return Reason::TimedOut;
    if (r == -EACCES || r == -EPERM)
        return Reason::AccessDenied;
    return Reason::ManagerUnreachable;
}

[[noreturn]] void fail(const char* what, const sd_bus_error& error, int r) {
    // Copies the text before throwing, because the caller's guard frees the error during
    // unwinding. Without an error the errno is used: r = -13 gives strerror(13), "Permission
    // denied".
    const QString detail = sd_bus_error_is_set(&error)
                               ? QString::fromUtf8(error.message ? error.message : error.name)
                               : QString::fromUtf8(std::strerror(-r));
    throw ServiceControlError(reasonOf(error, r),
                              QStringLiteral("%1: %2").arg(QLatin1String(what), detail));
}

} // namespace

Scope configuredScope() {
    if (const std::optional<Scope> scope = managerbus::configuredScope())
        return *scope;
    throw ServiceControlError(
        Reason::InvalidScope,
        QStringLiteral("ROSTAVEL_SERVICE_SCOPE must be \"system\" or \"user\", not \"%1\"")
            .arg(managerbus::scopeName()));
}

SystemdBus::SystemdBus(Scope scope) {
    int r = 0;
    m_bus = managerbus::connect(scope, r);
    if (!m_bus)
        fail(scope == Scope::System ? "cannot reach the system's service manager"
                                    : "cannot reach the user's service manager",
             SD_BUS_ERROR_NULL, r);
    // Limits each call, not each method: 10,000,000 µs is 10 s, so pendingJobType(), which may
    // make two calls, can block for about 20 s.
    sd_bus_set_method_call_timeout(m_bus, kCallTimeoutUs);
    sd_bus_set_allow_interactive_authorization(m_bus, 0);
}

SystemdBus::~SystemdBus() {
    sd_bus_flush_close_unref(m_bus);
}

QString SystemdBus::loadUnit(const QString& unitName) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::unique_ptr<sd_bus_error, ErrorFree> errorGuard(&error);
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(m_bus, kDestination, kManagerPath, kManagerInterface, "LoadUnit",
                               &error, &raw, "s", unitName.toUtf8().constData());
    // Takes ownership before r is checked, so the reply is released on every way out. After a
    // failed call raw is still null, and unique_ptr skips its deleter.
    MessagePtr reply(raw);
    if (r < 0)
        fail("cannot load the unit", error, r);
    const char* path = nullptr;
    r = sd_bus_message_read(reply.get(), "o", &path);
    if (r < 0)
        fail("unexpected answer to LoadUnit", SD_BUS_ERROR_NULL, r);
    // path points into the reply's memory, so it must be copied before reply goes out of scope.
    return QString::fromUtf8(path);
}

QString SystemdBus::stringProperty(const QString& path, const char* interface, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::unique_ptr<sd_bus_error, ErrorFree> errorGuard(&error);
    char* value = nullptr;
    const int r = sd_bus_get_property_string(m_bus, kDestination, path.toUtf8().constData(),
                                             interface, name, &error, &value);
    if (r < 0)
        fail("cannot read a unit property", error, r);
    QString result = QString::fromUtf8(value);
    // sd-bus hands over a malloc'd string that the caller owns, hence free() and not delete.
    std::free(value);
    return result;
}

QString SystemdBus::pendingJobType(const QString& unitPath) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::unique_ptr<sd_bus_error, ErrorFree> errorGuard(&error);
    sd_bus_message* raw = nullptr;
    int r = sd_bus_get_property(m_bus, kDestination, unitPath.toUtf8().constData(), kUnitInterface,
                                "Job", &error, &raw, "(uo)");
    MessagePtr reply(raw);
    if (r < 0)
        fail("cannot read the unit's job", error, r);
    uint32_t jobId = 0;
    const char* jobPath = nullptr;
    r = sd_bus_message_read(reply.get(), "(uo)", &jobId, &jobPath);
    if (r < 0)
        fail("unexpected answer for the unit's job", SD_BUS_ERROR_NULL, r);
    // systemd reports a unit without a job as id 0 with a placeholder path, so the path must not
    // be queried then.
    if (jobId == 0)
        return {};

    sd_bus_error jobError = SD_BUS_ERROR_NULL;
    std::unique_ptr<sd_bus_error, ErrorFree> jobErrorGuard(&jobError);
    char* type = nullptr;
    // jobPath still points into reply, which has to stay alive until this call is done.
    r = sd_bus_get_property_string(m_bus, kDestination, jobPath, kJobInterface, "JobType",
                                   &jobError, &type);
    if (r < 0) {
        // The job finished between the two reads: the unit has none now,
        // and its ActiveState (read after this) tells where it ended up.
        if (sd_bus_error_has_names(&jobError, SD_BUS_ERROR_UNKNOWN_OBJECT,
                                   "org.freedesktop.systemd1.NoSuchJob"))
            return {};
        fail("cannot read the unit's job", jobError, r);
    }
    QString result = QString::fromUtf8(type);
    std::free(type);
    return result;
}

void SystemdBus::startUnit(const QString& unitName) {
    callUnitMethod("StartUnit", unitName);
}

void SystemdBus::stopUnit(const QString& unitName) {
    callUnitMethod("StopUnit", unitName);
}

void SystemdBus::callUnitMethod(const char* method, const QString& unitName) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::unique_ptr<sd_bus_error, ErrorFree> errorGuard(&error);
    sd_bus_message* raw = nullptr;
    // Success means that the job is queued, not that the unit has changed state. The reply is
    // released unread, and the method name also opens the failure text.
    const int r = sd_bus_call_method(m_bus, kDestination, kManagerPath, kManagerInterface, method,
                                     &error, &raw, "ss", unitName.toUtf8().constData(), kJobMode);
    MessagePtr reply(raw);
    if (r < 0)
        fail(method, error, r);
}

} // namespace rostavel::servicectl::detail

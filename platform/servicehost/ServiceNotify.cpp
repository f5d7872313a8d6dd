/*
 * Builds the sd_notify messages that tell systemd how the service is doing, and keeps the latest
 * state and detail text so that a change of one can be sent along with the other. One mutex guards
 * both values and stays held while a STATUS= line is sent, so lines leave in the order of the
 * changes. States come in through reportState() and details through setStatusDetail();
 * reportEnding() records a final Stopped, after which a new detail is stored but not sent.
 */
#include "platform/servicehost/ServiceNotify.h"

#include <mutex>
#include <systemd/sd-daemon.h>

namespace rostavel::servicehost {
namespace {

std::mutex g_mutex;
CurrentState g_state = CurrentState::Stopped;
QString g_detail;

// A stop that waits for the file being imported shows how far it got.
bool showsDetail(CurrentState state) {
    return state == CurrentState::Running || state == CurrentState::Paused ||
           state == CurrentState::StopPending;
}

// The caller must hold g_mutex: g_detail is read here, and the mutex is not recursive.
QString statusTextLocked(CurrentState state) {
    QString text = servicestate::stateName(state);
    if (showsDetail(state) && !g_detail.isEmpty())
        text += QStringLiteral(": ") + g_detail;
    // One line: sd_notify's fields are separated by line breaks.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The 0 keeps NOTIFY_SOCKET in the environment for later reports. The result is positive when
// sent, 0 without a socket, negative on failure.
int send(const QByteArray& message) {
    return ::sd_notify(0, message.constData());
}

} // namespace

int reportState(CurrentState state, int waitHintMs) {
    std::lock_guard lock(g_mutex);
    g_state = state;
    QByteArray message;
    if (state == CurrentState::Running)
        message += "READY=1\n";
    if (state == CurrentState::StopPending)
        message += "STOPPING=1\n";
    message += "STATUS=" + statusTextLocked(state).toUtf8() + '\n';
    // 5000 ms goes out as 5000000; in plain int the product would overflow from 2147484 ms on.
    if (waitHintMs > 0)
        message += "EXTEND_TIMEOUT_USEC=" + QByteArray::number(qint64(waitHintMs) * 1000) + '\n';
    const int r = send(message);
    return r < 0 ? r : 0;
}

CurrentState reportedState() {
    std::lock_guard lock(g_mutex);
    return g_state;
}

void setStatusDetail(const QString& detail) {
    std::lock_guard lock(g_mutex);
    g_detail = detail;
    if (showsDetail(g_state))
        send("STATUS=" + statusTextLocked(g_state).toUtf8()); // a lost detail is no failure
}

void reportEnding(const QString& reason) {
    std::lock_guard lock(g_mutex);
    g_state = CurrentState::Stopped;
    QString text = servicestate::stateName(CurrentState::Stopped) + QStringLiteral(": ") + reason;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    send("STATUS=" + text.toUtf8()); // the process ends either way
}

int extendTimeout(int ms) {
    const int r = send("EXTEND_TIMEOUT_USEC=" + QByteArray::number(qint64(ms) * 1000));
    return r < 0 ? r : 0;
}

QString statusText(CurrentState state) {
    std::lock_guard lock(g_mutex);
    return statusTextLocked(state);
}

} // namespace rostavel::servicehost

/*
 * Translates states and control codes to their English names, and a status text back to its state.
 * Both directions for states use one table, so a name that was written can be read back.
 */
#include "platform/servicehost/ServiceState.h"

#include <array>
#include <utility>

namespace rostavel::servicehost {
namespace {
constexpr std::array<std::pair<CurrentState, const char*>, 7> kNames = {{
    {CurrentState::Stopped, "Stopped"},
    {CurrentState::StartPending, "Start pending"},
    {CurrentState::StopPending, "Stop pending"},
    {CurrentState::Running, "Running"},
    {CurrentState::ContinuePending, "Continue pending"},
    {CurrentState::PausePending, "Pause pending"},
    {CurrentState::Paused, "Paused"},
}};
} // namespace

// A value that is not in the table gives a null string.
QString stateName(CurrentState state) {
    for (const auto& [s, name] : kNames)
        if (s == state)
            return QString::fromLatin1(name);
    return QString();
}

bool stateFromStatusText(const QString& status, CurrentState* state) {
    for (const auto& [s, name] : kNames) {
        const QString n = QString::fromLatin1(name);
        // The name must be followed by the end or by ": ", so "Running: staff.csv" gives Running
        // while "Running late" matches nothing. On failure *state keeps its old value.
        if (status == n || status.startsWith(n + QStringLiteral(": "))) {
            *state = s;
            return true;
        }
    }
    return false;
}

QString controlName(std::uint32_t code) {
    switch (code) {
    case ControlStop:
        return QStringLiteral("stop");
    case ControlPause:
        return QStringLiteral("pause");
    case ControlContinue:
        return QStringLiteral("continue");
    case ControlInterrogate:
        return QStringLiteral("interrogate");
    case ControlShutdown:
        return QStringLiteral("shutdown");
    }
    return QString();
}

} // namespace rostavel::servicehost

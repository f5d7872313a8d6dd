/*
 * Maps service states to their display names and reads a paused state back out of status text.
 * Both directions use one table, so a changed name changes what is recognised as paused.
 */
#include "platform/servicestate/ServiceState.h"

#include <array>
#include <utility>

namespace rostavel::servicestate {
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

QString stateName(CurrentState state) {
    for (const auto& [s, name] : kNames)
        if (s == state)
            return QString::fromLatin1(name);
    // Reached only for a number missing from the table.
    return QString();
}

bool isPending(CurrentState state) {
    return state == CurrentState::StartPending || state == CurrentState::StopPending ||
           state == CurrentState::ContinuePending || state == CurrentState::PausePending;
}

// Paused must keep its table entry: an empty name is a prefix of every text, so each running unit
// would read as paused.
bool statusTextSaysPaused(const QString& statusText) {
    return statusText.startsWith(stateName(CurrentState::Paused));
}

} // namespace rostavel::servicestate

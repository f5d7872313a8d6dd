#include "platform/servicectl/UnitStateMapping.h"

namespace rostavel::servicectl {

std::optional<CurrentState> serviceStateOf(const UnitState& unit) {
    const QString& job = unit.jobType;
    if (job == u"start" || job == u"restart" || job == u"verify-active")
        return CurrentState::StartPending;
    if (job == u"stop")
        return CurrentState::StopPending;

    const QString& active = unit.activeState;
    if (restartScheduled(unit))
        return CurrentState::Stopped;
    if (active == u"activating")
        return CurrentState::StartPending;
    if (active == u"deactivating")
        return CurrentState::StopPending;
    if (active == u"active" || active == u"reloading")
        return servicestate::statusTextSaysPaused(unit.statusText) ? CurrentState::Paused
                                                                   : CurrentState::Running;
    if (active == u"inactive" || active == u"failed")
        return CurrentState::Stopped;
    return std::nullopt;
}

bool restartScheduled(const UnitState& unit) {
    // A start job waits for the restart (the manager runs it when the delay
    // is over): that is a start under way, not a stopped service.
    return unit.jobType.isEmpty() && unit.activeState == u"activating" &&
           unit.subState == u"auto-restart";
}

} // namespace rostavel::servicectl

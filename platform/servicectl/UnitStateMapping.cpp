#include "platform/servicectl/UnitStateMapping.h"

namespace rostavel::servicectl {

DWORD serviceStateOf(const UnitState& unit) {
    const QString& job = unit.jobType;
    if (job == u"start" || job == u"restart" || job == u"verify-active")
        return SERVICE_START_PENDING;
    if (job == u"stop")
        return SERVICE_STOP_PENDING;

    const QString& active = unit.activeState;
    if (active == u"activating")
        return SERVICE_START_PENDING;
    if (active == u"deactivating")
        return SERVICE_STOP_PENDING;
    if (active == u"active" || active == u"reloading")
        return unit.statusText.startsWith(u"Paused") ? SERVICE_PAUSED : SERVICE_RUNNING;
    if (active == u"inactive" || active == u"failed")
        return SERVICE_STOPPED;
    return 0;
}

bool isPendingState(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

} // namespace rostavel::servicectl

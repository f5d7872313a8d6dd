#include "platform/servicectl/WaitLoop.h"

#include "platform/servicectl/UnitStateMapping.h"

#include <thread>

namespace rostavel::servicectl::detail {

namespace {

void sleepFor(const WaitOptions& options, DWORD milliseconds) {
    if (options.sleep)
        options.sleep(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

void waitForTarget(SERVICE_STATUS& status, DWORD target,
                   const std::function<bool(SERVICE_STATUS*)>& query, const WaitOptions& options,
                   WaitClock::time_point deadline) {
    while (status.dwCurrentState != target) {
        if (!isPendingState(status.dwCurrentState) || WaitClock::now() >= deadline)
            return;
        const DWORD lastCheckPoint = status.dwCheckPoint;
        sleepFor(options, status.dwWaitHint);
        if (!query(&status))
            return;
        if (status.dwCheckPoint < lastCheckPoint)
            return;
    }
}

} // namespace rostavel::servicectl::detail

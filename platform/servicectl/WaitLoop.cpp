/*
 * Polls a service's status through the caller's query until the target is reached or waiting
 * further is pointless.
 */
#include "platform/servicectl/WaitLoop.h"

#include <thread>

namespace rostavel::servicectl::detail {

namespace {

void sleepFor(const WaitOptions& options, std::uint32_t milliseconds) {
    if (options.sleep)
        options.sleep(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

void waitForTarget(ServiceStatus& status, CurrentState target,
                   const std::function<ServiceStatus()>& query, const WaitOptions& options,
                   WaitClock::time_point deadline) {
    while (status.state != target) {
        // Tested only before a sleep, so a wait may overrun the deadline by one sleep and one
        // query.
        if (!servicestate::isPending(status.state) || WaitClock::now() >= deadline)
            return;
        const std::uint32_t lastCheckPoint = status.checkPoint;
        sleepFor(options, status.waitHintMs);
        try {
            status = query();
        } catch (const ServiceControlError&) {
            return; // the wait ends on the last state read, as its contract says
        }
        // An equal checkpoint goes on: 3 then 3 continues, 3 then 2 ends with the new status kept.
        if (status.checkPoint < lastCheckPoint)
            return;
    }
}

} // namespace rostavel::servicectl::detail

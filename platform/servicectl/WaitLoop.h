#pragma once

#include "platform/servicectl/ServiceControlClient.h"
#include "platform/servicectl/WaitOptions.h"

#include <chrono>
#include <functional>

// The polling part of a start or stop wait, apart from the client that
// sends the request, so that every way it can end is seen on its own.
namespace rostavel::servicectl::detail {

using WaitClock = std::chrono::steady_clock;

// While status is not in target: stop when the state is not pending or
// deadline has passed; remember the checkpoint; sleep the wait hint as
// reported (options.sleep, or a real sleep; 0 is no pause); query into
// status (a query that throws ServiceControlError ends the wait); stop
// when the new checkpoint is below the remembered one, compared as
// unsigned numbers. status keeps the last state read.
void waitForTarget(ServiceStatus& status, CurrentState target,
                   const std::function<ServiceStatus()>& query, const WaitOptions& options,
                   WaitClock::time_point deadline);

} // namespace rostavel::servicectl::detail

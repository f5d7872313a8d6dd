#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace rostavel::servicectl {

// How a start or stop waits (see WaitForServiceState.h): kWaitLimit is
// systemd's default start and stop timeout plus the final kill's.
inline constexpr std::chrono::milliseconds kWaitLimit{100'000};

struct WaitOptions {
    // Pauses the calling thread for the given milliseconds; by default a
    // real sleep. Tests replace it to see how the wait paused.
    std::function<void(std::uint32_t milliseconds)> sleep;
    std::chrono::milliseconds waitLimit = kWaitLimit;
};

} // namespace rostavel::servicectl

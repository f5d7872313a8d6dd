#pragma once

#include <QString>
#include <cstdint>

// The control codes a service receives, with the numbers that operators of
// such services know. The states it reports are those of
// platform/servicestate, which the service-control client shares.
namespace rostavel::servicehost {

// Control codes, as the control handler receives them.
enum ControlCode : std::uint32_t {
    ControlStop = 1,
    ControlPause = 2,
    ControlContinue = 3,
    ControlInterrogate = 4,
    ControlShutdown = 5,
};

// The request name used in failure messages: "stop", "pause", "continue",
// "interrogate", "shutdown"; empty for any other code.
QString controlName(std::uint32_t code);

} // namespace rostavel::servicehost

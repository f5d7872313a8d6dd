#pragma once

#include <QString>
#include <cstdint>

// The states a service reports and the control codes it receives, with the
// numbers and names that operators of such services know. The service host
// publishes the state as the first word(s) of systemd's STATUS= text
// ("Running", "Paused: last file staff.csv ..."); the control client reads
// it back with stateFromStatusText().
namespace rostavel::servicehost {

enum class CurrentState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// Control codes, as the control handler receives them.
enum ControlCode : std::uint32_t {
    ControlStop = 1,
    ControlPause = 2,
    ControlContinue = 3,
    ControlInterrogate = 4,
    ControlShutdown = 5,
};

// "Stopped", "Start pending", "Stop pending", "Running", "Continue pending",
// "Pause pending", "Paused".
QString stateName(CurrentState state);

// The state whose name begins a STATUS= text (followed by the end of the
// text or by ": "); false when the text starts with none of them.
bool stateFromStatusText(const QString& status, CurrentState* state);

// The request name used in failure messages: "stop", "pause", "continue",
// "interrogate", "shutdown"; empty for any other code.
QString controlName(std::uint32_t code);

} // namespace rostavel::servicehost

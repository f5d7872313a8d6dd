#pragma once

#include <QString>
#include <cstdint>

// The states of a service, with the numbers and names that operators of
// such services know, as the two sides of systemd share them:
//   - the service host reports its state as the first words of systemd's
//     STATUS= text ("Running", "Paused: last file staff.csv ...",
//     "Stopped: <reason>");
//   - the service-control client reads a unit's state from the manager,
//     which has no paused state of its own: a running unit whose status
//     text begins with the name of Paused reads as paused.
// This is the whole contract between them; neither side needs the other.
namespace rostavel::servicestate {

enum class CurrentState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// "Stopped", "Start pending", "Stop pending", "Running", "Continue pending",
// "Pause pending", "Paused"; empty for a number that is no state.
QString stateName(CurrentState state);

// True for the states that a service passes through on its way to another.
bool isPending(CurrentState state);

// True when a running unit's status text says the service is paused: it
// begins with stateName(CurrentState::Paused), case-sensitive, whatever
// follows (the host adds ": <detail>"). "Pause pending" does not.
bool statusTextSaysPaused(const QString& statusText);

} // namespace rostavel::servicestate

#pragma once

#include <cstdint>

// The record and the constants that the window's start and stop waits read,
// with the values and meaning that the service-control client on Windows
// gives them, so that the waiting code reads the same on both.
namespace rostavel::servicectl {

using DWORD = std::uint32_t;

// Access rights.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x1;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x4;
inline constexpr DWORD SERVICE_START = 0x10;
inline constexpr DWORD SERVICE_STOP = 0x20;

// Controls.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;

// Current states. 0 is no state: a wait's record starts there.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// Why the last call of this thread failed (GetLastError()).
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722; // the service manager cannot be reached

// The status of a service as the waits read it.
//   dwCurrentState: one of the states above.
//   dwCheckPoint:   rises by one on each query while the service is in a
//                   pending state; 0 in any other state.
//   dwWaitHint:     milliseconds until the next status is worth asking for
//                   while pending (kPendingWaitHintMs); 0 otherwise.
struct SERVICE_STATUS {
    DWORD dwCurrentState = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

// The wait hint reported for every pending state. systemd reports no
// estimate of its own, so the client picks one: short, so that a wait ends
// within a quarter second of the service reaching its state, and long
// enough that polling the manager costs nothing worth measuring.
inline constexpr DWORD kPendingWaitHintMs = 250;

} // namespace rostavel::servicectl

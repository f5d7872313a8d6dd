#pragma once

#include "platform/servicehost/ControlCode.h"
#include "platform/servicestate/ServiceState.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The service framework: the dispatcher thread that receives the service
// manager's controls, the service thread that runs the module's execute
// handler and the control requests, and the state reports in between.
//
// Controls arrive as signals (blocked in every thread by
// blockControlSignals(), taken by the dispatcher through a signalfd):
//   SIGTERM  stop (systemd sends it for a stop and at shutdown)
//   SIGUSR1  pause
//   SIGUSR2  continue
//   SIGHUP   interrogate
//   SIGINT   stop, in a foreground run only (Ctrl-C)
// The control handler that the module returns is called with the code on
// the dispatcher thread; it only queues it (Controller()).
//
// The service is start-pending until it says it has started: at once when
// its thread runs, or, with ReadyWhenStarted, when the module calls
// ReportStarted() (READY=1 only then, so that the manager's start waits for
// the module's own start-up and a start-up that ends the process fails the
// start). While start-pending, pause and continue are not accepted (they
// are dropped): a "Paused" report would stand in for the start the manager
// waits for. Stop, shutdown, interrogate and other codes are taken as ever.
//
// Run() starts the dispatcher and returns at once; the program's event loop
// runs on the main thread meanwhile. When the service has stopped, or the
// process was not started by the service manager (no NOTIFY_SOCKET in a
// managed run), the dispatcher asks the application to quit. While the
// main thread finishes its last work the dispatcher keeps extending the
// service manager's stop time-out; Wait() ends that and joins it.
namespace rostavel::servicehost {

// The states a service reports are the shared ones (platform/servicestate).
using servicestate::CurrentState;

using TServiceController = void (*)(std::uint32_t CtrlCode);

enum class RunMode {
    Managed,    // started by the service manager
    Foreground, // the CONSOLE switch: same body, no service manager, Ctrl-C stops
};

// Blocks the control signals in the calling thread and every thread it
// creates afterwards. Call first thing in main, before any thread exists.
void blockControlSignals(RunMode mode);

class TService {
public:
    TService(QString name, QString displayName);
    ~TService();
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    const QString Name;
    const QString DisplayName;
    int WaitHint = 5000; // ms, sent with every state report
    // False: running is reported as soon as the service thread runs. True:
    // the service stays start-pending until ReportStarted().
    bool ReadyWhenStarted = false;

    // The module's handlers. OnExecute is the body of the service thread;
    // the control handlers are optional (a throw is a failed request).
    std::function<void(TService* Sender)> OnExecute;
    std::function<TServiceController()> GetServiceController;
    std::function<void()> OnStop, OnPause, OnContinue, OnShutdown, OnInterrogate;
    std::function<void(std::uint32_t)> OnCustomControl;

    // Starts the dispatcher thread. Returns at once.
    void Run(RunMode mode);

    // Stops extending the stop time-out and joins the dispatcher. Call after
    // the event loop has returned.
    void Wait();

    // --- the control dispatch (any thread, usually the dispatcher)
    // Queues a control code for the service thread and wakes it.
    void Controller(std::uint32_t CtrlCode);

    // --- the service thread (from OnExecute)
    bool Terminated() const { return m_terminated.load(); }
    // Handles queued control requests in arrival order. Waiting: until the
    // thread is told to terminate; not waiting: until the queue is empty.
    void ProcessRequests(bool WaitForMessage);

    CurrentState Status() const { return m_status.load(); }
    void ReportStatus(); // the current state again; a refusal goes to the event log

    // --- the module (any thread)
    // The module's start-up is done: reports running, with READY=1, when the
    // service is still start-pending; does nothing once a stop has begun (or
    // when it runs already). For ReadyWhenStarted.
    void ReportStarted();

    // Runs the service thread's body on the calling thread, as the service
    // thread does: report running (unless ReadyWhenStarted), OnExecute,
    // drain the queue. For tests.
    void ServiceThreadBody();

    // True when the dispatcher could not reach the service manager.
    bool NotStartedByServiceManager() const { return m_noManager.load(); }

private:
    void dispatcherBody(RunMode mode);
    void setStatus(CurrentState state);
    void reportLocked(); // with m_reportMutex held
    // Pause and continue wait until the service has started.
    bool accepted(std::uint32_t code) const;
    void handleRequest(std::uint32_t code, bool waiting);
    void logFailure(const QString& text) const;

    std::atomic<CurrentState> m_status{CurrentState::Stopped};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_noManager{false};
    // One state change and its report at a time: the module's "started"
    // (main thread) must never follow the service thread's "Stop pending".
    std::mutex m_reportMutex;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::uint32_t> m_queue;
    std::thread m_dispatcher;
    int m_serviceEndedFd = -1; // eventfd: the service thread has ended
    int m_doneFd = -1;         // eventfd: the main thread has finished
};

} // namespace rostavel::servicehost

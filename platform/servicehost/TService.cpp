/*
 * Runs a service on two threads of its own beside the main thread. The dispatcher reads signals
 * from a signalfd and hands their codes to the module's controller; Controller() queues a code,
 * and the service thread takes it out in ProcessRequests() and calls the matching handler. Two
 * eventfds mark the end: one says the service thread is done, the other that the main thread is.
 * The control signals must be blocked before a thread starts, and Wait() comes after the event
 * loop. m_mutex guards the queue, m_reportMutex a state change together with its report.
 */
#include "platform/servicehost/TService.h"

#include "platform/error/Exception.h"
#include "platform/eventlog/EventLog.h"
#include "platform/servicehost/ServiceNotify.h"
#include "platform/servicehost/SystemError.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace rostavel::servicehost {
namespace {

// blockControlSignals() and the dispatcher must use the same mode: a signalfd delivers only
// blocked signals, and an unblocked SIGINT would end the process by default.
sigset_t controlSignals(RunMode mode) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGUSR1, SIGUSR2, SIGHUP})
        sigaddset(&set, s);
    if (mode == RunMode::Foreground)
        sigaddset(&set, SIGINT);
    return set;
}

// 0 stands for "no control". It also covers a failed read in takeSignal(), which yields signal 0,
// and the dispatcher then calls nothing.
std::uint32_t controlOf(int signo) {
    switch (signo) {
    case SIGTERM:
    case SIGINT:
        return ControlStop;
    case SIGUSR1:
        return ControlPause;
    case SIGUSR2:
        return ControlContinue;
    case SIGHUP:
        return ControlInterrogate;
    }
    return 0;
}

void askApplicationToQuit() {
    if (QCoreApplication* app = QCoreApplication::instance())
        // By the slot's name, so the queued call owns no functor object.
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
}

void signalFd(int fd) {
    if (fd >= 0)
        ::eventfd_write(fd, 1);
}

} // namespace

void blockControlSignals(RunMode mode) {
    const sigset_t set = controlSignals(mode);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TService::TService(QString name, QString displayName)
    : Name(std::move(name)), DisplayName(std::move(displayName)),
      m_serviceEndedFd(::eventfd(0, EFD_CLOEXEC)), m_doneFd(::eventfd(0, EFD_CLOEXEC)) {}

// A std::thread destroyed while joinable ends the process, so a Wait() that was left out is made
// up for here, before the descriptors the dispatcher polls are closed.
TService::~TService() {
    if (m_dispatcher.joinable())
        Wait();
    ::close(m_serviceEndedFd);
    ::close(m_doneFd);
}

void TService::Run(RunMode mode) {
    m_dispatcher = std::thread([this, mode] {
        ::pthread_setname_np(::pthread_self(), "dispatcher");
        dispatcherBody(mode);
    });
}

// The eventfd is never read, so the signal lasts even if the dispatcher is not polling it yet. The
// join returns only once the service thread has ended, since the dispatcher joins that one first.
void TService::Wait() {
    signalFd(m_doneFd);
    if (m_dispatcher.joinable())
        m_dispatcher.join();
}

void TService::Controller(std::uint32_t CtrlCode) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(CtrlCode);
    }
    m_wake.notify_all(); // also wakes a service thread suspended by a pause
}

void TService::logFailure(const QString& text) const {
    eventlog::error(Name, text);
}

void TService::reportLocked() {
    const int r = reportState(m_status.load(), WaitHint);
    if (r < 0)
        logFailure(QString::fromLocal8Bit(::strerror(-r)));
}

void TService::ReportStatus() {
    std::lock_guard lock(m_reportMutex);
    reportLocked();
}

// Store and report happen under one lock, so the manager receives states in the order they were
// set.
void TService::setStatus(CurrentState state) {
    std::lock_guard lock(m_reportMutex);
    m_status.store(state);
    reportLocked();
}

void TService::ReportStarted() {
    std::lock_guard lock(m_reportMutex);
    // Check and store share the lock with setStatus(). If a stop comes during start-up,
    // StopPending is stored first and this call returns without sending READY=1.
    if (m_status.load() != CurrentState::StartPending)
        return; // stopping already: the manager is told nothing more about the start
    m_status.store(CurrentState::Running);
    reportLocked();
}

bool TService::accepted(std::uint32_t code) const {
    return m_status.load() != CurrentState::StartPending ||
           (code != ControlPause && code != ControlContinue);
}

void TService::ServiceThreadBody() {
    // No start handler: unless the module reports its own start, the service
    // is running as soon as its thread is.
    if (!ReadyWhenStarted)
        setStatus(CurrentState::Running);
    try {
        if (OnExecute)
            OnExecute(this);
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("Service failed on %1: %2")
                       .arg(QStringLiteral("execute"), messageOf(e)));
    }
    ProcessRequests(false); // what is still queued, without waiting for more
}

void TService::ProcessRequests(bool WaitForMessage) {
    for (;;) {
        std::unique_lock lock(m_mutex);
        if (WaitForMessage) {
            if (m_terminated.load())
                return;
            // m_terminated need not be part of this condition: a stop arrives through the queue,
            // and the flag is set by handleRequest() on this thread, so the check at the top of
            // the next round sees it.
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
        } else if (m_queue.empty()) {
            return;
        }
        const std::uint32_t code = m_queue.front();
        m_queue.pop_front();
        // Released before the handler runs, so that a handler may call Controller() and the pause
        // below can lock m_mutex again.
        lock.unlock();
        handleRequest(code, WaitForMessage);
    }
}

void TService::handleRequest(std::uint32_t code, bool waiting) {
    if (!accepted(code))
        return; // not accepted while start-pending: as if never sent
    const CurrentState previous = m_status.load();
    try {
        switch (code) {
        case ControlStop:
        case ControlShutdown:
            setStatus(CurrentState::StopPending);
            if (code == ControlStop && OnStop)
                OnStop();
            if (code == ControlShutdown && OnShutdown)
                OnShutdown();
            // Set after the handler, so Terminated() stays false until OnStop or OnShutdown has
            // returned.
            m_terminated.store(true);
            break;
        case ControlPause:
            setStatus(CurrentState::PausePending);
            if (OnPause)
                OnPause();
            setStatus(CurrentState::Paused);
            // The request that ends the suspension stays in the queue for ProcessRequests() to
            // take next. While draining there is no suspension, as it could keep the service
            // thread from ending.
            if (waiting) {
                // Suspended until the next control request; only this thread
                // stops, the main thread's timers and imports go on.
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
            }
            break;
        case ControlContinue:
            setStatus(CurrentState::ContinuePending);
            if (OnContinue)
                OnContinue();
            setStatus(CurrentState::Running);
            break;
        case ControlInterrogate:
            if (OnInterrogate)
                OnInterrogate();
            ReportStatus();
            break;
        default:
            if (OnCustomControl)
                OnCustomControl(code);
            break;
        }
    } catch (const std::exception& e) {
        // A throwing OnStop skips the store to m_terminated, so the service goes on and its
        // earlier state is reported again: Running, Stop pending, Running.
        if (code != ControlShutdown)
            setStatus(previous);
        const QString name = controlName(code);
        logFailure(name.isEmpty()
                       ? QStringLiteral("Service failed in custom message(%1): %2")
                             .arg(code)
                             .arg(messageOf(e))
                       : QStringLiteral("Service failed on %1: %2").arg(name, messageOf(e)));
    }
}

void TService::dispatcherBody(RunMode mode) {
    if (mode == RunMode::Managed && qEnvironmentVariableIsEmpty("NOTIFY_SOCKET")) {
        // Started by hand: there is no service manager to hand the service to.
        m_noManager.store(true);
        eventlog::error(eventlog::executableSource(),
                        systemErrorText(ErrorFailedServiceControllerConnect));
        askApplicationToQuit();
        return;
    }
    const TServiceController controller = GetServiceController ? GetServiceController() : nullptr;
    if (!controller) {
        logFailure(QString::fromLocal8Bit(::strerror(EINVAL)));
        askApplicationToQuit();
        return;
    }
    const sigset_t set = controlSignals(mode);
    const int sigFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (sigFd < 0) {
        logFailure(QString::fromLocal8Bit(::strerror(errno)));
        askApplicationToQuit();
        return;
    }
    // Must come before the thread starts; otherwise it could overwrite the Running that the
    // service thread reports at once.
    setStatus(CurrentState::StartPending);
    std::thread serviceThread([this] {
        ::pthread_setname_np(::pthread_self(), "service");
        ServiceThreadBody();
        // Sent after the body has returned, and never read, so the dispatcher's poll sees it
        // whenever it looks.
        signalFd(m_serviceEndedFd);
    });

    auto takeSignal = [sigFd]() -> int {
        signalfd_siginfo info{};
        return ::read(sigFd, &info, sizeof info) == sizeof info ? int(info.ssi_signo) : 0;
    };
    for (;;) {
        pollfd fds[2] = {{sigFd, POLLIN, 0}, {m_serviceEndedFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue; // EINTR
        // Looked at before the signal, so a control that arrives together with the end is left for
        // the second loop to drop.
        if (fds[1].revents & POLLIN)
            break;
        if (fds[0].revents & POLLIN)
            if (const std::uint32_t code = controlOf(takeSignal()))
                controller(code);
    }
    serviceThread.join();
    askApplicationToQuit();

    // The main thread may still be in a tick (a file being imported): keep
    // the service manager from killing us until it has finished, and the
    // state "Stop pending" until then. Further controls are taken and
    // dropped: the stop is under way.
    for (;;) {
        pollfd fds[2] = {{m_doneFd, POLLIN, 0}, {sigFd, POLLIN, 0}};
        // Waits half the hint so that each extension arrives before the last one runs out: with
        // 5000 ms, every 2500 ms without a signal asks for 5000 more.
        const int n = ::poll(fds, 2, WaitHint / 2);
        if (n > 0 && (fds[0].revents & POLLIN))
            break;
        if (n > 0 && (fds[1].revents & POLLIN))
            takeSignal();
        else if (n == 0)
            extendTimeout(WaitHint);
    }
    // Reached only after Wait() has signalled m_doneFd, so Stopped is not reported while the main
    // thread still works.
    setStatus(CurrentState::Stopped);
    ::close(sigFd);
}

} // namespace rostavel::servicehost

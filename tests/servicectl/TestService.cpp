// A small daemon for the service-control tests, run by the systemd user
// manager as a Type=notify unit. It reports ready (and an optional status
// text) after a delay, or never, or fails before it is ready; on SIGTERM it
// reports stopping and ends after a delay, so that tests see the pending
// states of a real unit.
//
//   --ready-after-ms N   report READY=1 after N ms (default 0)
//   --never-ready        never report READY=1
//   --fail-after-ms N    exit 1 after N ms without reporting ready
//   --status TEXT        send STATUS=TEXT with READY=1
//   --stop-delay-ms N    wait N ms between SIGTERM and the exit
//   --ready-on-usr1      report READY=1 only when SIGUSR1 comes
//   --fail-on-usr1       exit 1 without reporting ready when SIGUSR1 comes
//   --stop-on-usr1       after SIGTERM, end only when SIGUSR1 comes
// The last three let a test hold the unit in a pending state for as long as
// its checks take, however slow the machine; the unit's status text says
// when it listens ("Waiting for SIGUSR1", "Stopping, waiting for SIGUSR1").
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <systemd/sd-daemon.h>
#include <thread>

namespace {

void sleepMs(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

int main(int argc, char** argv) {
    long readyAfter = 0, failAfter = -1, stopDelay = 0;
    bool neverReady = false, readyOnUsr1 = false, failOnUsr1 = false, stopOnUsr1 = false;
    std::string status;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "0";
        if (a == "--ready-after-ms")
            readyAfter = std::atol(next), ++i;
        else if (a == "--fail-after-ms")
            failAfter = std::atol(next), ++i;
        else if (a == "--stop-delay-ms")
            stopDelay = std::atol(next), ++i;
        else if (a == "--status")
            status = next, ++i;
        else if (a == "--never-ready")
            neverReady = true;
        else if (a == "--ready-on-usr1")
            readyOnUsr1 = true;
        else if (a == "--fail-on-usr1")
            failOnUsr1 = true;
        else if (a == "--stop-on-usr1")
            stopOnUsr1 = true;
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;

    if (failAfter >= 0) {
        sleepMs(failAfter);
        return 1;
    }
    sleepMs(readyAfter);
    if (readyOnUsr1 || failOnUsr1) {
        // Said once SIGUSR1 is blocked: a signal sent earlier would end the
        // process instead.
        sd_notify(0, "STATUS=Waiting for SIGUSR1");
        sigwait(&set, &sig);
        if (sig == SIGTERM)
            return 0;
        if (failOnUsr1)
            return 1;
    }
    if (!neverReady) {
        std::string message = "READY=1";
        if (!status.empty())
            message += "\nSTATUS=" + status;
        sd_notify(0, message.c_str());
    }
    do
        sigwait(&set, &sig);
    while (sig != SIGTERM);
    sd_notify(0, "STOPPING=1");
    sleepMs(stopDelay);
    if (stopOnUsr1) {
        // Said once SIGTERM was taken: a SIGUSR1 sent before would have been
        // taken by the wait above instead.
        sd_notify(0, "STATUS=Stopping, waiting for SIGUSR1");
        do
            sigwait(&set, &sig);
        while (sig != SIGUSR1);
    }
    return 0;
}

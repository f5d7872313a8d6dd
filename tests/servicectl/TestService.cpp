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
    bool neverReady = false;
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
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);

    if (failAfter >= 0) {
        sleepMs(failAfter);
        return 1;
    }
    sleepMs(readyAfter);
    if (!neverReady) {
        std::string message = "READY=1";
        if (!status.empty())
            message += "\nSTATUS=" + status;
        sd_notify(0, message.c_str());
    }
    int sig = 0;
    sigwait(&set, &sig);
    sd_notify(0, "STOPPING=1");
    sleepMs(stopDelay);
    return 0;
}

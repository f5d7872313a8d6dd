// The crash reporter's fatal-signal and terminate handlers, installed before
// main runs. Everything a signal handler calls here is async-signal-safe
// (open, write, close, clock_gettime, sigaction, raise, and the lstat and
// readlink of ReportFile), except backtrace(), whose unwinder is loaded
// before any signal can arrive so that it does not allocate in the handler.
#include "platform/excmagic/ExcMagic.h"
#include "platform/excmagic/ReportFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rostavel::excmagic {
namespace {

char g_crashLog[4096];
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = size_t{64} * 1024;
alignas(16) char g_altStack[kAltStackSize];

// A small fixed buffer that signal handlers can fill without allocating.
struct Line {
    char text[512] = {};
    size_t used = 0;
    void put(const char* s) {
        while (*s && used < sizeof text)
            text[used++] = *s++;
    }
    void number(unsigned long long v, unsigned base = 10, int width = 0) {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v && n < 32);
        while (n < width && n < 32)
            digits[n++] = '0';
        while (n > 0 && used < sizeof text)
            text[used++] = digits[--n];
    }
};

void writeAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}

// UTC civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void putUtcTime(Line& line) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long long days = ts.tv_sec / 86400;
    const long long secs = ts.tv_sec % 86400;
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    line.number((unsigned long long)(y + (m <= 2)), 10, 4);
    line.put("-");
    line.number(m, 10, 2);
    line.put("-");
    line.number(d, 10, 2);
    line.put("T");
    line.number((unsigned long long)secs / 3600, 10, 2);
    line.put(":");
    line.number((unsigned long long)(secs / 60) % 60, 10, 2);
    line.put(":");
    line.number((unsigned long long)secs % 60, 10, 2);
    line.put("Z");
}

const char* signalName(int signo) {
    switch (signo) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    }
    return "signal";
}

void onFatalSignal(int signo, siginfo_t* info, void*) {
    const int savedErrno = errno;
    Line head;
    head.put("=== ");
    putUtcTime(head);
    head.put(" | thread ");
    head.number((unsigned long long)::syscall(SYS_gettid));
    head.put("\nClass: fatal signal ");
    head.number((unsigned long long)signo);
    head.put(" (");
    head.put(signalName(signo));
    head.put(")\nMessage: ");
    head.put(signalName(signo));
    head.put(" at address 0x");
    head.number((unsigned long long)(uintptr_t)(info ? info->si_addr : nullptr), 16, 8);
    head.put("\nCall stack:\n");

    void* frames[100];
    const int n = ::backtrace(frames, 100);
    const int fd = openReportFile(g_crashLog, 0640); // never through a link it should not follow
    if (fd >= 0) {
        writeAll(fd, head.text, head.used);
        ::backtrace_symbols_fd(frames, n, fd);
        writeAll(fd, "\n", 1);
        ::close(fd);
    }
    Line note;
    note.put("<2>fatal signal ");
    note.put(signalName(signo));
    note.put(fd >= 0 ? ": crash report in " : ": no crash report written to ");
    note.put(g_crashLog);
    note.put("\n");
    writeAll(STDERR_FILENO, note.text, note.used);

    // Die of the same signal, as without the reporter.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(signo, &dfl, nullptr);
    errno = savedErrno;
    ::raise(signo);
}

void onTerminate() {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            TExcMagic* reporter = ExcMagic();
            reporter->LogUnhandledException(e);
            reporter->ShowDialog(e);
        } catch (...) {
            // Not one of ours or the library's: the crash report below says where.
        }
    }
    std::abort(); // the SIGABRT handler writes the crash report
}

} // namespace

void installCrashHandlers() {
    char exe[4000];
    const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    size_t dirLen = 0;
    if (len > 0) {
        exe[len] = '\0';
        if (const char* slash = std::strrchr(exe, '/'))
            dirLen = size_t(slash - exe) + 1;
    }
    std::memcpy(g_crashLog, exe, dirLen);
    std::memcpy(g_crashLog + dirLen, "ExcMagic.Log", sizeof "ExcMagic.Log");

    void* warmUp[2];
    ::backtrace(warmUp, 2); // loads the unwinder now, not inside a handler

    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = kAltStackSize;
    ::sigaltstack(&alt, nullptr); // a stack overflow still gets its report (main thread)

    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    ::sigemptyset(&sa.sa_mask);
    for (int s : kFatalSignals)
        ::sigaction(s, &sa, nullptr);
    std::set_terminate(onTerminate);
}

const char* crashLogPath() {
    return g_crashLog;
}

} // namespace rostavel::excmagic

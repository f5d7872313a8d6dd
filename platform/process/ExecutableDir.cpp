/*
 * Finds the running program's folder through /proc/self/exe, unless an override, shared under a
 * mutex, takes its place.
 */
#include "platform/process/ExecutableDir.h"

#include <QFileInfo>
#include <mutex>
#include <unistd.h>

namespace rostavel::process {
namespace {
std::mutex g_mutex;
QString g_override;
} // namespace

QString executablePath() {
    char buf[4096];
    // readlink adds no NUL, so the length comes from `n`.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? QString::fromLocal8Bit(buf, n) : QString();
}

QString executableDir() {
    {
        // Held only while the override is read, not during the /proc lookup.
        std::lock_guard lock(g_mutex);
        if (!g_override.isEmpty())
            return g_override.endsWith(QLatin1Char('/')) ? g_override
                                                         : g_override + QLatin1Char('/');
    }
    return QFileInfo(executablePath()).absolutePath() + QLatin1Char('/');
}

void overrideExecutableDir(const QString& dir) {
    std::lock_guard lock(g_mutex);
    g_override = dir;
}

} // namespace rostavel::process

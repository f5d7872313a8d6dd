/*
 * Asks the kernel, through two files under /proc/self, for this process's peak memory and to
 * restart that peak.
 */
#include "tests/support/ProcessMemory.h"

#include "tests/support/TestFiles.h"

#include <QFile>

namespace rostavel::test {

qint64 peakKib() {
    // "VmHWM:   5120 kB" loses label and unit, giving 5120.
    for (const QByteArray& line : readFile(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

} // namespace rostavel::test

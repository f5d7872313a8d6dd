#include "bench/BenchFile.h"

#include "service/TRostavel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace rostavel::bench {

QByteArray importLine(int i, int departments) {
    QByteArray line;
    line += 'E' + QByteArray::number(i).rightJustified(6, '0') + ',';
    line += 'B' + QByteArray::number(i) + ',';
    line += 'D' + QByteArray::number(i % departments).rightJustified(3, '0') + ',';
    line += (i % 2 ? QByteArray("N") : QByteArray::number(i % 10000)) + ',';
    line += "First" + QByteArray::number(i % 97) + ",Last" + QByteArray::number(i % 89) + ',';
    line += "custom one,custom two,";
    line += (i % 5 ? "1" : "0");
    return line;
}

QByteArray importFile(int lines, int departments) {
    QByteArray file;
    for (int i = 0; i < lines; ++i)
        file += importLine(i, departments) + "\r\n";
    return file;
}

qint64 peakMemory() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

void resetPeakMemory() {
    // Memory freed by earlier runs goes back to the system first, or a run
    // would reuse it unseen and its growth would read as none.
    malloc_trim(0);
    // Writing 5 to clear_refs resets VmHWM to the current resident size.
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        (void)!::write(fd, "5", 1);
        ::close(fd);
    }
}

double listingMs(const QString& folder, int n) {
    QDir().mkpath(folder);
    for (int i = 0; i < n; ++i) {
        QFile f(folder + QStringLiteral("/%1.old").arg(i, 12, 10, QLatin1Char('0')));
        if (!f.exists() && f.open(QIODevice::WriteOnly))
            f.write("x");
    }
    std::vector<double> runs;
    QByteArrayList names;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        ListFileDir(QFile::encodeName(folder), names);
        runs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace rostavel::bench

#pragma once

#include <QByteArray>
#include <QString>

namespace rostavel::bench {

// The generated import file: line i is employee "E<i>" (six digits) in
// department "D<i mod departments>" (three digits), with a PIN, names and
// custom values; odd i carry PIN "N". Employees with an even i are the
// existing ones (seeded before the run), so half the lines insert and half
// update.
QByteArray importLine(int i, int departments);
QByteArray importFile(int lines, int departments);

// Peak resident memory of this process since the last resetPeakMemory(),
// in bytes (VmHWM).
qint64 peakMemory();
void resetPeakMemory();

// Makes a folder holding n done files and times the import's listing of it
// (median of five runs), in milliseconds.
double listingMs(const QString& folder, int n);

} // namespace rostavel::bench

#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace rostavel::bench {

// A file to import and the rows the tables hold before each run.
struct Dataset {
    const char* name;
    QByteArray file;
    QByteArrayList storedEmployees;   // seeded with Badge "old", PIN "0000", ...
    QByteArrayList storedDepartments; // seeded in Dept
    // The type of Emp.Active in the PostgreSQL table (SQLite keeps its
    // reference schema's smallint).
    QByteArray pgActiveType = "smallint";
};

// The plain file: line i is employee "E<i>" (six digits) in department
// "D<i mod departments>" (three digits), with a PIN, names and custom values,
// all ASCII; odd i carry PIN "N". Employees with an even i are stored, so
// half the lines insert and half update; no department is stored.
QByteArray importLine(int i, int departments);
QByteArray importFile(int lines, int departments);
Dataset plainDataset(int lines, int departments);

// The file an HR system really sends, the same on every run (a fixed seed):
// UTF-8 names ("Zoë Müller", "Øvergaard"), 0.5% of the lines repeating an
// employee met earlier, 15% PIN "N", 3% without a department, the
// departments drawn from `departments` codes of which 60% are stored, half
// the employees stored, and Active a boolean on PostgreSQL.
Dataset realisticDataset(int lines, int departments);

// Peak resident memory of this process since the last resetPeakMemory(),
// in bytes (VmHWM).
qint64 peakMemory();
void resetPeakMemory();

// Makes a folder holding n done files and times the import's listing of it
// (median of five runs), in milliseconds.
double listingMs(const QString& folder, int n);

} // namespace rostavel::bench

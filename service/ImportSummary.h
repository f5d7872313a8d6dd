#pragma once

#include "service/EmployeeImport.h"

#include <QByteArray>
#include <QString>

namespace rostavel {

// The counts of one imported file, for the information entry written after
// it.
struct ImportSummary {
    QByteArray fileName; // its own name
    QByteArray doneName; // the name it was renamed to
    qsizetype linesRead = 0;
    qsizetype inserted = 0;
    qsizetype updated = 0;
    qsizetype failed = 0; // refused inserts and write-backs, abandoned lines
    qsizetype departmentsCreated = 0;
    qint64 elapsedMs = 0;

    void count(const LineOutcome& outcome);

    // "Imported staff.csv as 030511090702.old: 4 lines read, 2 employees
    // inserted, 1 updated, 1 lines failed, 1 departments created, 0.021 s"
    QString text() const;
};

} // namespace rostavel

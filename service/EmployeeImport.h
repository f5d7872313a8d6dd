#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace rostavel {

class TRostavel;

// What one employee record line did; the import cycle counts these for its
// per-file summary.
enum class LineResult {
    Inserted,      // a new employee row
    Updated,       // the first row of that employee number written back
    InsertRefused, // the database refused the insert (ignored)
    UpdateRefused, // the database refused the write-back (ignored)
    Abandoned,     // any other failure: the connection was reset, the line dropped
};

struct LineOutcome {
    LineResult result = LineResult::Abandoned;
    bool deptCreated = false;
    // For the failed-lines report and its entries (FailedLinesReport):
    QByteArray employee; // the line's employee number, as taken from it
    QString deptRefusal; // the database's message when the department insert was refused
    QString failure;     // the message of a refused insert or write-back, or of the
                         // failure that abandoned the line; empty when it went through
};

// The work of TRostavel::ProcessEmp, with its outcome. Never fails outward.
LineOutcome importEmployeeLine(TRostavel& module, QByteArrayView line) noexcept;

} // namespace rostavel

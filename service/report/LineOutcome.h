#pragma once

#include <QByteArray>
#include <QString>

// What one line of a file did, as every import path tells it and the reports
// count it (the summary, the failed-lines report).
namespace rostavel {

// The fields of a record line, the active flag included (EmployeeRecord).
inline constexpr int kRecordFields = 9;

// What one employee record line did; the import cycle counts these for its
// per-file summary.
enum class LineResult {
    Inserted,      // a new employee row
    Updated,       // the first row of that employee number written back
    InsertRefused, // the database refused the insert (ignored)
    UpdateRefused, // the database refused the write-back (ignored)
    Abandoned,     // any other failure: the connection was reset, the line dropped
    NoEmployee,    // the line gives no employee number: nothing was written
};

// The steps of one line, in the order they run.
enum class LineStep {
    None,
    FindDepartment,   // qryFindDept
    InsertDepartment, // qryInsDept
    FindEmployee,     // findemp
    InsertEmployee,   // qryInsertEmp
    EditEmployee,     // putting the row into editing and setting its columns
    WriteBackEmployee // writing the edited row back
};

struct LineOutcome {
    LineResult result = LineResult::Abandoned;
    bool deptCreated = false;
    // The step that failed, with the failure's message: the one that ended
    // the line (Abandoned) or whose row was refused. A refused department
    // row does not end the line; it is named here only while no later step
    // failed.
    LineStep failedStep = LineStep::None;
    QString error;
    // The failure was a lost connection (db::DbError::connectionLost), not a
    // refusal: the line may come through once the connection is back.
    bool connectionLost = false;
    // The failure was the database's storage (db::DbError::storageFailed: a
    // full disk, an I/O error): the line is not at fault and must not count
    // as failed; the file waits until the storage takes writes again.
    bool storageFailed = false;
    // For the failed-lines report and its entries (FailedLinesReport):
    QByteArray employee; // the line's employee number, as taken from it
    QString deptRefusal; // the database's message when the department insert was refused
    int fields = 0;      // of the record's nine that the line gave; 0: not taken apart

    // The line was taken apart but gave fewer than the nine fields.
    bool shortOfFields() const { return fields > 0 && fields < kRecordFields; }
};

// Why a line without an employee number failed, on every import path.
inline constexpr char16_t kNoEmployeeNumber[] = u"the line gives no employee number";

} // namespace rostavel

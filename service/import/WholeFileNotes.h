#pragma once

#include "service/import/EmployeeRecord.h"
#include "service/report/FailedLinesReport.h"

#include <QByteArrayList>
#include <QList>
#include <span>

namespace rostavel {

struct ImportStatements;

// What whole-file import finds out about each line it sends (the lines with
// an employee number, in file order), for the report: bit i of
// kColumnsTooLong, value i (of kEmpColumns) is longer than a width its
// column of Emp holds to, so a new employee's insert is refused;
// kDeptTooLong, the department code is too long for Dept; kShortOfFields,
// the line gave fewer than the record's fields.
namespace linemark {
inline constexpr unsigned kColumns = unsigned(kEmpColumns.size());
static_assert(kColumns + 2 <= 16, "a mark holds a bit per column and two more");
inline constexpr quint16 kColumnsTooLong = quint16((1u << kColumns) - 1);
inline constexpr quint16 kDeptTooLong = quint16(1u << kColumns);
inline constexpr quint16 kShortOfFields = quint16(1u << (kColumns + 1));
} // namespace linemark

// Notes in `noted`, in line order and through the line path's own
// failedLines(), what running the file's lines one by one would have noted:
// a line without an employee number fails; a line short of fields is a
// warning; a department code too long for Dept is a refused department
// insert on every line that names it; and the lines sent whose employee
// insert is refused (`refusedLines`: their positions among the lines sent,
// from 1, ascending). Each refusal carries the database's own message: its
// answer to that line's insert, asked in the open transaction under a
// savepoint (InsertTrial).
//
// Returns 0, or the number of a line set aside as refused that the database
// took after all: whole-file import cannot follow it, the lines must run.
// Throws what the statements throw.
qsizetype noteWholeFileLines(const ImportStatements& statements, const QByteArrayList& lines,
                             std::span<const quint16> marks,
                             std::span<const qlonglong> refusedLines, QList<FailedLine>& noted);

} // namespace rostavel

#pragma once

#include "service/report/FailedLinesReport.h"

#include <QByteArrayList>
#include <QList>
#include <span>

namespace rostavel {

class TRostavel;

// What whole-file import finds out about each line it sends (the lines with
// an employee number, in file order), for the report: bit i of
// kColumnsTooLong, value i (in the record's field order) is longer than a
// width its column of Emp holds to, so a new employee's insert is refused;
// kDeptTooLong, the department code is too long for Dept; kShortOfFields,
// the line gave fewer than the nine fields.
namespace linemark {
inline constexpr quint16 kColumnsTooLong = 0xff;
inline constexpr quint16 kDeptTooLong = 1u << 8;
inline constexpr quint16 kShortOfFields = 1u << 9;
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
qsizetype noteWholeFileLines(TRostavel& module, const QByteArrayList& lines,
                             std::span<const quint16> marks,
                             std::span<const qlonglong> refusedLines, QList<FailedLine>& noted);

} // namespace rostavel

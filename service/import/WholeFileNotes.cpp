/*
 * Works out, once the set-based statements have run, the report entries a line-by-line run would
 * have left. It walks the lines in file order, in step with the marks and refused numbers, and
 * gets each refusal's message by trying the row again through InsertTrial.
 */
#include "service/import/WholeFileNotes.h"

#include "service/import/EmployeeImport.h"
#include "service/import/EmployeeRecord.h"
#include "service/import/InsertTrial.h"

namespace rostavel {

// Returns 0, or the file line (from 1) whose trial insert was not refused as expected; the caller
// then rolls back. `refusedLines` must be ascending, since it is passed through once.
qsizetype noteWholeFileLines(const ImportStatements& statements, const QByteArrayList& lines,
                             std::span<const quint16> marks,
                             std::span<const qlonglong> refusedLines, QList<FailedLine>& noted) {
    InsertTrial trial(statements);
    auto nextRefused = refusedLines.begin();
    qlonglong sent = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.isEmpty())
            continue;
        LineOutcome outcome;
        if (!givesEmployeeNumber(line)) {
            outcome.result = LineResult::NoEmployee;
            outcome.error = QString::fromUtf16(kNoEmployeeNumber);
        } else {
            // `sent` skips empty and numberless lines, as the load did: the first line sent reads
            // marks[0], then compares as 1 with `refusedLines`.
            const quint16 mark = marks[size_t(sent++)];
            const bool insertRefused = nextRefused != refusedLines.end() && *nextRefused == sent;
            if (insertRefused)
                ++nextRefused;
            else if ((mark & (linemark::kDeptTooLong | linemark::kShortOfFields)) == 0)
                continue; // inserted or updated, nothing to note
            const EmployeeRecord r = parseEmployeeRecord(line);
            // Inserted and updated are the same to the report.
            outcome.result = insertRefused ? LineResult::InsertRefused : LineResult::Updated;
            outcome.employee = r.emp;
            outcome.fields = r.fields;
            if (mark & linemark::kDeptTooLong) {
                const std::optional<QString> refused =
                    trial.department(r.dept, InsertTrial::Refusal::Reported);
                if (!refused)
                    return i + 1;
                outcome.deptRefusal = *refused;
            }
            if (insertRefused) {
                const std::optional<QString> refused =
                    trial.employee(r, InsertTrial::Refusal::Reported);
                if (!refused)
                    return i + 1;
                outcome.error = *refused;
            }
        }
        // Numbered by place in the file, not by `sent`: after one empty line, the first line sent
        // is reported as 2.
        noted += failedLines(outcome, i + 1, line);
    }
    return 0;
}

} // namespace rostavel

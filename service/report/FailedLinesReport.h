#pragma once

#include "platform/eventlog/EventLog.h"
#include "platform/fs/Folder.h"
#include "service/report/LineOutcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The failed-lines report of one imported file: which lines the database
// refused or that were abandoned, why, and the lines themselves, written
// beside the done file as "<done name>.failed" (e.g. 121526080843.old.failed;
// the name ends neither in ".txt" nor in ".csv", so the import never takes it
// up). Lines that were imported but give fewer than the record's nine fields
// are listed too, as warnings.
//
// Intended use, by both import paths, for each file:
//   FailedLinesReport report(fileName, doneName);        // when the file is renamed
//   ... after each line's final attempt (not after one that is tried again):
//   for (const FailedLine& f : failedLines(outcome, lineNumber, lineBytes))
//       report.note(source, f);                          // one entry per failure
//   ... when the file ends, only if !report.isEmpty():
//   try { summary.reportName = report.write(folder, kRecordTempPrefix); }
//   catch (const Exception& e) { eventlog::error(source, e.message(), fileFields(...)); }
// A file imported again after an interruption starts a new report, and
// write() replaces the old one whole.
namespace rostavel {

// The step of a line that the database refused.
enum class FailedStep {
    DepartmentInsert,    // the department's insert was refused (the employee may have gone in)
    EmployeeInsert,      // the employee's insert was refused
    EmployeeWriteBack,   // the write-back of the employee's row was refused
    AbandonedAfterReset, // another failure reset the connection and dropped the line
    NoEmployeeNumber,    // the line gives no employee number (blanks, no comma)
    ShortOfFields        // a warning: imported, but with fewer than the nine fields
};

struct FailedLine {
    qsizetype lineNumber = 0; // 1 for the file's first line; empty lines count
    QByteArray bytes;         // the line exactly as in the file, without its line break
    QByteArray employee;      // its employee number as the line gives it (trimmed)
    FailedStep step = FailedStep::EmployeeInsert;
    // The database's message (the access layer has removed secrets); for a
    // warning, what the service made of the line.
    QString message;
    int fields = 0; // ShortOfFields: how many of the nine the line gave

    bool isWarning() const { return step == FailedStep::ShortOfFields; }
    // The step as the report and the entries show it: "employee insert
    // refused", ..., "warning: 3 of 9 fields".
    QString stepText() const;
};

// What importing one line leaves in the report, in this order: a warning
// when the line gave fewer than nine fields, a refused department insert,
// the employee step that failed (refused insert, refused write-back,
// abandoned, no employee number). None for a whole line that went through.
QList<FailedLine> failedLines(const LineOutcome& outcome, qsizetype lineNumber,
                              const QByteArray& bytes);

class FailedLinesReport {
public:
    FailedLinesReport(QByteArray fileName, QByteArray doneName);

    const FailedLine& add(FailedLine line);
    // Adds the line and, for a failure, writes its error entry. A warning
    // goes into the report only: a producer that lost a column would
    // otherwise put an entry into the log for every line of its files.
    void note(const QString& eventSource, FailedLine line);
    bool isEmpty() const { return m_lines.isEmpty(); }
    // Whether any line is a failure, not a warning.
    bool listsFailures() const;
    const QList<FailedLine>& lines() const { return m_lines; }

    // "<done name>.failed"
    static QByteArray reportName(const QByteArray& doneName);

    // The report's content: two comment lines naming the file, then one line
    // per failed line or warning, in the order added:
    //   "<line number>\t<step>\t<message>\t<the line's bytes>\n"
    // (a warning's step begins with "warning: "). Tabs and line breaks in
    // the message become blanks; the line's bytes come last and as they
    // are, so everything after the third tab is the line as in the file.
    QByteArray content() const;

    // Writes the report atomically to folder + "/" + reportName(doneName)
    // (a temporary file, flushed and renamed; a crash leaves the old report
    // or the new one), readable by whoever may read the done file (else
    // mode 0640). Its temporary is named `tempPrefix` and a unique rest:
    // one the import folder's clean-up of a killed process's leftovers knows.
    // Returns the report's name. Throws fs::FsError naming the report when
    // it cannot be written.
    QByteArray write(const fs::Folder& folder, const QByteArray& tempPrefix) const;

    // The entry for one failed line: "staff.csv line 7 (employee 1234):
    // employee insert refused: <message>".
    QString entryText(const FailedLine& line) const;
    // Its fields: ROSTAVEL_FILE, ROSTAVEL_DONE_NAME, ROSTAVEL_LINE,
    // ROSTAVEL_EMPLOYEE, ROSTAVEL_STEP.
    eventlog::Fields entryFields(const FailedLine& line) const;

private:
    QByteArray m_fileName;
    QByteArray m_doneName;
    QList<FailedLine> m_lines;
};

} // namespace rostavel

#pragma once

#include "platform/eventlog/EventLog.h"
#include "service/report/LineOutcome.h"

#include <QByteArray>
#include <QString>

namespace rostavel {

// MESSAGE_ID of the summary entry, the same in every release, so that
// "journalctl MESSAGE_ID=8c31f414b2934b85aabef89a068a4015" finds every
// imported file.
inline constexpr char kSummaryMessageId[] = "8c31f414b2934b85aabef89a068a4015";

// MESSAGE_ID of the entry for a file that was taken but not imported: it
// went back under its own name, to be imported again, whole.
inline constexpr char kGivenBackMessageId[] = "5b0e6c1d9a7f4e2b8c3d41f6a9e07b52";

// The journal fields of an entry about one file: ROSTAVEL_FILE (its own
// name) and, once it has one, ROSTAVEL_DONE_NAME. Every entry about a file
// carries them, so that "journalctl ROSTAVEL_FILE=staff.csv" finds them all.
eventlog::Fields fileFields(const QByteArray& fileName, const QByteArray& doneName = {});

// The counts of one imported file, for the information entry written after
// it.
struct ImportSummary {
    QByteArray fileName; // its own name
    QByteArray doneName; // the name it was renamed to
    qsizetype linesRead = 0;
    qsizetype linesRun = 0; // lines that ran to their end, in file order
    qsizetype inserted = 0;
    qsizetype updated = 0;
    qsizetype failed = 0; // refused inserts and write-backs, abandoned lines
    qsizetype departmentsCreated = 0;
    // Lines imported although they gave fewer than the nine fields (each a
    // warning in the report).
    qsizetype shortLines = 0;
    qint64 elapsedMs = 0;
    QByteArray reportName;           // the failed-lines report written beside it; empty: none
    bool reportListsFailures = true; // false: the report holds warnings only

    void count(const LineOutcome& outcome);

    // "Imported staff.csv as 030511090702.old: 4 lines read, 2 employees
    // inserted, 1 updated, 1 lines failed, 1 departments created, 0.021 s",
    // then "; 2 lines gave fewer than 9 fields" when some did, and "; failed
    // lines in 030511090702.old.failed" when a report was written ("failed
    // lines and warnings in", "warnings in", as the report holds). A file
    // with no short line reads as it always did.
    QString text() const;

    // The entry's fields: MESSAGE_ID (kSummaryMessageId), fileFields(),
    // ROSTAVEL_LINES_READ, ROSTAVEL_INSERTED, ROSTAVEL_UPDATED,
    // ROSTAVEL_FAILED, ROSTAVEL_DEPARTMENTS_CREATED, ROSTAVEL_ELAPSED_MS,
    // ROSTAVEL_SHORT_LINES when not 0 and, with a report, ROSTAVEL_REPORT.
    // Logged as
    //   eventlog::information(source, summary.text(), summary.fields());
    eventlog::Fields fields() const;

    // For a file given back: "staff.csv was not imported: <cause> after
    // line 560 of 20,000; the file is back under its own name and is
    // imported again <when>" ("before its first line" when none ran). Its
    // fields: MESSAGE_ID (kGivenBackMessageId), ROSTAVEL_FILE,
    // ROSTAVEL_LINES_READ and ROSTAVEL_LINES_RUN; no done name, no counts
    // of rows that the next import writes again.
    QString givenBackText(const QString& cause, const QString& when) const;
    eventlog::Fields givenBackFields() const;
};

} // namespace rostavel

#pragma once

#include "shared/EnvironmentSettings.h"

#include <QByteArrayList>
#include <QString>
#include <optional>

namespace rostavel {

class FailedLinesReport;
struct ImportStatements;
struct ImportSummary;

// How files are imported, by the setting ROSTAVEL_WHOLE_FILE: unset or "1",
// whole (the default: no reader ever sees a roster half-applied); "0", line
// by line. Any other value, empty included, is nullopt, and start-up refuses
// it: a mistyped switch must not pick a path the operator did not choose.
std::optional<bool> wholeFileImportSetting(const EnvironmentSettings& settings);

// Imports a loaded file in one transaction, for large files on PostgreSQL
// and SQLite: the non-empty lines go in batches to a temporary table, and
// set-based statements then give exactly the rows that running the lines
// one by one gives (the deactivate-all statement first when DisableEmp is
// on; a department made when missing; the first row of an employee updated,
// text cut to the column's width, the PIN kept for "N"; a new employee
// inserted whole by its first line that the table takes, the later lines
// updating it; the last line of an employee winning), then it commits. No
// one sees the staff inactive between the deactivate-all and their line.
// A value longer than its column, where the table holds to the width (every
// PostgreSQL varchar, SQLite through the reference schema's CHECKs), makes
// a new employee's line a refused insert and a department code a refused
// department insert, decided before the lines are sent, as the line path's
// database would decide them.
//
// Returns true when the file was imported, counted into the summary and
// noted in the report exactly as the line path notes it: the same failed
// lines and warnings, with the database's own messages, and one error entry
// per failed line, written after the commit.
// Returns false, with nothing changed, when whole-file import is off, the
// engine is another one, or anything failed (then rolled back and reported
// to the crash log): the caller then runs the file line by line, its
// deactivate-all included, so a refused row and the failed-lines count come
// from that run. The one exception is a failure of the database's storage
// (db::DbError::storageFailed: a full disk): lines would fail the same way,
// so its message goes into `storageFailure` and the caller must not run
// them. Never throws.
bool importWholeFile(const ImportStatements& statements, const QByteArrayList& lines,
                     ImportSummary& summary, FailedLinesReport& report,
                     QString* storageFailure = nullptr) noexcept;

// The same, whatever the setting says (for tests and the benchmark).
bool importWholeFileNow(const ImportStatements& statements, const QByteArrayList& lines,
                        ImportSummary& summary, FailedLinesReport& report,
                        QString* storageFailure = nullptr) noexcept;

} // namespace rostavel

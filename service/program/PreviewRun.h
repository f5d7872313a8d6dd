#pragma once

// The preview's run of a file's lines against the database, without
// changing anything the service or anyone else sees and without making the
// service wait:
//   - SQLite: the lines run exactly as the import runs them (the
//     deactivate-all first), on a snapshot copy of the database made with
//     one read (VACUUM INTO), which is thrown away;
//   - PostgreSQL: each line in a transaction that is rolled back after it,
//     each statement that writes under a savepoint of its own that is
//     rolled back at once (InsertTrial), so that no row stays locked beyond
//     a statement, and a short lock time-out, so that a row the service is
//     writing is not waited for; the deactivate-all is counted, not run;
//   - any other engine: look-ups only. What a write would be refused for is
//     not known there (a rollback may not undo everything), so it is not
//     tried and not claimed.
#include "service/cycle/DeactivationCount.h"
#include "service/report/FailedLinesReport.h"
#include "service/report/ImportSummary.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <optional>

namespace rostavel {

class TRostavel;

struct PreviewResult {
    enum class Mode { SnapshotCopy, RolledBack, LookUpsOnly };
    Mode mode = Mode::LookUpsOnly;
    // Counted as the import's summary counts them.
    ImportSummary summary;
    // The failed lines and warnings the import's report would list.
    FailedLinesReport report{{}, {}};
    QStringList inserted;    // the new employees' numbers, in file order
    QStringList departments; // the departments made, in file order
    // With DisableEmp on: the active employees the file would leave inactive.
    std::optional<Deactivations> deactivations;
    // On PostgreSQL, the first line whose writes were no longer tried since
    // another writer held a row it needed past the lock time-out (0: every
    // line was tried).
    qsizetype notTriedFrom = 0;
};

// How long a statement of the preview waits for a lock on PostgreSQL.
inline constexpr int kPreviewLockTimeoutMs = 500;

// Runs the lines on the module's open connection as above and returns what
// they would do. On SQLite the module ends connected to the copy, which
// lives in `scratchFolder`. Throws db::DbError when the database fails
// (nothing was changed then either).
// `fileName` names the file in the report's lines.
PreviewResult previewLines(TRostavel& module, const QByteArray& fileName,
                           const QByteArrayList& lines, const QString& scratchFolder);

} // namespace rostavel

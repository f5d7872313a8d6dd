// The import cycle: the poll and ReadNextMessage with the steps that run a
// taken file (deactivate all, import the lines, finish or give the file
// back). Taking a file is in ImportCycleTake.cpp, the deactivation guard in
// ImportCycleGuard.cpp.
#include "service/cycle/ImportCycle.h"

#include "platform/db/DbError.h"
#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/Rename.h"
#include "platform/servicehost/ServiceNotify.h"
#include "service/report/FailedLinesReport.h"
#include "service/report/HandledFailure.h"
#include "service/report/ImportProgress.h"
#include "service/report/ImportSummary.h"

#include <QElapsedTimer>
#include <sys/stat.h>

namespace rostavel {

namespace {

// Attempts at one line; see ImportCycle::importLine.
constexpr int kLineAttempts = 3;

// Whether the done file is still, byte for byte as far as its size and time
// tell, the file whose lines were imported. A writer that no lease kept out
// (one on another machine) may have gone on writing it after it was read.
bool changedSinceLoaded(const fs::Folder& folder, const TakenFile& file) {
    const std::optional<struct stat> st = folder.entry(file.doneName);
    if (!st || quint64(st->st_ino) != file.progress.inode)
        return false; // gone or replaced: nothing of it is left to import again
    return st->st_size != file.progress.size || fs::modifiedNs(*st) != file.progress.modifiedNs;
}

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

} // namespace

ImportCycle::ImportCycle(CycleDatabase database, CycleHost host)
    : m_database(std::move(database)), m_host(std::move(host)) {}

bool ImportCycle::poll() {
    if (m_folder.isEmpty())
        return false;
    if (!connection().connected()) {
        // A reset that could not reopen left the connection closed: try once
        // per tick, so imports resume when the database is back.
        try {
            connection().open();
        } catch (const Exception& e) {
            if (m_databaseUnreachable) {
                excmagic::reportHandled(e);
                return false;
            }
            m_databaseUnreachable = true;
            reportHandledError(e, source(),
                               QStringLiteral("The database cannot be reached; imports wait "
                                              "until it can: %1")
                                   .arg(e.message()));
            return false;
        }
    }
    if (m_databaseUnreachable) {
        m_databaseUnreachable = false;
        eventlog::information(source(),
                              QStringLiteral("The database can be reached again; imports resume."));
    }
    return readNextMessage();
}

bool ImportCycle::readNextMessage() {
    if (m_folder.isEmpty())
        return false;
    QElapsedTimer clock;
    clock.start();
    // Every step of the tick works in this one open folder.
    std::optional<fs::Folder> folder = openImportFolder();
    if (!folder)
        return false;
    std::optional<TakenFile> file = takeFile(*folder);
    if (!file)
        return false;
    warnOfTextAfterNul(*file);

    ImportSummary summary;
    summary.fileName = file->progress.original;
    summary.doneName = file->doneName;
    summary.linesRead = file->lines.InFile.size();
    FailedLinesReport report(summary.fileName, summary.doneName);
    m_storageFailure.clear();
    // A file that would make too many employees inactive is held before any
    // of its statements runs (ROSTAVEL_MAX_DEACTIVATIONS).
    if (!passesDeactivationGuard(*folder, *file, summary))
        return false;
    const bool allLinesRan = runLines(file->lines.InFile, summary, report);
    if (!m_databaseMoved.isEmpty()) {
        // Nothing of the file is where the service will look.
        giveFileBack(*folder, *file, GiveBack::DatabaseLost, summary);
        m_databaseMoved.clear();
        return false;
    }
    // A file that changed after it was read (a writer on another machine
    // went on writing) holds lines that did not run: it goes back whole.
    summary.elapsedMs = clock.elapsed();
    if (allLinesRan && changedSinceLoaded(*folder, *file)) {
        giveFileBack(*folder, *file, GiveBack::ChangedWhileImported, summary);
        return false;
    }
    if (allLinesRan) {
        finishFile(*folder, *file, report, summary);
        return true;
    }
    if (!m_storageFailure.isEmpty())
        giveFileBack(*folder, *file, GiveBack::StorageFailed, summary);
    else
        giveFileBack(*folder, *file, GiveBack::DatabaseLost, summary);
    return false;
}

void ImportCycle::warnOfTextAfterNul(const TakenFile& file) {
    const fs::TextAfterNul& afterNul = file.lines.afterNul;
    if (afterNul.bytes == 0)
        return;
    // A NUL ends the text; what follows it is said, not dropped in silence.
    eventlog::ReportEvent(
        source(), eventlog::EntryType::Warning,
        QStringLiteral("%1 holds a NUL byte at byte %2, which ends its text: the %3 bytes "
                       "after it (%4 lines) are not imported.")
            .arg(shown(file.progress.original), QString::number(afterNul.nulAt + 1),
                 QString::number(afterNul.bytes), QString::number(afterNul.lines)),
        fileFields(file.progress.original, file.doneName));
}

bool ImportCycle::runLines(const QByteArrayList& lines, ImportSummary& summary,
                           FailedLinesReport& report) {
    if (!databaseFileStillOpen())
        return false;
    // Whole-file import, when it is on and takes the file, has done the
    // deactivate-all and every line in one transaction, and noted in the
    // report what the lines would have; otherwise the lines run one by one.
    bool allLinesRan = m_database.importWholeFile(lines, summary, report, &m_storageFailure);
    if (!allLinesRan && m_storageFailure.isEmpty())
        allLinesRan = deactivateAll() && importLines(lines, summary, report);
    if (!allLinesRan)
        return false;
    summary.linesRun = summary.linesRead;
    // Writes into a database file moved away meanwhile do not fail: rows
    // that went there are in a file nobody opens again.
    return databaseFileStillOpen();
}

bool ImportCycle::databaseFileStillOpen() {
    try {
        connection().checkDatabaseFile();
        return true;
    } catch (const db::DbError& e) {
        // The connection closes; the next poll opens whatever file the path
        // then names (an administrator who restored or replaced it means it).
        excmagic::reportHandled(e);
        m_databaseMovedFile = connection().databaseFile();
        connection().close();
        m_databaseMoved = e.message();
        return false;
    }
}

bool ImportCycle::deactivateAll() {
    if (!m_disableEmp)
        return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            m_database.deactivateAll();
            return true;
        } catch (const Exception& e) {
            excmagic::reportHandled(e);
            const auto* db = dynamic_cast<const db::DbError*>(&e);
            if (db && db->storageFailed()) {
                m_storageFailure = e.message(); // the file waits for the storage
                return false;
            }
            m_database.resetConnection();
            if (!connection().connected())
                return false;
            // The connection broke under the statement and the reset opened
            // it again (a restarted server): run it again, or every employee
            // the file leaves out would stay active. A refusal stands.
            if (!db || !db->connectionLost())
                return true;
        }
    }
    return true;
}

// A statement that fails because the connection was lost under it (a server
// that is restarted, a session it ended) may find the connection back after
// the reset that follows: the line would then be lost although the database
// is back. So a line whose failure was a lost connection is tried again
// while the connection is open, up to kLineAttempts times; every attempt is
// an insert or an update of the same row, so a repeat changes nothing that
// the first attempt did. A refusal (the database answered no) is final: one
// pass, at most one reset.
LineOutcome ImportCycle::importLine(const QByteArray& line) {
    LineOutcome outcome;
    bool deptCreated = false;
    for (int attempt = 0; attempt < kLineAttempts; ++attempt) {
        outcome = m_database.importLine(line);
        deptCreated = deptCreated || outcome.deptCreated;
        if (outcome.result == LineResult::Inserted || outcome.result == LineResult::Updated ||
            !outcome.connectionLost || outcome.storageFailed || !connection().connected())
            break;
    }
    outcome.deptCreated = deptCreated;
    return outcome;
}

bool ImportCycle::importLines(const QByteArrayList& lines, ImportSummary& summary,
                              FailedLinesReport& report) {
    ImportProgress progress(summary.fileName, lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        summary.linesRun = i; // the lines before this one ran
        const QByteArray& line = lines.at(i);
        if (line.isEmpty())
            continue;
        const LineOutcome outcome = importLine(line);
        if (outcome.storageFailed) {
            // Not the line's fault: neither it nor the rest are counted, and
            // the file is imported again, whole, once the storage is back.
            m_storageFailure = outcome.error;
            return false;
        }
        summary.count(outcome);
        for (const FailedLine& failed : failedLines(outcome, i + 1, line))
            report.note(source(), failed);
        const bool stopping =
            servicehost::reportedState() == servicehost::CurrentState::StopPending;
        if (const std::optional<QString> text = progress.lineDone(i + 1, stopping))
            servicehost::setStatusDetail(*text);
        // A reset that could not reopen: every further line would wait for a
        // login time-out and be lost.
        if (outcome.result == LineResult::Abandoned && !connection().connected())
            return false;
    }
    return true;
}

void ImportCycle::writeFailedLinesReport(const fs::Folder& folder, const FailedLinesReport& report,
                                         ImportSummary& summary) {
    if (report.isEmpty())
        return;
    try {
        summary.reportName = report.write(folder, kRecordTempPrefix);
        summary.reportListsFailures = report.listsFailures();
    } catch (const Exception& e) {
        reportHandledError(e, source(), e.message(),
                           fileFields(summary.fileName, summary.doneName));
    }
}

void ImportCycle::finishFile(const fs::Folder& folder, TakenFile& file,
                             const FailedLinesReport& report, ImportSummary& summary) {
    try {
        // The record goes only once the rows it guards survive a power loss.
        connection().makeDurable();
    } catch (const Exception& e) {
        excmagic::reportHandled(e);
        const auto* db = dynamic_cast<const db::DbError*>(&e);
        if (db && db->storageFailed()) {
            m_storageFailure = e.message();
            giveFileBack(folder, file, GiveBack::StorageFailed, summary);
            return;
        }
        if (db && db->connectionLost())
            connection().close(); // moved or replaced: the next poll opens what the path names
        m_notDurable = e.message();
        giveFileBack(folder, file, GiveBack::NotDurable, summary);
        return;
    }
    if (m_storageOutage) {
        m_storageOutage = false;
        eventlog::information(source(), QStringLiteral("The database's storage takes writes "
                                                       "again; imports resume."));
    }
    writeFailedLinesReport(folder, report, summary);
    eventlog::information(source(), summary.text(), summary.fields());
    // The last file's summary also follows the state in the service
    // manager's status line (systemctl status Rostavel).
    servicehost::setStatusDetail(summary.text());
    try {
        file.record->remove();
    } catch (const fs::FsError& e) {
        // Left behind, the record makes a later tick import the file again:
        // the same rows once more, nothing lost.
        excmagic::reportHandled(e);
    }
}

void ImportCycle::giveFileBack(const fs::Folder& folder, TakenFile& file, GiveBack why,
                               const ImportSummary& summary) {
    const QByteArray& name = file.progress.original;
    // One entry per storage outage: the file goes back at every poll that
    // finds the disk still full, and only the status line says so again.
    const bool quiet = why == GiveBack::StorageFailed && m_storageOutage;
    const eventlog::EntryType type =
        why == GiveBack::StorageFailed ? eventlog::EntryType::Error : eventlog::EntryType::Warning;
    if (why == GiveBack::StorageFailed)
        m_storageOutage = true;
    const QString text = giveBackText(why, summary);
    if (!quiet)
        eventlog::ReportEvent(source(), type, text, summary.givenBackFields());
    servicehost::setStatusDetail(text);
    // Put the file back so that it is imported again, whole: every line is
    // an insert or an update, so a second pass gives the same rows.
    try {
        fs::renameNoReplace(folder, file.doneName, name);
    } catch (const fs::FsError& e) {
        reportHandledError(e, source(),
                           QStringLiteral("%1 could not get its own name back and stays as %2; "
                                          "it is imported again all the same: %3")
                               .arg(shown(name), shown(file.doneName), e.message()),
                           fileFields(name, file.doneName));
    }
    // A released file keeps its release until its import is done.
    if (file.released)
        m_releasedFiles.insert({file.progress.device, file.progress.inode});
    // The record stays, saying that the file waits: it goes first at the
    // next tick, and this was no interruption of the process.
    try {
        file.progress.importing = false;
        file.record->replace(file.progress.encode(), kRecordTempPrefix);
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
    }
}

QString ImportCycle::giveBackText(GiveBack why, const ImportSummary& summary) const {
    switch (why) {
    case GiveBack::DatabaseLost:
        if (!m_databaseMoved.isEmpty())
            return summary.givenBackText(
                QStringLiteral("the database file %1 was moved, removed or replaced while the "
                               "service had it open, so the rows went where nobody will look,")
                    .arg(m_databaseMovedFile),
                QStringLiteral("into the database file that the path names at a later poll"));
        return summary.givenBackText(QStringLiteral("the database was lost"),
                                     QStringLiteral("when the database returns"));
    case GiveBack::NotDurable:
        return summary.givenBackText(
            QStringLiteral("its rows could not be made durable (%1)").arg(m_notDurable),
            QStringLiteral("at the next poll"));
    case GiveBack::ChangedWhileImported:
        return summary.givenBackText(
            QStringLiteral("it changed while it was imported (its size or time differs from the "
                           "file that was read: a writer, perhaps on another machine, went on "
                           "writing it),"),
            QStringLiteral("once it has stopped changing"));
    case GiveBack::StorageFailed: {
        const QString where = connection().databaseFile().isEmpty()
                                  ? QStringLiteral("the database server")
                                  : connection().databaseFile();
        return summary.givenBackText(
            QStringLiteral("the database's storage (%1) failed (%2)").arg(where, m_storageFailure),
            QStringLiteral("once it takes writes again: free space there, or mend the disk; no "
                           "line was counted as failed"));
    }
    }
    return {};
}

} // namespace rostavel

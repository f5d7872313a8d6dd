// The import cycle: the poll tick, the folder listing and ReadNextMessage
// with its steps (take the file, deactivate all, import the lines, finish or
// give the file back).
#include "platform/db/DbError.h"
#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/DirectoryListing.h"
#include "platform/fs/FileLoad.h"
#include "platform/fs/LineSplit.h"
#include "platform/fs/Rename.h"
#include "platform/servicehost/ServiceNotify.h"
#include "service/DoneName.h"
#include "service/EmployeeImport.h"
#include "service/FailedLinesReport.h"
#include "service/ImportProgress.h"
#include "service/ImportSummary.h"
#include "service/InProgressRecord.h"
#include "service/TRostavel.h"
#include "service/WholeFileImport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace rostavel {

namespace {

const QByteArray kTxt = QByteArrayLiteral("*.txt");
const QByteArray kCsv = QByteArrayLiteral("*.csv");

QByteArray inFolder(const QByteArray& folder, const QByteArray& name) {
    return folder + '/' + name;
}

// Renames the file to the first free done name and returns that name. Only
// an existing target moves on to the next name, up to kDoneNameAttempts;
// any other failure (the file is gone, no right to rename, ...) ends the
// attempts at once. Throws fs::FsError with the last failure.
QByteArray renameToDoneName(const QByteArray& folder, const QByteArray& name,
                            const QDateTime& takenAt) {
    const QByteArray from = inFolder(folder, name);
    for (int attempt = 0;; ++attempt) {
        const QByteArray done = doneName(name, takenAt, attempt);
        try {
            fs::renameNoReplace(from, inFolder(folder, done));
            return done;
        } catch (const fs::FsError& e) {
            if (e.systemError() != EEXIST || attempt + 1 >= kDoneNameAttempts)
                throw;
        }
    }
}

// Attempts at one line; see importLine.
constexpr int kLineAttempts = 3;

// Imports one line. A statement that fails because the connection was lost
// under it (a server that is restarted, a session it ended) may find the
// connection back after the reset that follows: the line would then be lost
// although the database is back. So a line whose failure was a lost
// connection is tried again while the connection is open, up to
// kLineAttempts times; every attempt is an insert or an update of the same
// row, so a repeat changes nothing that the first attempt did. A refusal
// (the database answered no) is final: one pass, at most one reset.
LineOutcome importLine(TRostavel& m, const QByteArray& line) {
    LineOutcome outcome;
    bool deptCreated = false;
    for (int attempt = 0; attempt < kLineAttempts; ++attempt) {
        outcome = importEmployeeLine(m, line);
        deptCreated = deptCreated || outcome.deptCreated;
        if (outcome.result == LineResult::Inserted || outcome.result == LineResult::Updated ||
            !outcome.connectionLost || !m.dbData.connected())
            break;
    }
    outcome.deptCreated = deptCreated;
    return outcome;
}

// Whether the name leads to the very file that was loaded.
bool stillTheLoadedFile(const QByteArray& path, const fs::LoadedFile& loaded) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) // a link is never the loaded file
        return true;                         // cannot tell: keep the usual course
    return st.st_dev == loaded.device && st.st_ino == loaded.inode;
}

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

} // namespace

void ListFileDir(const QByteArray& folder, QByteArrayList& FileList, int* folderError,
                 QByteArrayList* links) {
    FileList.clear();
    for (const QByteArrayList& group : fs::listFiles(folder, {kTxt, kCsv}, folderError, links))
        FileList += group;
}

void TRostavel::Timer1Timer() {
    Timer1.stop();
    // Switched on again however the tick ends, unless a reset during the
    // tick already did: the next tick then falls due one interval after that
    // reset (and at once when that has passed), not after the tick's end.
    const auto rearm = qScopeGuard([this] {
        if (!Timer1.isActive())
            Timer1.start();
    });
    if (Tavrellaath.isEmpty())
        return;
    if (!dbData.connected()) {
        // A reset that could not reopen left the connection closed: try once
        // per tick, so imports resume when the database is back.
        try {
            dbData.open();
        } catch (const Exception& e) {
            excmagic::reportHandled(e);
            if (!m_databaseUnreachable) {
                m_databaseUnreachable = true;
                eventlog::error(host().eventSource,
                                QStringLiteral("The database cannot be reached; imports wait "
                                               "until it can: %1")
                                    .arg(e.message()));
            }
            return;
        }
    }
    if (m_databaseUnreachable) {
        m_databaseUnreachable = false;
        eventlog::information(host().eventSource,
                              QStringLiteral("The database can be reached again; imports resume."));
    }
    ReadNextMessage();
}

void TRostavel::ReadNextMessage() {
    if (Tavrellaath.isEmpty())
        return;
    QElapsedTimer clock;
    clock.start();
    std::optional<TakenFile> file = TakeFile();
    if (!file)
        return;
    const auto dropLines = qScopeGuard([this] { InFile.clear(); });

    ImportSummary summary;
    summary.fileName = file->progress.original;
    summary.doneName = file->doneName;
    summary.linesRead = InFile.size();
    FailedLinesReport report(summary.fileName, summary.doneName);
    // Whole-file import, when it is on and takes the file, has done the
    // deactivate-all and every line in one transaction; otherwise the lines
    // run one by one (and a refused row is found, and reported, there).
    const bool allLinesRan = importWholeFile(*this, InFile, summary) ||
                             (DeactivateAll() && ImportLines(summary, report));
    // A file given back is imported again whole and gets its report then.
    if (allLinesRan)
        WriteFailedLinesReport(report, summary);
    summary.elapsedMs = clock.elapsed();
    eventlog::information(host().eventSource, summary.text(), summary.fields());
    // The last file's summary also follows the state in the service
    // manager's status line (systemctl status Rostavel).
    servicehost::setStatusDetail(summary.text());

    if (allLinesRan)
        FinishFile(*file);
    else
        GiveFileBack(*file);
}

std::optional<TakenFile> TRostavel::TakeFile() {
    int folderError = 0;
    QByteArrayList links;
    // Leftover temporaries are looked for at the first poll only: the
    // listing of every later poll matches no more than it needs.
    QList<QByteArray> patterns{kTxt, kCsv, kRecordPattern};
    if (!m_leftoversCleared)
        patterns << kRecordTempPrefix + '*';
    QList<QByteArrayList> groups = fs::listFiles(Tavrellaath, patterns, &folderError, &links);
    if (!m_leftoversCleared && folderError == 0) {
        // A process killed while it wrote a record or a report leaves its
        // temporary behind; one that no living process holds is rubbish.
        m_leftoversCleared = true;
        for (const QByteArray& leftover : std::as_const(groups[3])) {
            try {
                if (std::optional<fs::LockedFile> unheld =
                        fs::LockedFile::claim(Tavrellaath, leftover))
                    unheld->remove();
            } catch (const fs::FsError& e) {
                excmagic::reportHandled(e);
            }
        }
    }
    FileListBox = groups[0] + groups[1];
    m_folderNotices.skippedLinks(host().eventSource, Tavrellaath, links);
    // A folder that cannot be read lists nothing; say so once per outage, or
    // the service would poll in silence for as long as it lasts.
    if (folderError != 0 && !m_folderUnreadable) {
        m_folderUnreadable = true;
        eventlog::error(
            host().eventSource,
            QStringLiteral("The import folder %1 cannot be read: %2; nothing is "
                           "imported until it can.")
                .arg(shown(Tavrellaath), QString::fromLocal8Bit(::strerror(folderError))));
    } else if (folderError == 0 && m_folderUnreadable) {
        m_folderUnreadable = false;
        eventlog::information(
            host().eventSource,
            QStringLiteral("The import folder %1 can be read again.").arg(shown(Tavrellaath)));
    }
    // An unfinished file goes before every waiting one: it is older than
    // they are, and must not overwrite a newer file's rows after it.
    for (const QByteArray& recordName : std::as_const(groups[2]))
        if (std::optional<TakenFile> resumed = ResumeFile(recordName))
            return resumed;
    if (FileListBox.isEmpty())
        return std::nullopt;
    return TakeWaitingFile(FileListBox.first());
}

std::optional<TakenFile> TRostavel::ResumeFile(const QByteArray& recordName) {
    std::optional<fs::LockedFile> record;
    std::optional<InProgress> progress;
    try {
        record = fs::LockedFile::claim(Tavrellaath, recordName);
        if (!record)
            return std::nullopt; // a living process is importing that file
        try {
            progress = InProgress::decode(record->read(kRecordSizeLimit));
        } catch (const fs::FsError& e) {
            if (e.systemError() != EFBIG)
                throw;
        }
        if (!progress) {
            // Not a record of this system: whoever may write the folder may
            // put anything under such a name. Nothing is imported from it,
            // and it goes with an entry, so that someone can look into it.
            record->remove();
            eventlog::error(host().eventSource,
                            QStringLiteral("%1 in the import folder %2 is not an in-progress "
                                           "record of this service (unreadable, larger than %3 "
                                           "bytes, or naming a file outside the folder or not a "
                                           "*.txt or *.csv file); it was removed and nothing was "
                                           "imported from it.")
                                .arg(shown(recordName), shown(Tavrellaath))
                                .arg(kRecordSizeLimit));
            return std::nullopt;
        }
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
        return std::nullopt;
    }
    const TakenFileLocation location = locateTakenFile(Tavrellaath, *progress);
    const QString name = shown(progress->original);
    try {
        if (location.where == TakenFileLocation::Where::Gone) {
            // Removed from the folder, or replaced by another file: nothing
            // of it is left to import.
            record->remove();
            eventlog::error(host().eventSource,
                            QStringLiteral("The import of %1 was not finished, and the file is no "
                                           "longer in the import folder under its own name or a "
                                           "done name; the in-progress record %2 was removed. If "
                                           "the file was not removed on purpose, put it into the "
                                           "folder again.")
                                .arg(name, shown(recordName)));
            return std::nullopt;
        }
        if (progress->importing)
            ++progress->interrupted;
        if (progress->interrupted >= kInterruptedAttemptsLimit) {
            // A file that ends the process every time (too large, a line that
            // crashes a driver) would be taken again for ever: it stays done.
            QByteArray done = location.doneName;
            if (location.where == TakenFileLocation::Where::OwnName)
                done = renameToDoneName(Tavrellaath, progress->original, host().now());
            record->remove();
            eventlog::error(
                host().eventSource,
                QStringLiteral("The import of %1 was interrupted %2 times, each time before its "
                               "last line; it is not imported again and stays as %3. Find out what "
                               "ended the service while it imported the file (its log, the "
                               "system's log, the file's size and lines), then put a corrected "
                               "copy of the file into the import folder.")
                    .arg(name)
                    .arg(progress->interrupted)
                    .arg(shown(done)));
            return std::nullopt;
        }
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
        return std::nullopt;
    }
    if (progress->importing)
        eventlog::ReportEvent(
            host().eventSource, eventlog::EntryType::Warning,
            QStringLiteral("The import of %1 was interrupted before its last line (the service "
                           "ended); the file is imported again from its first line.")
                .arg(name));
    if (location.where == TakenFileLocation::Where::OwnName)
        return TakeWaitingFile(progress->original, std::move(record), progress->interrupted);

    TakenFile file;
    file.doneName = location.doneName;
    file.resumed = true;
    try {
        const fs::LoadedFile loaded =
            fs::loadUnlessBeingWritten(inFolder(Tavrellaath, location.doneName));
        InFile = fs::splitLines(InFileText.take(loaded.bytes)); // UTF-8 or code page, no mark
        progress->importing = true;
        record->replace(progress->encode(), kRecordTempPrefix);
    } catch (const fs::FsError& e) {
        // Tried again at the next tick: the record stays.
        InFile.clear();
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource, e.message());
        return std::nullopt;
    }
    file.progress = *progress;
    file.record = std::move(record);
    return file;
}

std::optional<TakenFile> TRostavel::TakeWaitingFile(const QByteArray& name,
                                                    std::optional<fs::LockedFile> record,
                                                    int interrupted) {
    InFile.clear();
    fs::LoadedFile loaded;
    try {
        loaded = fs::loadUnlessBeingWritten(inFolder(Tavrellaath, name));
        InFile = fs::splitLines(InFileText.take(loaded.bytes)); // UTF-8 or code page, no mark
        loaded.bytes.clear(); // the lines hold the text now; keep one copy
    } catch (const fs::FsError& e) {
        // Still being written, gone, or not ours to read: it stays first in
        // line and is tried again at the next tick, which reports it again.
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource, e.message());
        m_folderNotices.accessFailed(host().eventSource, Tavrellaath, e);
        return std::nullopt;
    }
    auto dropLines = qScopeGuard([this] { InFile.clear(); });

    TakenFile file;
    file.progress.original = name;
    file.progress.takenAt = host().now();
    file.progress.device = quint64(loaded.device);
    file.progress.inode = quint64(loaded.inode);
    file.progress.size = loaded.size;
    file.progress.modifiedNs = loaded.modifiedNs;
    file.progress.importing = true;
    file.progress.interrupted = interrupted;
    file.resumed = record.has_value();
    try {
        // Durable before the file changes its name: whatever becomes of the
        // process from here on, the record leads back to the file.
        if (record)
            record->replace(file.progress.encode(), kRecordTempPrefix);
        else
            record = fs::LockedFile::create(Tavrellaath, kRecordPrefix, kRecordTempPrefix,
                                            file.progress.encode());
    } catch (const fs::FsError& e) {
        // Without a record the import could be lost with the process: the
        // file waits under its own name for the next tick. A folder the
        // service may not write in is an outage, named once.
        excmagic::reportHandled(e);
        if (!m_folderNotices.accessFailed(host().eventSource, Tavrellaath, e))
            eventlog::error(
                host().eventSource,
                QStringLiteral("%1 is not imported now: its in-progress record could not "
                               "be written: %2")
                    .arg(shown(name), e.message()));
        return std::nullopt;
    }
    auto dropRecord = qScopeGuard([&record] {
        try {
            record->remove();
        } catch (const fs::FsError& e) {
            excmagic::reportHandled(e);
        }
    });
    try {
        file.doneName = renameToDoneName(Tavrellaath, name, file.progress.takenAt);
    } catch (const fs::FsError& e) {
        // Not renamed, so not imported: a file that keeps its own name would
        // be imported a second time at a later tick (or another instance
        // took it first).
        excmagic::reportHandled(e);
        m_folderNotices.accessFailed(host().eventSource, Tavrellaath, e);
        return std::nullopt;
    }
    m_folderNotices.fileTaken(host().eventSource, Tavrellaath);
    if (!stillTheLoadedFile(inFolder(Tavrellaath, file.doneName), loaded)) {
        // Another file took the name between loading and renaming (a writer
        // that replaces files by renaming): the lines in hand are not that
        // file's. Give it its name back; the next tick loads it.
        try {
            fs::renameNoReplace(inFolder(Tavrellaath, file.doneName), inFolder(Tavrellaath, name));
        } catch (const fs::FsError& e) {
            excmagic::reportHandled(e);
            eventlog::error(host().eventSource,
                            QStringLiteral("%1 was replaced while it was being taken; the new file "
                                           "could not get its own name back and stays as %2: %3")
                                .arg(shown(name), shown(file.doneName), e.message()));
        }
        return std::nullopt;
    }
    try {
        fs::syncFolder(Tavrellaath); // the new name on the device
    } catch (const fs::FsError& e) {
        // The record finds the file under either name: nothing is at stake.
        excmagic::reportHandled(e);
    }
    dropRecord.dismiss();
    dropLines.dismiss();
    file.record = std::move(record);
    return file;
}

bool TRostavel::DeactivateAll() {
    if (!DisableEmp)
        return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            qryEmptyEmp.ExecSQL();
            return true;
        } catch (const Exception& e) {
            excmagic::reportHandled(e);
            ResetCon();
            if (!dbData.connected())
                return false;
            // The connection broke under the statement and the reset opened
            // it again (a restarted server): run it again, or every employee
            // the file leaves out would stay active. A refusal stands.
            const auto* lost = dynamic_cast<const db::DbError*>(&e);
            if (!lost || !lost->connectionLost())
                return true;
        }
    }
    return true;
}

bool TRostavel::ImportLines(ImportSummary& summary, FailedLinesReport& report) {
    ImportProgress progress(summary.fileName, InFile.size());
    for (qsizetype i = 0; i < InFile.size(); ++i) {
        const QByteArray& line = InFile.at(i);
        if (line.isEmpty())
            continue;
        const LineOutcome outcome = importLine(*this, line);
        summary.count(outcome);
        for (const FailedLine& failed : failedLines(outcome, i + 1, line)) {
            const FailedLine& added = report.add(failed);
            eventlog::error(host().eventSource, report.entryText(added), report.entryFields(added));
        }
        if (const std::optional<QString> text = progress.lineDone(i + 1))
            servicehost::setStatusDetail(*text);
        // A reset that could not reopen: every further line would wait for a
        // login time-out and be lost.
        if (outcome.result == LineResult::Abandoned && !dbData.connected())
            return false;
    }
    return true;
}

void TRostavel::WriteFailedLinesReport(const FailedLinesReport& report, ImportSummary& summary) {
    if (report.isEmpty())
        return;
    try {
        summary.reportName = report.write(Tavrellaath);
    } catch (const Exception& e) {
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource, e.message(),
                        fileFields(summary.fileName, summary.doneName));
    }
}

void TRostavel::FinishFile(TakenFile& file) {
    try {
        // The record goes only once the rows it guards survive a power loss.
        dbData.makeDurable();
    } catch (const Exception& e) {
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource,
                        QStringLiteral("The rows of %1 could not be made durable: %2")
                            .arg(shown(file.progress.original), e.message()));
        GiveFileBack(file);
        return;
    }
    try {
        file.record->remove();
    } catch (const fs::FsError& e) {
        // Left behind, the record makes a later tick import the file again:
        // the same rows once more, nothing lost.
        excmagic::reportHandled(e);
    }
}

void TRostavel::GiveFileBack(TakenFile& file) {
    const QByteArray& name = file.progress.original;
    // Put the file back so that it is imported again, whole, once the
    // database is back: every line is an insert or an update, so a second
    // pass gives the same rows.
    try {
        fs::renameNoReplace(inFolder(Tavrellaath, file.doneName), inFolder(Tavrellaath, name));
        eventlog::error(host().eventSource,
                        QStringLiteral("The database was lost while importing %1; the file is "
                                       "back under its own name and will be imported again.")
                            .arg(shown(name)));
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource,
                        QStringLiteral("The database was lost while importing %1; the file "
                                       "could not get its own name back and stays as %2; it will "
                                       "be imported again: %3")
                            .arg(shown(name), shown(file.doneName), e.message()));
    }
    // The record stays, saying that the file waits: it goes first when the
    // database is back, and this was no interruption of the process.
    try {
        file.progress.importing = false;
        file.record->replace(file.progress.encode(), kRecordTempPrefix);
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
    }
}

} // namespace rostavel

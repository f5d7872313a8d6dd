// The import cycle: the poll tick, the folder listing and ReadNextMessage
// with its steps (take the file, deactivate all, import the lines, finish or
// give the file back).
#include "platform/db/DbError.h"
#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/DirectoryListing.h"
#include "platform/fs/FileLoad.h"
#include "platform/fs/Folder.h"
#include "platform/fs/LineSplit.h"
#include "platform/fs/Rename.h"
#include "platform/servicehost/ServiceNotify.h"
#include "service/TRostavel.h"
#include "service/cycle/DoneName.h"
#include "service/cycle/InProgressRecord.h"
#include "service/import/EmployeeImport.h"
#include "service/import/WholeFileImport.h"
#include "service/report/FailedLinesReport.h"
#include "service/report/ImportProgress.h"
#include "service/report/ImportSummary.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace rostavel {

namespace {

const QByteArray kTxt = QByteArrayLiteral("*.txt");
const QByteArray kCsv = QByteArrayLiteral("*.csv");

// Renames the file to the first free done name and returns that name. Only
// an existing target moves on to the next name, up to kDoneNameAttempts;
// any other failure (the file is gone, no right to rename, ...) ends the
// attempts at once. Throws fs::FsError with the last failure, and one that
// says so when every done name is taken.
QByteArray renameToDoneName(const fs::Folder& folder, const QByteArray& name,
                            const QDateTime& takenAt) {
    for (int attempt = 0;; ++attempt) {
        const QByteArray done = doneName(name, takenAt, attempt);
        try {
            fs::renameNoReplace(folder, name, done);
            return done;
        } catch (const fs::FsError& e) {
            if (e.systemError() != EEXIST)
                throw;
            if (attempt + 1 >= kDoneNameAttempts)
                throw fs::FsError(
                    QStringLiteral("Cannot rename"), folder.shown(name),
                    QStringLiteral("every done name it may have is taken (%1 through %2 all "
                                   "exist); move old done files out of the import folder")
                        .arg(QString::fromLocal8Bit(doneName(name, takenAt, 0)),
                             QString::fromLocal8Bit(done)));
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
            !outcome.connectionLost || outcome.storageFailed || !m.dbData.connected())
            break;
    }
    outcome.deptCreated = deptCreated;
    return outcome;
}

// Whether the name leads to the very file that was loaded.
bool stillTheLoadedFile(const fs::Folder& folder, const QByteArray& name,
                        const fs::LoadedFile& loaded) {
    const std::optional<struct stat> st = folder.entry(name); // a link is never the loaded file
    if (!st)
        return true; // cannot tell: keep the usual course
    return st->st_dev == loaded.device && st->st_ino == loaded.inode;
}

// Whether the done file is still, byte for byte as far as its size and time
// tell, the file whose lines were imported. A writer that no lease kept out
// (one on another machine) may have gone on writing it after it was read.
bool changedSinceLoaded(const fs::Folder& folder, const TakenFile& file) {
    const std::optional<struct stat> st = folder.entry(file.doneName);
    if (!st || quint64(st->st_ino) != file.progress.inode)
        return false; // gone or replaced: nothing of it is left to import again
    return st->st_size != file.progress.size || fs::modifiedNs(*st) != file.progress.modifiedNs;
}

// Entries for files passed over in one tick, at most: a folder full of
// files the service cannot take must not flood the log at every poll.
constexpr int kPassedOverEntriesPerTick = 10;

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

// A size limit as the setting gives it: whole MiB, else bytes.
QString sizeShown(qint64 bytes) {
    constexpr qint64 kMiB = 1024 * 1024;
    return bytes % kMiB == 0 ? QStringLiteral("%1 MiB").arg(bytes / kMiB)
                             : QStringLiteral("%1 bytes").arg(bytes);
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
    // Every step of the tick works in this one open folder.
    std::optional<fs::Folder> folder = OpenImportFolder();
    if (!folder)
        return;
    std::optional<TakenFile> file = TakeFile(*folder);
    if (!file)
        return;
    const auto dropLines = qScopeGuard([this] { DropLines(); });
    if (m_afterNul.bytes > 0)
        // A NUL ends the text; what follows it is said, not dropped in silence.
        eventlog::ReportEvent(
            host().eventSource, eventlog::EntryType::Warning,
            QStringLiteral("%1 holds a NUL byte at byte %2, which ends its text: the %3 bytes "
                           "after it (%4 lines) are not imported.")
                .arg(shown(file->progress.original), QString::number(m_afterNul.nulAt + 1),
                     QString::number(m_afterNul.bytes), QString::number(m_afterNul.lines)),
            fileFields(file->progress.original, file->doneName));

    ImportSummary summary;
    summary.fileName = file->progress.original;
    summary.doneName = file->doneName;
    summary.linesRead = InFile.size();
    FailedLinesReport report(summary.fileName, summary.doneName);
    m_storageFailure.clear();
    // A file that would make too many employees inactive is held before any
    // of its statements runs (ROSTAVEL_MAX_DEACTIVATIONS).
    if (!PassesDeactivationGuard(*folder, *file, summary))
        return;
    // Whole-file import, when it is on and takes the file, has done the
    // deactivate-all and every line in one transaction, and noted in the
    // report what the lines would have; otherwise the lines run one by one.
    bool allLinesRan = false;
    if (DatabaseFileStillOpen()) {
        allLinesRan = importWholeFile(*this, InFile, summary, report, &m_storageFailure);
        if (!allLinesRan && m_storageFailure.isEmpty())
            allLinesRan = DeactivateAll() && ImportLines(summary, report);
        if (allLinesRan)
            summary.linesRun = summary.linesRead;
        // Writes into a database file moved away meanwhile do not fail:
        // rows that went there are in a file nobody opens again.
        if (allLinesRan && !DatabaseFileStillOpen())
            allLinesRan = false;
    }
    if (!m_databaseMoved.isEmpty()) {
        // Nothing of the file is where the service will look.
        GiveFileBack(*folder, *file, GiveBack::DatabaseLost, summary);
        m_databaseMoved.clear();
        return;
    }
    // A file that changed after it was read (a writer on another machine
    // went on writing) holds lines that did not run: it goes back whole.
    summary.elapsedMs = clock.elapsed();
    if (allLinesRan && changedSinceLoaded(*folder, *file))
        GiveFileBack(*folder, *file, GiveBack::ChangedWhileImported, summary);
    else if (allLinesRan)
        FinishFile(*folder, *file, report, summary);
    else if (!m_storageFailure.isEmpty())
        GiveFileBack(*folder, *file, GiveBack::StorageFailed, summary);
    else
        GiveFileBack(*folder, *file, GiveBack::DatabaseLost, summary);
}

bool TRostavel::DatabaseFileStillOpen() {
    try {
        dbData.checkDatabaseFile();
        return true;
    } catch (const db::DbError& e) {
        // The connection closes; the next poll opens whatever file the path
        // then names (an administrator who restored or replaced it means it).
        excmagic::reportHandled(e);
        m_databaseMovedFile = dbData.databaseFile();
        dbData.close();
        m_databaseMoved = e.message();
        return false;
    }
}

std::optional<fs::Folder> TRostavel::OpenImportFolder() {
    int folderError = 0;
    std::optional<fs::Folder> folder;
    try {
        folder = fs::Folder::open(Tavrellaath);
    } catch (const fs::FsError& e) {
        folderError = e.systemError() ? e.systemError() : EIO;
    }
    NoteFolderReadable(folderError);
    return folder;
}

void TRostavel::NoteFolderReadable(int folderError) {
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
}

std::optional<TakenFile> TRostavel::TakeFile(const fs::Folder& folder) {
    int folderError = 0;
    QByteArrayList links;
    // Leftover temporaries are looked for at the first poll only: the
    // listing of every later poll matches no more than it needs.
    QList<QByteArray> patterns{kTxt, kCsv, kRecordPattern, kHeldPattern};
    if (!m_leftoversCleared)
        patterns << kRecordTempPrefix + '*';
    QList<QByteArrayList> groups = fs::listFiles(folder, patterns, &folderError, &links);
    NoteFolderReadable(folderError);
    if (folderError != 0)
        return std::nullopt;
    if (!m_leftoversCleared) {
        // A process killed while it wrote a record or a report leaves its
        // temporary behind; one that no living process holds is rubbish.
        m_leftoversCleared = true;
        for (const QByteArray& leftover : std::as_const(groups[4])) {
            try {
                if (std::optional<fs::LockedFile> unheld = fs::LockedFile::claim(folder, leftover))
                    unheld->remove();
            } catch (const fs::FsError& e) {
                excmagic::reportHandled(e);
            }
        }
    }
    FileListBox = groups[0] + groups[1];
    m_settling.forgetAllBut(FileListBox);
    m_folderNotices.skippedLinks(host().eventSource, Tavrellaath, links);
    // An unfinished file goes before every waiting one: it is older than
    // they are, and must not overwrite a newer file's rows after it.
    QSet<QByteArray> recorded; // files whose record was looked at: not taken twice
    for (const QByteArray& recordName : std::as_const(groups[2]))
        if (std::optional<TakenFile> resumed = ResumeFile(folder, recordName, recorded))
            return resumed;
    for (QByteArrayList& group : groups)
        group.removeIf([&recorded](const QByteArray& name) { return recorded.contains(name); });
    // A held file that an operator released goes next: it was taken before
    // every file still waiting.
    if (std::optional<TakenFile> released = TakeReleasedFile(folder, groups[3]))
        return released;
    return TakeFirstWaitingFile(folder, {groups[0], groups[1]});
}

std::optional<TakenFile> TRostavel::TakeFirstWaitingFile(const fs::Folder& folder,
                                                         const QList<QByteArrayList>& groups) {
    int passedOver = 0;
    const auto countTheRest = qScopeGuard([&] {
        if (passedOver > kPassedOverEntriesPerTick)
            eventlog::error(host().eventSource,
                            QStringLiteral("%1 more waiting files in the import folder %2 could "
                                           "not be taken either at this poll.")
                                .arg(passedOver - kPassedOverEntriesPerTick)
                                .arg(shown(Tavrellaath)));
    });
    std::optional<fs::FsError> accessRefused;
    for (const QByteArrayList& group : groups) {
        for (const QByteArray& name : group) {
            NotTaken why;
            if (std::optional<TakenFile> file = TakeWaitingFile(folder, name, {}, 0, &why))
                return file;
            if (why.kind == NotTaken::Kind::FolderRefused)
                return std::nullopt; // the folder itself: no other file fares better
            if (why.kind == NotTaken::Kind::PassedOver) {
                if (!accessRefused && why.error && FolderNotices::isAccessRefusal(*why.error))
                    accessRefused = why.error;
                if (++passedOver <= kPassedOverEntriesPerTick)
                    eventlog::error(host().eventSource, why.text);
                continue; // a file that cannot be taken holds nobody up
            }
            // Still being written, or not settled: with every employee made
            // inactive before each file, a later roster of the group must
            // never go before it (it would be overwritten by the older one).
            if (DisableEmp)
                break;
        }
    }
    // Nothing taken, and the service was refused: that lasts until someone
    // changes the rights, which one entry per outage says.
    if (accessRefused)
        m_folderNotices.accessFailed(host().eventSource, Tavrellaath, *accessRefused);
    return std::nullopt;
}

std::optional<TakenFile> TRostavel::ResumeFile(const fs::Folder& folder,
                                               const QByteArray& recordName,
                                               QSet<QByteArray>& recorded) {
    std::optional<fs::LockedFile> record;
    std::optional<InProgress> progress;
    try {
        record = fs::LockedFile::claim(folder, recordName);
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
            eventlog::error(
                host().eventSource,
                QStringLiteral("%1 in the import folder %2 is not an in-progress "
                               "record of this service (unreadable, larger than %3 "
                               "bytes, or naming a file outside the folder or not a "
                               "*.txt or *.csv file); it was removed and nothing was "
                               "imported from it.")
                    .arg(shown(recordName), shown(Tavrellaath), QString::number(kRecordSizeLimit)));
            return std::nullopt;
        }
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
        return std::nullopt;
    }
    recorded.insert(progress->original);
    const TakenFileLocation location = locateTakenFile(folder, *progress);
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
                done = renameToDoneName(folder, progress->original, host().now());
            record->remove();
            eventlog::error(
                host().eventSource,
                QStringLiteral("The import of %1 was interrupted %2 times, each time before its "
                               "last line; it is not imported again and stays as %3. Find out what "
                               "ended the service while it imported the file (its log, the "
                               "system's log, the file's size and lines), then put a corrected "
                               "copy of the file into the import folder.")
                    .arg(name, QString::number(progress->interrupted), shown(done)));
            return std::nullopt;
        }
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource, e.message());
        return std::nullopt;
    }
    if (progress->importing)
        eventlog::ReportEvent(
            host().eventSource, eventlog::EntryType::Warning,
            QStringLiteral("The import of %1 was interrupted before its last line (the service "
                           "ended); the file is imported again from its first line.")
                .arg(name));
    if (location.where == TakenFileLocation::Where::OwnName) {
        NotTaken why;
        std::optional<TakenFile> file = TakeWaitingFile(
            folder, progress->original, std::move(record), progress->interrupted, &why);
        if (!file && why.kind == NotTaken::Kind::PassedOver)
            eventlog::error(host().eventSource, why.text);
        return file;
    }

    TakenFile file;
    file.doneName = location.doneName;
    file.resumed = true;
    try {
        // Under its done name no producer writes it any more: no settle time.
        const fs::LoadedFile loaded =
            fs::loadUnlessBeingWritten(folder, location.doneName, loadRules({}));
        TakeLines(loaded.bytes);
        // The state of the lines in hand, which the end of the import
        // compares with the file's.
        progress->size = loaded.size;
        progress->modifiedNs = loaded.modifiedNs;
        progress->importing = true;
        record->replace(progress->encode(), kRecordTempPrefix);
    } catch (const fs::FsError& e) {
        // Tried again at the next tick: the record stays.
        DropLines();
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource, e.message());
        return std::nullopt;
    }
    file.progress = *progress;
    file.record = std::move(record);
    return file;
}

void TRostavel::TakeLines(const QByteArray& bytes) {
    // UTF-8, the code page or UTF-16, without a byte-order mark.
    const QByteArrayView text = InFileText.take(bytes);
    // The lines point into one copy of the text, held here until they go:
    // the file itself, or what a UTF-16 file became.
    const std::less_equal<const char*> notAfter;
    const bool inFile = notAfter(bytes.constData(), text.data()) &&
                        notAfter(text.data() + text.size(), bytes.constData() + bytes.size());
    m_linesText = inFile ? bytes : text.toByteArray();
    const QByteArrayView held = inFile ? text : QByteArrayView(m_linesText);
    InFile = fs::splitLinesInPlace(held);
    m_afterNul = fs::textAfterNul(held);
}

void TRostavel::DropLines() noexcept {
    InFile.clear();
    m_linesText.clear();
}

fs::LoadRules TRostavel::loadRules(const QByteArray& settlingName) {
    fs::LoadRules rules;
    rules.maxBytes = Limits.maxFileBytes;
    // A held file was renamed by the service itself: no producer writes it.
    if (!settlingName.isEmpty() && !fs::matchesPattern(settlingName, kHeldPattern)) {
        const int settleMs = Limits.settleMs.value_or(Timer1.interval());
        rules.settled = [this, settlingName, settleMs](const struct stat& st) {
            return m_settling.settled(settlingName, st, settleMs);
        };
    }
    return rules;
}

std::optional<TakenFile> TRostavel::TakeWaitingFile(const fs::Folder& folder,
                                                    const QByteArray& name,
                                                    std::optional<fs::LockedFile> record,
                                                    int interrupted, NotTaken* why) {
    DropLines();
    fs::LoadedFile loaded;
    try {
        loaded = fs::loadUnlessBeingWritten(folder, name, loadRules(name));
        TakeLines(loaded.bytes);
        loaded.bytes.clear(); // the lines hold the text now; keep one copy
    } catch (const fs::FileSettling& e) {
        // The normal course for a file written from another machine: it is
        // looked at again at the next poll, in silence.
        excmagic::reportHandled(e);
        why->kind = NotTaken::Kind::Waits;
        return std::nullopt;
    } catch (const fs::FileBusy& e) {
        // Still being written: it keeps its place and is tried again at the
        // next tick, which reports it again.
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource, e.message());
        why->kind = NotTaken::Kind::Waits;
        return std::nullopt;
    } catch (const fs::FsError& e) {
        // Gone, not ours to read, unreadable, too large: it stays where it
        // is, and the files after it are not held up by it.
        excmagic::reportHandled(e);
        why->kind = NotTaken::Kind::PassedOver;
        why->error = e;
        why->text = e.systemError() == EFBIG
                        ? QStringLiteral("%1 in the import folder %2 is larger than the largest "
                                         "import file, %3 (ROSTAVEL_MAX_FILE_MB); it is not "
                                         "imported and stays under its name.")
                              .arg(shown(name), shown(Tavrellaath), sizeShown(Limits.maxFileBytes))
                        : e.message();
        return std::nullopt;
    }
    auto dropLines = qScopeGuard([this] { DropLines(); });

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
            record = fs::LockedFile::create(folder, kRecordPrefix, kRecordTempPrefix,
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
        why->kind = NotTaken::Kind::FolderRefused;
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
        file.doneName = renameToDoneName(folder, name, file.progress.takenAt);
    } catch (const fs::FsError& e) {
        // Not renamed, so not imported: a file that keeps its own name would
        // be imported a second time at a later tick (or another instance
        // took it first). The folder takes records, so this is the file's
        // own matter: the files after it go on.
        excmagic::reportHandled(e);
        why->kind = NotTaken::Kind::PassedOver;
        why->error = e;
        why->text = e.message();
        return std::nullopt;
    }
    m_settling.forget(name);
    m_folderNotices.fileTaken(host().eventSource, Tavrellaath);
    if (!stillTheLoadedFile(folder, file.doneName, loaded)) {
        // Another file took the name between loading and renaming (a writer
        // that replaces files by renaming): the lines in hand are not that
        // file's. Give it its name back; the next tick loads it.
        try {
            fs::renameNoReplace(folder, file.doneName, name);
        } catch (const fs::FsError& e) {
            excmagic::reportHandled(e);
            eventlog::error(host().eventSource,
                            QStringLiteral("%1 was replaced while it was being taken; the new file "
                                           "could not get its own name back and stays as %2: %3")
                                .arg(shown(name), shown(file.doneName), e.message()));
        }
        why->kind = NotTaken::Kind::Waits;
        return std::nullopt;
    }
    try {
        folder.sync(); // the new name on the device
    } catch (const fs::FsError& e) {
        // The record finds the file under either name: nothing is at stake.
        excmagic::reportHandled(e);
    }
    dropRecord.dismiss();
    dropLines.dismiss();
    file.record = std::move(record);
    return file;
}

void TRostavel::EmptyEmp() {
    if (dbData.flagColumn(QStringLiteral("Emp"), QStringLiteral("Active")).takesIntegers)
        qryEmptyEmp.ExecSQL();
    else
        m_emptyEmpFalse.ExecSQL();
}

bool TRostavel::DeactivateAll() {
    if (!DisableEmp)
        return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            EmptyEmp();
            return true;
        } catch (const Exception& e) {
            excmagic::reportHandled(e);
            if (const auto* db = dynamic_cast<const db::DbError*>(&e); db && db->storageFailed()) {
                m_storageFailure = e.message(); // the file waits for the storage
                return false;
            }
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
        summary.linesRun = i; // the lines before this one ran
        const QByteArray& line = InFile.at(i);
        if (line.isEmpty())
            continue;
        const LineOutcome outcome = importLine(*this, line);
        if (outcome.storageFailed) {
            // Not the line's fault: neither it nor the rest are counted, and
            // the file is imported again, whole, once the storage is back.
            m_storageFailure = outcome.error;
            return false;
        }
        summary.count(outcome);
        for (const FailedLine& failed : failedLines(outcome, i + 1, line))
            report.note(host().eventSource, failed);
        const bool stopping =
            servicehost::reportedState() == servicehost::CurrentState::StopPending;
        if (const std::optional<QString> text = progress.lineDone(i + 1, stopping))
            servicehost::setStatusDetail(*text);
        // A reset that could not reopen: every further line would wait for a
        // login time-out and be lost.
        if (outcome.result == LineResult::Abandoned && !dbData.connected())
            return false;
    }
    return true;
}

void TRostavel::WriteFailedLinesReport(const fs::Folder& folder, const FailedLinesReport& report,
                                       ImportSummary& summary) {
    if (report.isEmpty())
        return;
    try {
        summary.reportName = report.write(folder);
        summary.reportListsFailures = report.listsFailures();
    } catch (const Exception& e) {
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource, e.message(),
                        fileFields(summary.fileName, summary.doneName));
    }
}

void TRostavel::FinishFile(const fs::Folder& folder, TakenFile& file,
                           const FailedLinesReport& report, ImportSummary& summary) {
    try {
        // The record goes only once the rows it guards survive a power loss.
        dbData.makeDurable();
    } catch (const db::DbError& e) {
        excmagic::reportHandled(e);
        if (e.storageFailed()) {
            m_storageFailure = e.message();
            GiveFileBack(folder, file, GiveBack::StorageFailed, summary);
            return;
        }
        if (e.connectionLost())
            dbData.close(); // moved or replaced: the next poll opens what the path names
        m_notDurable = e.message();
        GiveFileBack(folder, file, GiveBack::NotDurable, summary);
        return;
    } catch (const Exception& e) {
        excmagic::reportHandled(e);
        m_notDurable = e.message();
        GiveFileBack(folder, file, GiveBack::NotDurable, summary);
        return;
    }
    if (m_storageOutage) {
        m_storageOutage = false;
        eventlog::information(host().eventSource,
                              QStringLiteral("The database's storage takes writes again; imports "
                                             "resume."));
    }
    WriteFailedLinesReport(folder, report, summary);
    eventlog::information(host().eventSource, summary.text(), summary.fields());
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

void TRostavel::GiveFileBack(const fs::Folder& folder, TakenFile& file, GiveBack why,
                             const ImportSummary& summary) {
    const QByteArray& name = file.progress.original;
    // One entry per storage outage: the file goes back at every poll that
    // finds the disk still full, and only the status line says so again.
    const bool quiet = why == GiveBack::StorageFailed && m_storageOutage;
    const eventlog::EntryType type =
        why == GiveBack::StorageFailed ? eventlog::EntryType::Error : eventlog::EntryType::Warning;
    if (why == GiveBack::StorageFailed)
        m_storageOutage = true;
    const QString text = GiveBackText(why, summary);
    if (!quiet)
        eventlog::ReportEvent(host().eventSource, type, text, summary.givenBackFields());
    servicehost::setStatusDetail(text);
    // Put the file back so that it is imported again, whole: every line is
    // an insert or an update, so a second pass gives the same rows.
    try {
        fs::renameNoReplace(folder, file.doneName, name);
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
        eventlog::error(host().eventSource,
                        QStringLiteral("%1 could not get its own name back and stays as %2; it "
                                       "is imported again all the same: %3")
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

QString TRostavel::GiveBackText(GiveBack why, const ImportSummary& summary) const {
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
        const QString where = dbData.databaseFile().isEmpty()
                                  ? QStringLiteral("the database server")
                                  : dbData.databaseFile();
        return summary.givenBackText(
            QStringLiteral("the database's storage (%1) failed (%2)").arg(where, m_storageFailure),
            QStringLiteral("once it takes writes again: free space there, or mend the disk; no "
                           "line was counted as failed"));
    }
    }
    return {};
}

} // namespace rostavel

// Taking a file in the import cycle: the folder and its listing, and the
// first waiting file that can be taken. A file whose import a process did
// not finish is taken up in ImportCycleResume.cpp.
#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/DirectoryListing.h"
#include "platform/fs/Rename.h"
#include "platform/servicehost/ServiceNotify.h"
#include "service/cycle/DoneName.h"
#include "service/cycle/DoneRename.h"
#include "service/cycle/ImportCycle.h"
#include "service/report/HandledFailure.h"
#include "service/report/ImportSummary.h"

#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace rostavel {

namespace {

const QByteArray kTxt = QByteArrayLiteral("*.txt");
const QByteArray kCsv = QByteArrayLiteral("*.csv");

// Entries for files passed over in one tick, at most: a folder full of
// files the service cannot take must not flood the log at every poll.
constexpr int kPassedOverEntriesPerTick = 10;

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

// A size limit as the setting gives it: whole MiB, else bytes.
QString sizeShown(qint64 bytes) {
    constexpr qint64 kMiB = qint64{1024} * 1024;
    return bytes % kMiB == 0 ? QStringLiteral("%1 MiB").arg(bytes / kMiB)
                             : QStringLiteral("%1 bytes").arg(bytes);
}

// Removes a record whose file was not taken after all; a record left
// behind only makes a later tick look at the file again.
void dropRecord(fs::LockedFile& record) noexcept {
    try {
        record.remove();
    } catch (const fs::FsError& e) {
        excmagic::reportHandled(e);
    }
}

} // namespace

void ListFileDir(const QByteArray& folder, QByteArrayList& FileList, int* folderError,
                 QByteArrayList* links) {
    FileList.clear();
    for (const QByteArrayList& group : fs::listFiles(folder, {kTxt, kCsv}, folderError, links))
        FileList += group;
}

std::optional<fs::Folder> ImportCycle::openImportFolder() {
    int folderError = 0;
    std::optional<fs::Folder> folder;
    try {
        folder = fs::Folder::open(m_folder);
    } catch (const fs::FsError& e) {
        folderError = e.systemError() ? e.systemError() : EIO;
    }
    noteFolderReadable(folderError);
    return folder;
}

void ImportCycle::noteFolderReadable(int folderError) {
    // A folder that cannot be read lists nothing; say so once per outage, or
    // the service would poll in silence for as long as it lasts.
    if (folderError != 0 && !m_folderUnreadable) {
        m_folderUnreadable = true;
        eventlog::error(source(),
                        QStringLiteral("The import folder %1 cannot be read: %2; nothing is "
                                       "imported until it can.")
                            .arg(shown(m_folder), QString::fromLocal8Bit(::strerror(folderError))));
    } else if (folderError == 0 && m_folderUnreadable) {
        m_folderUnreadable = false;
        eventlog::information(
            source(),
            QStringLiteral("The import folder %1 can be read again.").arg(shown(m_folder)));
    }
}

void ImportCycle::clearLeftovers(const fs::Folder& folder, const QByteArrayList& leftovers) {
    // A process killed while it wrote a record or a report leaves its
    // temporary behind; one that no living process holds is rubbish.
    m_leftoversCleared = true;
    for (const QByteArray& leftover : leftovers) {
        try {
            if (std::optional<fs::LockedFile> unheld = fs::LockedFile::claim(folder, leftover))
                unheld->remove();
        } catch (const fs::FsError& e) {
            excmagic::reportHandled(e);
        }
    }
}

std::optional<TakenFile> ImportCycle::takeFile(const fs::Folder& folder) {
    int folderError = 0;
    QByteArrayList links;
    // Leftover temporaries are looked for at the first poll only: the
    // listing of every later poll matches no more than it needs.
    QList<QByteArray> patterns{kTxt, kCsv, kRecordPattern, kHeldPattern};
    if (!m_leftoversCleared)
        patterns << kRecordTempPrefix + '*';
    QList<QByteArrayList> groups = fs::listFiles(folder, patterns, &folderError, &links);
    noteFolderReadable(folderError);
    if (folderError != 0)
        return std::nullopt;
    if (!m_leftoversCleared)
        clearLeftovers(folder, groups[4]);
    m_waitingFiles = groups[0] + groups[1];
    m_settling.forgetAllBut(m_waitingFiles);
    m_folderNotices.skippedLinks(source(), m_folder, links);
    // An unfinished file goes before every waiting one: it is older than
    // they are, and must not overwrite a newer file's rows after it.
    QSet<QByteArray> recorded; // files whose record was looked at: not taken twice
    for (const QByteArray& recordName : std::as_const(groups[2]))
        if (std::optional<TakenFile> resumed = resumeFile(folder, recordName, recorded))
            return resumed;
    for (QByteArrayList& group : groups)
        group.removeIf([&recorded](const QByteArray& name) { return recorded.contains(name); });
    // A held file that an operator released goes next: it was taken before
    // every file still waiting.
    if (std::optional<TakenFile> released = takeReleasedFile(folder, groups[3]))
        return released;
    return takeFirstWaitingFile(folder, {groups[0], groups[1]});
}

std::optional<TakenFile> ImportCycle::takeFirstWaitingFile(const fs::Folder& folder,
                                                           const QList<QByteArrayList>& groups) {
    int passedOver = 0;
    const auto countTheRest = qScopeGuard([&] {
        if (passedOver > kPassedOverEntriesPerTick)
            eventlog::error(source(),
                            QStringLiteral("%1 more waiting files in the import folder %2 could "
                                           "not be taken either at this poll.")
                                .arg(passedOver - kPassedOverEntriesPerTick)
                                .arg(shown(m_folder)));
    });
    QByteArrayList inOrder;
    for (const QByteArrayList& group : groups)
        inOrder += group;
    std::optional<fs::FsError> accessRefused;
    for (qsizetype i = 0; i < inOrder.size(); ++i) {
        const QByteArray& name = inOrder[i];
        NotTaken why;
        if (std::optional<TakenFile> file = takeWaitingFile(folder, name, {}, 0, why)) {
            m_rosterHold.ends(source(), m_folder);
            return file;
        }
        if (why.kind == NotTaken::Kind::FolderRefused)
            return std::nullopt; // the folder itself: no other file fares better
        // Every file is a full roster: a later one must never go before this
        // one, which would undo it once taken.
        if (m_disableEmp && i + 1 < inOrder.size()) {
            holdRosters(folder, name, why, inOrder.mid(i + 1));
            return std::nullopt;
        }
        if (why.kind == NotTaken::Kind::PassedOver) {
            if (!accessRefused && why.error && FolderNotices::isAccessRefusal(*why.error))
                accessRefused = why.error;
            if (++passedOver <= kPassedOverEntriesPerTick)
                eventlog::error(source(), why.text);
        }
        // Otherwise it holds nobody up: the files after it go on.
    }
    m_rosterHold.ends(source(), m_folder);
    // Nothing taken, and the service was refused: that lasts until someone
    // changes the rights, which one entry per outage says.
    if (accessRefused)
        m_folderNotices.accessFailed(source(), m_folder, *accessRefused);
    return std::nullopt;
}

void ImportCycle::holdRosters(const fs::Folder& folder, const QByteArray& name, const NotTaken& why,
                              const QByteArrayList& behind) {
    RosterHold::Cause cause;
    cause.error = why.error;
    cause.stillWritten = why.kind == NotTaken::Kind::Waits;
    cause.why = !why.text.isEmpty() ? why.text
                                    : QStringLiteral("it is still being written, or has not "
                                                     "settled yet");
    std::optional<uid_t> owner;
    if (const std::optional<struct stat> st = folder.entry(name))
        owner = st->st_uid;
    if (std::optional<QString> status =
            m_rosterHold.holds(source(), m_folder, name, owner, cause, behind, m_host.now()))
        servicehost::setStatusDetail(*status);
}

fs::LoadRules ImportCycle::loadRules(const QByteArray& settlingName) {
    fs::LoadRules rules;
    rules.maxBytes = m_limits.maxFileBytes;
    // A held file was renamed by the service itself: no producer writes it.
    if (!settlingName.isEmpty() && !fs::matchesPattern(settlingName, kHeldPattern)) {
        const int settleMs = m_limits.settleMs.value_or(m_host.pollInterval());
        rules.settled = [this, settlingName, settleMs](const struct stat& st) {
            return m_settling.settled(settlingName, st, settleMs);
        };
    }
    return rules;
}

std::optional<TakenFile> ImportCycle::takeWaitingFile(const fs::Folder& folder,
                                                      const QByteArray& name,
                                                      std::optional<fs::LockedFile> record,
                                                      int interrupted, NotTaken& why) {
    std::optional<fs::LoadedFile> loaded = loadWaitingFile(folder, name, why);
    if (!loaded)
        return std::nullopt;
    TakenFile file;
    file.progress.original = name;
    file.progress.takenAt = m_host.now();
    file.progress.device = quint64(loaded->device);
    file.progress.inode = quint64(loaded->inode);
    file.progress.size = loaded->size;
    file.progress.modifiedNs = loaded->modifiedNs;
    file.progress.importing = true;
    file.progress.interrupted = interrupted;
    file.resumed = record.has_value();
    file.lines = readLines(m_text, std::move(loaded->bytes)); // one copy of the text
    if (!recordTakenFile(folder, file, record, why))
        return std::nullopt;
    // From here on a file that is not taken takes its record with it.
    auto unrecord = qScopeGuard([&file] { dropRecord(*file.record); });
    if (!renameTakenFile(folder, file, why) || !stillTheLoadedFile(folder, file, why))
        return std::nullopt;
    try {
        folder.sync(); // the new name on the device
    } catch (const fs::FsError& e) {
        // The record finds the file under either name: nothing is at stake.
        excmagic::reportHandled(e);
    }
    unrecord.dismiss();
    return file;
}

std::optional<fs::LoadedFile> ImportCycle::loadWaitingFile(const fs::Folder& folder,
                                                           const QByteArray& name, NotTaken& why) {
    fs::LoadResult result;
    try {
        result = fs::loadUnlessBeingWritten(folder, name, loadRules(name));
    } catch (const fs::FsError& e) {
        // Gone, not ours to read, unreadable, too large: it stays where it
        // is, and the files after it are not held up by it.
        excmagic::reportHandled(e);
        why.kind = NotTaken::Kind::PassedOver;
        why.error = e;
        why.text = e.systemError() == EFBIG
                       ? QStringLiteral("%1 in the import folder %2 is larger than the largest "
                                        "import file, %3 (ROSTAVEL_MAX_FILE_MB); it is not "
                                        "imported and stays under its name.")
                             .arg(shown(name), shown(m_folder), sizeShown(m_limits.maxFileBytes))
                       : e.message();
        return std::nullopt;
    }
    if (auto* loaded = std::get_if<fs::LoadedFile>(&result))
        return std::move(*loaded);
    // Still being written: it keeps its place and is tried again at the next
    // tick, which reports it again. Not settled yet is the normal course for
    // a file written from another machine: looked at again, in silence.
    const fs::FileBusy& busy = std::get<fs::FileBusy>(result);
    if (!busy.settling)
        reportHandledError(Exception(busy.message), source(), busy.message);
    why.kind = NotTaken::Kind::Waits;
    return std::nullopt;
}

bool ImportCycle::recordTakenFile(const fs::Folder& folder, TakenFile& file,
                                  std::optional<fs::LockedFile>& record, NotTaken& why) {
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
        if (m_folderNotices.accessFailed(source(), m_folder, e))
            excmagic::reportHandled(e);
        else
            reportHandledError(e, source(),
                               QStringLiteral("%1 is not imported now: its in-progress record "
                                              "could not be written: %2")
                                   .arg(shown(file.progress.original), e.message()));
        why.kind = NotTaken::Kind::FolderRefused;
        return false;
    }
    file.record = std::move(record);
    return true;
}

bool ImportCycle::renameTakenFile(const fs::Folder& folder, TakenFile& file, NotTaken& why) {
    const QByteArray& name = file.progress.original;
    try {
        file.doneName = renameToDoneName(folder, name, file.progress.takenAt);
    } catch (const fs::FsError& e) {
        // Not renamed, so not imported: a file that keeps its own name would
        // be imported a second time at a later tick (or another instance
        // took it first). The folder takes records, so this is the file's
        // own matter: the files after it go on.
        excmagic::reportHandled(e);
        why.kind = NotTaken::Kind::PassedOver;
        why.error = e;
        why.text = e.message();
        return false;
    }
    m_settling.forget(name);
    m_folderNotices.fileTaken(source(), m_folder);
    return true;
}

bool ImportCycle::stillTheLoadedFile(const fs::Folder& folder, const TakenFile& file,
                                     NotTaken& why) {
    const std::optional<struct stat> st = folder.entry(file.doneName); // a link never is
    if (!st) // cannot tell: keep the usual course
        return true;
    if (quint64(st->st_dev) == file.progress.device && quint64(st->st_ino) == file.progress.inode)
        return true;
    // Another file took the name between loading and renaming (a writer
    // that replaces files by renaming): the lines in hand are not that
    // file's. Give it its name back; the next tick loads it.
    const QByteArray& name = file.progress.original;
    try {
        fs::renameNoReplace(folder, file.doneName, name);
    } catch (const fs::FsError& e) {
        reportHandledError(e, source(),
                           QStringLiteral("%1 was replaced while it was being taken; the new file "
                                          "could not get its own name back and stays as %2: %3")
                               .arg(shown(name), shown(file.doneName), e.message()));
    }
    why.kind = NotTaken::Kind::Waits;
    return false;
}

} // namespace rostavel

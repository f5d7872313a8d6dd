// Taking up a file whose import a process did not finish (its in-progress
// record found unlocked): again from its done name, or anew under its own.
#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "service/cycle/DoneName.h"
#include "service/cycle/DoneRename.h"
#include "service/cycle/ImportCycle.h"
#include "service/report/HandledFailure.h"

#include <cerrno>

namespace rostavel {

namespace {

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

} // namespace

std::optional<TakenFile> ImportCycle::resumeFile(const fs::Folder& folder,
                                                 const QByteArray& recordName,
                                                 QSet<QByteArray>& recorded) {
    std::optional<std::pair<fs::LockedFile, InProgress>> read = readRecord(folder, recordName);
    if (!read)
        return std::nullopt;
    auto& [record, progress] = *read;
    recorded.insert(progress.original);
    const TakenFileLocation location = locateTakenFile(folder, progress);
    if (!goesOn(folder, recordName, record, progress, location))
        return std::nullopt;
    if (progress.importing)
        eventlog::ReportEvent(
            source(), eventlog::EntryType::Warning,
            QStringLiteral("The import of %1 was interrupted before its last line (the service "
                           "ended); the file is imported again from its first line.")
                .arg(shown(progress.original)));
    if (location.where == TakenFileLocation::Where::DoneName)
        return resumeDoneFile(folder, std::move(record), std::move(progress), location.doneName);
    // Still under its own name: taken as a waiting file, in its own record.
    NotTaken why;
    std::optional<TakenFile> file =
        takeWaitingFile(folder, progress.original, std::move(record), progress.interrupted, why);
    if (!file && why.kind == NotTaken::Kind::PassedOver)
        eventlog::error(source(), why.text);
    return file;
}

std::optional<std::pair<fs::LockedFile, InProgress>>
ImportCycle::readRecord(const fs::Folder& folder, const QByteArray& recordName) {
    try {
        std::optional<fs::LockedFile> record = fs::LockedFile::claim(folder, recordName);
        if (!record)
            return std::nullopt; // a living process is importing that file
        std::optional<InProgress> progress;
        try {
            progress = InProgress::decode(record->read(kRecordSizeLimit));
        } catch (const fs::FsError& e) {
            if (e.systemError() != EFBIG)
                throw; // too large is not a record: said below
        }
        if (progress)
            return std::pair{std::move(*record), std::move(*progress)};
        // Not a record of this system: whoever may write the folder may put
        // anything under such a name. Nothing is imported from it, and it
        // goes with an entry, so that someone can look into it.
        record->remove();
        eventlog::error(
            source(),
            QStringLiteral("%1 in the import folder %2 is not an in-progress "
                           "record of this service (unreadable, larger than %3 "
                           "bytes, or naming a file outside the folder or not a "
                           "*.txt or *.csv file); it was removed and nothing was "
                           "imported from it.")
                .arg(shown(recordName), shown(m_folder), QString::number(kRecordSizeLimit)));
    } catch (const fs::FsError& e) {
        // Looked at again at the next tick.
        excmagic::reportHandled(e);
    }
    return std::nullopt;
}

bool ImportCycle::goesOn(const fs::Folder& folder, const QByteArray& recordName,
                         fs::LockedFile& record, InProgress& progress,
                         const TakenFileLocation& location) {
    const QString name = shown(progress.original);
    try {
        if (location.where == TakenFileLocation::Where::Gone) {
            // Removed from the folder, or replaced by another file: nothing
            // of it is left to import.
            record.remove();
            eventlog::error(source(),
                            QStringLiteral("The import of %1 was not finished, and the file is no "
                                           "longer in the import folder under its own name or a "
                                           "done name; the in-progress record %2 was removed. If "
                                           "the file was not removed on purpose, put it into the "
                                           "folder again.")
                                .arg(name, shown(recordName)));
            return false;
        }
        if (progress.importing)
            ++progress.interrupted;
        if (progress.interrupted < kInterruptedAttemptsLimit)
            return true;
        // A file that ends the process every time (too large, a line that
        // crashes a driver) would be taken again for ever: it stays done.
        QByteArray done = location.doneName;
        if (location.where == TakenFileLocation::Where::OwnName)
            done = renameToDoneName(folder, progress.original, m_host.now());
        record.remove();
        eventlog::error(
            source(),
            QStringLiteral("The import of %1 was interrupted %2 times, each time before its "
                           "last line; it is not imported again and stays as %3. Find out what "
                           "ended the service while it imported the file (its log, the "
                           "system's log, the file's size and lines), then put a corrected "
                           "copy of the file into the import folder.")
                .arg(name, QString::number(progress.interrupted), shown(done)));
        return false;
    } catch (const fs::FsError& e) {
        reportHandledError(e, source(), e.message());
        return false;
    }
}

std::optional<TakenFile> ImportCycle::resumeDoneFile(const fs::Folder& folder,
                                                     fs::LockedFile record, InProgress progress,
                                                     const QByteArray& doneName) {
    TakenFile file;
    file.doneName = doneName;
    file.resumed = true;
    try {
        // Under its done name no producer writes it any more: no settle time.
        fs::LoadResult result = fs::loadUnlessBeingWritten(folder, doneName, loadRules({}));
        auto* loaded = std::get_if<fs::LoadedFile>(&result);
        if (!loaded) {
            // Open for writing: tried again at the next tick, the record stays.
            const QString& busy = std::get<fs::FileBusy>(result).message;
            reportHandledError(Exception(busy), source(), busy);
            return std::nullopt;
        }
        // The state of the lines in hand, which the end of the import
        // compares with the file's.
        progress.size = loaded->size;
        progress.modifiedNs = loaded->modifiedNs;
        file.lines = readLines(m_text, std::move(loaded->bytes));
        progress.importing = true;
        record.replace(progress.encode(), kRecordTempPrefix);
    } catch (const fs::FsError& e) {
        // Tried again at the next tick: the record stays.
        reportHandledError(e, source(), e.message());
        return std::nullopt;
    }
    file.progress = std::move(progress);
    file.record = std::move(record);
    return file;
}

} // namespace rostavel

#pragma once

#include "platform/db/Connection.h"
#include "platform/fs/FileLoad.h"
#include "platform/fs/Folder.h"
#include "platform/fs/LockedFile.h"
#include "platform/text/FileText.h"
#include "service/cycle/DeactivationCount.h"
#include "service/cycle/FolderNotices.h"
#include "service/cycle/ImportLimits.h"
#include "service/cycle/RosterHold.h"
#include "service/cycle/SettleWatch.h"
#include "service/cycle/TakenFile.h"
#include "service/import/EmployeeImport.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace rostavel {

class FailedLinesReport;
struct GuardDecision;
struct ImportSummary;

// What the cycle asks of the database: the connection itself, and the work
// that runs the module's statements. How that work is done is not the
// cycle's matter.
struct CycleDatabase {
    db::Connection* connection = nullptr;
    // Closes and reopens the connection; never fails (a connection that
    // stays closed shows in connection->connected()).
    std::function<void()> resetConnection;
    // Marks every employee inactive; throws db::DbError as the statement does.
    std::function<void()> deactivateAll;
    // Runs one line as an employee record; never fails outward.
    std::function<LineOutcome(const QByteArray& line)> importLine;
    // Imports all lines in one transaction (see importWholeFile): false,
    // with nothing changed, when it did not take the file.
    std::function<bool(const QByteArrayList& lines, ImportSummary& summary,
                       FailedLinesReport& report, QString* storageFailure)>
        importWholeFile;
    // The active employees the lines would leave inactive; throws
    // db::DbError with the database's message.
    std::function<Deactivations(const QByteArrayList& lines)> countDeactivations;
};

// What the cycle asks of the process around it.
struct CycleHost {
    std::function<QDateTime()> now;    // the local time (done names)
    std::function<int()> pollInterval; // ms between polls (the default settle time)
    QString eventSource;               // of every entry the cycle writes
};

// The import cycle: at each poll it takes one file from the import folder
// (an interrupted one first, then a released one, then the first waiting
// one), runs the deactivate-all statement, imports the lines, then finishes
// the file or gives it back. It owns what lives from poll to poll: the
// folder and how its files are read, what has been said about the folder,
// the database's outages, and the released files.
class ImportCycle {
public:
    ImportCycle(CycleDatabase database, CycleHost host);

    // --- set by the start-up
    QByteArray& folder() { return m_folder; }   // file-system bytes; empty: none
    bool& disableEmp() { return m_disableEmp; } // every employee inactive before each file
    ImportLimits& limits() { return m_limits; }
    // How a file's lines are read as text (UTF-8 or the legacy code page,
    // chosen per file), and the legacy code page itself.
    text::FileText& text() { return m_text; }

    // The waiting files of the latest listing, in listing order.
    const QByteArrayList& waitingFiles() const { return m_waitingFiles; }

    // One poll: opens the database when a reset left it closed (one error
    // entry per outage, one information entry when it ends), then one
    // cycle. Nothing without an import folder. True when the cycle imported
    // a file (its summary written): the next file may be looked for at once.
    bool poll();
    // One cycle (see the class); true when it imported a file.
    bool readNextMessage();

private:
    // Why a waiting file was not taken at a tick.
    struct NotTaken {
        enum class Kind {
            // It cannot be loaded or renamed now (no right to it, an I/O
            // error, larger than the limit, every done name taken, gone):
            // the files after it go on.
            PassedOver,
            // Still being written, or not settled yet: it keeps its place.
            // `text`, when set, says which.
            Waits,
            // The folder refuses the in-progress record: nothing is taken.
            FolderRefused,
        } kind = Kind::PassedOver;
        QString text;                     // the error entry of a file passed over
        std::optional<fs::FsError> error; // the failure behind it
    };
    // Why a file goes back under its own name after its lines ran.
    enum class GiveBack { DatabaseLost, NotDurable, ChangedWhileImported, StorageFailed };

    // --- the folder (ImportCycleTake.cpp)

    // Opens the import folder for the tick; nullopt when it cannot be
    // opened (said once per outage, see noteFolderReadable).
    std::optional<fs::Folder> openImportFolder();
    // One error entry when the folder turns unreadable (folderError is an
    // errno), one information entry when it can be read again.
    void noteFolderReadable(int folderError);
    // Removes the temporaries a killed process left (first poll only).
    void clearLeftovers(const fs::Folder& folder, const QByteArrayList& leftovers);

    // --- taking a file (ImportCycleTake.cpp, ImportCycleResume.cpp)

    // Lists the folder and takes the next file: first one that a process
    // left unfinished (its in-progress record unlocked), then a released
    // one, else the first waiting file that can be taken. A taken file
    // carries its lines and its done name, and its record is durable and
    // locked. nullopt: nothing to take this tick (nothing waits, or nothing
    // could be loaded, renamed or recorded; each failure is reported).
    std::optional<TakenFile> takeFile(const fs::Folder& folder);
    // Goes through the waiting files, group by group in name order, and
    // takes the first that can be taken. With DisableEmp on, a file that
    // cannot be taken, for whatever reason, holds every file after it (see
    // RosterHold). With it off, a file passed over gets an error entry (at
    // most kPassedOverEntriesPerTick per tick) and the files after it go on.
    std::optional<TakenFile> takeFirstWaitingFile(const fs::Folder& folder,
                                                  const QList<QByteArrayList>& groups);
    // The waiting file `name` cannot be taken (`why`) and DisableEmp holds
    // `behind`, the files after it: said once per file and cause, and on
    // the status line.
    void holdRosters(const fs::Folder& folder, const QByteArray& name, const NotTaken& why,
                     const QByteArrayList& behind);
    // Loads the waiting file `name`, records it (in `record`, a claimed
    // record of it, with its count of interrupted imports; or in a new one),
    // renames it to its done name. nullopt when any of that fails: the file
    // then keeps its own name, nothing ran, and `why` says why.
    std::optional<TakenFile> takeWaitingFile(const fs::Folder& folder, const QByteArray& name,
                                             std::optional<fs::LockedFile> record, int interrupted,
                                             NotTaken& why);
    // The steps of takeWaitingFile, in order; each says in `why` what kept
    // the file and returns false (or nullopt) when it failed.
    std::optional<fs::LoadedFile> loadWaitingFile(const fs::Folder& folder, const QByteArray& name,
                                                  NotTaken& why);
    bool recordTakenFile(const fs::Folder& folder, TakenFile& file,
                         std::optional<fs::LockedFile>& record, NotTaken& why);
    bool renameTakenFile(const fs::Folder& folder, TakenFile& file, NotTaken& why);
    bool stillTheLoadedFile(const fs::Folder& folder, const TakenFile& file, NotTaken& why);

    // Takes up a file whose import a process did not finish, from the record
    // `recordName`: imports it again from its done name, or takes it anew
    // when it still has its own name. A file interrupted too often stays
    // under its done name and is reported instead. nullopt: a living process
    // holds the record, or the file is not to be imported now. The file's
    // own name goes into `recorded` once the record is read.
    std::optional<TakenFile> resumeFile(const fs::Folder& folder, const QByteArray& recordName,
                                        QSet<QByteArray>& recorded);
    // The steps of resumeFile, in order. readRecord: the record claimed and
    // read (nullopt: held by a living process, unreadable, or not a record,
    // which goes with an entry). goesOn: false when the record's file is
    // gone or was interrupted too often (each with an entry, its record
    // removed). resumeDoneFile: loads the file from its done name and marks
    // the record importing again.
    std::optional<std::pair<fs::LockedFile, InProgress>> readRecord(const fs::Folder& folder,
                                                                    const QByteArray& recordName);
    bool goesOn(const fs::Folder& folder, const QByteArray& recordName, fs::LockedFile& record,
                InProgress& progress, const TakenFileLocation& location);
    std::optional<TakenFile> resumeDoneFile(const fs::Folder& folder, fs::LockedFile record,
                                            InProgress progress, const QByteArray& doneName);

    // How files are loaded: the size limit, and for a waiting file (its
    // name given; not a held one) the settle time where no lease keeps
    // writers out.
    fs::LoadRules loadRules(const QByteArray& settlingName);

    // --- running a taken file (ImportCycle.cpp)

    // One warning entry when a NUL cut the file's text short.
    void warnOfTextAfterNul(const TakenFile& file);
    // Runs the file's lines: whole-file import when it takes them, else the
    // deactivate-all and the lines one by one. True when every line ran and
    // the database file is still the one open (databaseFileStillOpen,
    // before and after).
    bool runLines(const QByteArrayList& lines, ImportSummary& summary, FailedLinesReport& report);

    // Runs the deactivate-all statement when DisableEmp is on. A failure
    // resets the connection once; only a lost connection that the reset
    // brought back runs the statement a second time. False when the
    // database is lost (the reset could not reopen it).
    bool deactivateAll();
    // Hands each non-empty line to the line import, counting the outcomes
    // into the summary and every failed line into the report (with one
    // error entry per failure), and shows the progress of a long file in
    // the status text. False when the database was lost: a reset could not
    // reopen it, and the lines after it did not run.
    bool importLines(const QByteArrayList& lines, ImportSummary& summary,
                     FailedLinesReport& report);
    // Imports one line, again while its failure was a lost connection that
    // the reset brought back (see ImportCycle.cpp).
    LineOutcome importLine(const QByteArray& line);
    // Before a taken file's first line and after its last: the SQLite path
    // still leads to the file the connection has open. When it no longer
    // does, the connection closes (the next poll opens what the path names
    // then), the message goes into m_databaseMoved, and false.
    bool databaseFileStillOpen();
    // Writes the file's failed-lines report beside its done file, when it
    // holds a line, and names it in the summary. A report that cannot be
    // written gets an error entry; the import goes on as it would.
    void writeFailedLinesReport(const fs::Folder& folder, const FailedLinesReport& report,
                                ImportSummary& summary);
    // The file's lines all ran: makes its rows durable, writes its
    // failed-lines report and its summary entry (and status line), then
    // removes its record. When the rows cannot be made durable, the file is
    // given back instead.
    void finishFile(const fs::Folder& folder, TakenFile& file, const FailedLinesReport& report,
                    ImportSummary& summary);
    // The lines did not all run, their rows could not be made durable, or
    // the file changed after it was read: the file gets its own name back
    // and its record says it waits, so that it is imported again, whole and
    // before any other file (once the database is back). Instead of the
    // summary, one entry (its own MESSAGE_ID, ImportSummary::givenBackText)
    // and the status line say what happened and how far the file got: a
    // warning, or an error for the first failure of the database's storage
    // (later ones of the same outage only change the status line).
    void giveFileBack(const fs::Folder& folder, TakenFile& file, GiveBack why,
                      const ImportSummary& summary);
    QString giveBackText(GiveBack why, const ImportSummary& summary) const;

    // --- the deactivation guard and held files (ImportCycleGuard.cpp)

    // Before any statement of a taken file runs: with DisableEmp on and
    // ROSTAVEL_MAX_DEACTIVATIONS set, counts the employees active now that
    // the file would leave inactive (one query, see DeactivationGuard.h).
    // Over the limit, or when they cannot be counted, the file is held
    // (holdFile) and false. False too when the database was lost while
    // counting: the file is then given back. True: import the file. A
    // released file passes once, without the count.
    bool passesDeactivationGuard(const fs::Folder& folder, TakenFile& file,
                                 const ImportSummary& summary);
    // Gives the taken file its held name instead of importing it, removes
    // its record, and writes one error entry and the status line.
    void holdFile(const fs::Folder& folder, TakenFile& file, const GuardDecision& decision);
    // Takes the first of the held files `held` (names of the folder) that a
    // release names as it is now (ReleaseRecord.h), as a waiting file, and
    // marks it released. A release whose held file has changed since gets
    // one warning entry. nullopt: none to take.
    std::optional<TakenFile> takeReleasedFile(const fs::Folder& folder, const QByteArrayList& held);

    db::Connection& connection() const { return *m_database.connection; }
    const QString& source() const { return m_host.eventSource; }

    CycleDatabase m_database;
    CycleHost m_host;

    QByteArray m_folder;
    bool m_disableEmp = false;
    ImportLimits m_limits;
    text::FileText m_text;
    QByteArrayList m_waitingFiles;

    // Set while an outage lasts, so that it gives one error entry, not one
    // per tick; cleared (with an information entry) when it ends.
    bool m_databaseUnreachable = false;
    bool m_folderUnreadable = false;
    bool m_leftoversCleared = false; // temporaries a killed process left, once per start
    // The database's storage failed (a full disk): one error entry when it
    // begins, one information entry when a file is finished again.
    bool m_storageOutage = false;
    QString m_storageFailure;      // this tick's storage failure, the driver's message
    QString m_databaseMoved;       // this tick's moved database file, the message
    QString m_databaseMovedFile;   // and its path
    QString m_notDurable;          // why this tick's rows could not be made durable
    FolderNotices m_folderNotices; // links passed over, files it may not take
    SettleWatch m_settling;        // waiting files seen changing, where no lease is taken
    RosterHold m_rosterHold;       // the roster that holds the later ones, when one does
    // Released files (device, inode) given back during their import: they
    // pass the guard once more when they are taken up again.
    QSet<std::pair<quint64, quint64>> m_releasedFiles;
    QSet<QByteArray> m_releasesNotHonoured; // record names warned about
};

// Fills FileList with the names (without folder) of the waiting files of a
// folder: every "*.txt" before every "*.csv", each group in name order
// (fs::nameOrderLess), directories and symbolic links left out. A missing or unreadable
// folder gives none. When folderError is given, it receives the errno of a
// folder that could not be opened, or 0; when links is given, the matching
// names that are symbolic links.
void ListFileDir(const QByteArray& folder, QByteArrayList& FileList, int* folderError = nullptr,
                 QByteArrayList* links = nullptr);

} // namespace rostavel

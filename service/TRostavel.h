#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/fs/FileLoad.h"
#include "platform/fs/Folder.h"
#include "platform/fs/LineSplit.h"
#include "platform/fs/LockedFile.h"
#include "platform/servicehost/TService.h"
#include "platform/text/FileText.h"
#include "service/cycle/FolderNotices.h"
#include "service/cycle/ImportLimits.h"
#include "service/cycle/SettleWatch.h"
#include "service/import/ImportStatements.h"
#include "shared/EnvironmentSettings.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <optional>
#include <utility>

namespace rostavel {

struct TakenFile;
struct ImportSummary;
struct GuardDecision;
class FailedLinesReport;

// The database values of one start-up. Text is 8-bit text in the system
// code page, exactly as the settings store holds it.
struct ConnectionSettings {
    QByteArray SERVERNAME;
    QByteArray SLOGIN;
    QByteArray DATABASENAME;
    QByteArray password; // in clear, after DeCrypt; never logged
    bool WinAuth = false;
    QString keyFile; // the key file they were read from; empty when from paths.ini
};

// The database settings as the start-up reads them: from the key, or from
// [Paths] of paths.ini when the key cannot be opened with full access.
// With `writeBack` (the start-up's own reading) a missing key is created
// and WinAuth "0" is written back as the service always has; without it
// nothing is created or written (the preview). No settings: `entry` says
// why and what to do, `reason` is the status text ("no database server is
// configured", "the database key cannot be used"). Failures of the key
// store other than these (a value of the wrong type) are thrown.
struct SettingsReading {
    std::optional<ConnectionSettings> settings;
    QString entry;
    QString reason;
};
SettingsReading readConnectionSettings(bool writeBack);

// The legacy code page that ROSTAVEL_CODEPAGE names, Windows-1252 when it
// is unset or empty. Throws text::CodePageError for a name that cannot
// serve.
text::LegacyCodePage legacyCodePageOf(const EnvironmentSettings& settings);

// What the module needs from the process around it. The defaults are the
// real ones; tests replace them.
struct TRostavelHost {
    // The local date and time (the done names of imported files).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // Ends the process at once with the given exit status, without
    // reporting the service as stopped.
    std::function<void(int)> endProcess;
    // Event source of the entries the module writes: the executable's file name.
    QString eventSource;
    // The settings of the environment, as the program read them at start
    // (the code page, the import limits, whole-file import). None set: the
    // defaults of each.
    EnvironmentSettings environment;
};

// The service module: the connection, the import statements, the two timers
// and the state of the import, for the life of the program. All of its
// work runs on the thread that owns it (the main thread); the service
// thread only switches Timer2 through queued calls.
class TRostavel : public QObject {
    Q_OBJECT
public:
    explicit TRostavel(TRostavelHost host = {}, QObject* parent = nullptr);
    ~TRostavel() override;

    // --- components, in declared order
    db::Connection dbData; // declared first: the statements below use it
    db::Query qryInsertEmp;
    db::Query findemp;
    db::Query qryEmptyEmp;
    db::Query qryFindDept;
    db::Query qryInsDept;
    QTimer Timer1; // poll, 15000 ms, off at load
    QTimer Timer2; // start-up, 3000 ms, off at load, one tick only

    // --- fields
    QByteArray Tavrellaath;     // import folder (file-system bytes); empty: none
    QByteArray ComputerName;    // the connection's workstation ID
    QByteArrayList FileListBox; // waiting files of the latest listing, in listing order
    QByteArrayList InFile;      // lines of the file being imported
    // How the lines of InFile are read as text (UTF-8 or the legacy code
    // page, chosen per file), and the legacy code page itself.
    text::FileText InFileText;
    bool DisableEmp = false; // mark every employee inactive before each file
    ImportLimits Limits;     // largest file, settle time on shared file systems

    // --- database connection
    static QString BuildConnectionString(const ConnectionSettings& settings,
                                         const QByteArray& workstation);
    void ConnectDatabase(const ConnectionSettings& settings, const QByteArray& workstation);
    void ResetCon() noexcept;

    // --- employee record import
    void ProcessEmp(const QByteArray& sMessage) noexcept;
    // The connection, the statements and the settings that the line and
    // whole-file import work with, as they are now.
    ImportStatements statements();

    // --- import cycle
    void Timer1Timer();
    // One import cycle: takes a file (an interrupted one first), runs the
    // deactivate-all statement, imports the lines, then finishes the file or
    // gives it back. See the steps below.
    void ReadNextMessage();

    // --- settings sources
    ConnectionSettings ReadConnectionSettings();
    void ReadImportOptions();
    // The legacy code page of import files that are not UTF-8:
    // ROSTAVEL_CODEPAGE of the host's settings, Windows-1252 when unset or
    // empty. A name that
    // cannot serve gives one error entry and ends the process (EX_CONFIG).
    void ReadCodePage();
    // ROSTAVEL_MAX_FILE_MB, ROSTAVEL_SETTLE_SECONDS and
    // ROSTAVEL_MAX_DEACTIVATIONS of the host's settings into Limits; a value
    // that is not a whole number in range gives one error entry and ends the
    // process (EX_CONFIG).
    void ReadImportLimits();
    static QByteArray DeCrypt(const QByteArray& st);

    // --- service host and start-up
    // The body of the service thread: sets up the crash reporter, switches
    // Timer2 on (delivered on the main thread), handles control requests
    // until told to terminate, and switches Timer2 off again.
    void ServiceExecute(servicehost::TService* Sender);
    // The control handler the framework registers: ServiceController.
    servicehost::TServiceController GetServiceController();
    void Timer2Timer();
    // The start-up tick has ended and the process goes on (polling, or idle
    // after a failure that escaped the tick): tells the service manager that
    // the service has started. Nothing outside a service run.
    void ReportStarted();
    void SetupExcMagic();
    // One error entry and the status text "Running: no import folder is
    // set..." for a start whose Path is empty.
    void ReportNoImportFolder();

    // Writes a failure that escaped a timer tick to the event log.
    void HandleTickException(const std::exception& e);

    const TRostavelHost& host() const { return m_host; }

    // Marks every employee inactive: qryEmptyEmp, or where Active takes no
    // integer (see db::Connection::flagColumn) the same statement with the
    // column's own false. Throws DbError as the statement does.
    void EmptyEmp();

private:
    // --- the steps of ReadNextMessage (TRostavelCycle.cpp)

    // Why a waiting file was not taken at a tick.
    struct NotTaken {
        enum class Kind {
            // It cannot be loaded or renamed now (no right to it, an I/O
            // error, larger than the limit, every done name taken, gone):
            // the files after it go on.
            PassedOver,
            // Still being written, or not settled yet: it keeps its place.
            Waits,
            // The folder refuses the in-progress record: nothing is taken.
            FolderRefused,
        } kind = Kind::PassedOver;
        QString text;                     // the error entry of a file passed over
        std::optional<fs::FsError> error; // the failure behind it
    };
    // Why a file goes back under its own name after its lines ran.
    enum class GiveBack { DatabaseLost, NotDurable, ChangedWhileImported, StorageFailed };

    // Opens the import folder for the tick; nullopt when it cannot be
    // opened (said once per outage, see NoteFolderReadable).
    std::optional<fs::Folder> OpenImportFolder();
    // One error entry when the folder turns unreadable (folderError is an
    // errno), one information entry when it can be read again.
    void NoteFolderReadable(int folderError);
    // Lists the folder and takes the next file: first one that a process
    // left unfinished (its in-progress record unlocked), else the first
    // waiting file that can be taken (TakeFirstWaitingFile). A taken file
    // has its lines in InFile, carries its done name, and its record is
    // durable and locked. nullopt: nothing to take this tick (nothing waits,
    // or nothing could be loaded, renamed or recorded; each failure is
    // reported).
    std::optional<TakenFile> TakeFile(const fs::Folder& folder);
    // Takes up a file whose import a process did not finish, from the record
    // `recordName`: imports it again from its done name, or takes it anew
    // when it still has its own name. A file interrupted too often stays
    // under its done name and is reported instead. nullopt: a living process
    // holds the record, or the file is not to be imported now. The file's
    // own name goes into `recorded` once the record is read.
    std::optional<TakenFile> ResumeFile(const fs::Folder& folder, const QByteArray& recordName,
                                        QSet<QByteArray>& recorded);
    // Goes through the waiting files, group by group in name order, and
    // takes the first that can be taken. A file passed over gets an error
    // entry (at most kPassedOverEntriesPerTick per tick); a file that waits
    // holds the later files of its group when DisableEmp is on.
    std::optional<TakenFile> TakeFirstWaitingFile(const fs::Folder& folder,
                                                  const QList<QByteArrayList>& groups);
    // Loads the waiting file `name`, records it (in `record`, a claimed
    // record of it, with its count of interrupted imports; or in a new one),
    // renames it to its done name. nullopt when any of that fails: the file
    // then keeps its own name, nothing ran, and `why` says why.
    std::optional<TakenFile> TakeWaitingFile(const fs::Folder& folder, const QByteArray& name,
                                             std::optional<fs::LockedFile> record, int interrupted,
                                             NotTaken* why);
    // Cuts a loaded file into InFile, as UTF-8, the code page or UTF-16,
    // and notes in m_afterNul what a NUL left out.
    void TakeLines(const QByteArray& bytes);
    // Empties InFile and lets go of the text its lines point into.
    void DropLines() noexcept;
    // How files are loaded: the size limit, and for a waiting file (its
    // name given; not a held one) the settle time where no lease keeps
    // writers out.
    fs::LoadRules loadRules(const QByteArray& settlingName);
    // Runs the deactivate-all statement when DisableEmp is on. A failure
    // resets the connection once; only a lost connection that the reset
    // brought back runs the statement a second time. False when the
    // database is lost (the reset could not reopen it).
    bool DeactivateAll();
    // Hands each non-empty line of InFile to ProcessEmp's work, counting the
    // outcomes into the summary and every failed line into the report (with
    // one error entry per failure), and shows the progress of a long file
    // in the status text. False when the database was lost: a reset could
    // not reopen it, and the lines after it did not run.
    bool ImportLines(ImportSummary& summary, FailedLinesReport& report);
    // Writes the file's failed-lines report beside its done file, when it
    // holds a line, and names it in the summary. A report that cannot be
    // written gets an error entry; the import goes on as it would.
    void WriteFailedLinesReport(const fs::Folder& folder, const FailedLinesReport& report,
                                ImportSummary& summary);
    // The file's lines all ran: makes its rows durable, writes its
    // failed-lines report and its summary entry (and status line), then
    // removes its record. When the rows cannot be made durable, the file is
    // given back instead.
    void FinishFile(const fs::Folder& folder, TakenFile& file, const FailedLinesReport& report,
                    ImportSummary& summary);
    // The lines did not all run, their rows could not be made durable, or
    // the file changed after it was read: the file gets its own name back
    // and its record says it waits, so that it is imported again, whole and
    // before any other file (once the database is back). Instead of the
    // summary, one entry (its own MESSAGE_ID, ImportSummary::givenBackText)
    // and the status line say what happened and how far the file got: a
    // warning, or an error for the first failure of the database's storage
    // (later ones of the same outage only change the status line).
    void GiveFileBack(const fs::Folder& folder, TakenFile& file, GiveBack why,
                      const ImportSummary& summary);
    QString GiveBackText(GiveBack why, const ImportSummary& summary) const;

    // --- the deactivation guard and held files (TRostavelGuard.cpp)

    // Before any statement of a taken file runs: with DisableEmp on and
    // ROSTAVEL_MAX_DEACTIVATIONS set, counts the employees active now that
    // the file would leave inactive (one query, see DeactivationGuard.h).
    // Over the limit, or when they cannot be counted, the file is held
    // (HoldFile) and false. False too when the database was lost while
    // counting: the file is then given back. True: import the file. A
    // released file passes once, without the count.
    bool PassesDeactivationGuard(const fs::Folder& folder, TakenFile& file,
                                 const ImportSummary& summary);
    // Gives the taken file its held name instead of importing it, removes
    // its record, and writes one error entry and the status line.
    void HoldFile(const fs::Folder& folder, TakenFile& file, const GuardDecision& decision);
    // Takes the first of the held files `held` (names of the folder) that a
    // release names as it is now (ReleaseRecord.h), as a waiting file, and
    // marks it released. A release whose held file has changed since gets
    // one warning entry. nullopt: none to take.
    std::optional<TakenFile> TakeReleasedFile(const fs::Folder& folder, const QByteArrayList& held);
    // Before a taken file's first line and after its last: the SQLite path
    // still leads to the file the connection has open. When it no longer
    // does, the connection closes (the next poll opens what the path names
    // then), the message goes into m_databaseMoved, and false.
    bool DatabaseFileStillOpen();
    // Ends the process at start-up (a set-up mistake, a database that cannot
    // be opened): one error entry naming the cause and the fix, a status
    // text that outlives the process ("Stopped: <reason>"), then the exit
    // status; 0 instead when a stop came during the start-up tick, which
    // has then been answered.
    void endStartUp(int status, const QString& entry, const QString& reason);

    TRostavelHost m_host;
    // Set while an outage lasts, so that it gives one error entry, not one
    // per tick; cleared (with an information entry) when it ends.
    bool m_databaseUnreachable = false;
    bool m_folderUnreadable = false;
    bool m_leftoversCleared = false; // temporaries a killed process left, once per start
    // The database's storage failed (a full disk): one error entry when it
    // begins, one information entry when a file is finished again.
    bool m_storageOutage = false;
    QString m_storageFailure;      // this tick's storage failure, the driver's message
    db::Query m_emptyEmpFalse;     // see EmptyEmp
    QByteArray m_linesText;        // the text InFile's lines point into (see TakeLines)
    QString m_databaseMoved;       // this tick's moved database file, the message
    QString m_databaseMovedFile;   // and its path
    QString m_notDurable;          // why this tick's rows could not be made durable
    fs::TextAfterNul m_afterNul;   // what a NUL left out of the file taken last
    FolderNotices m_folderNotices; // links passed over, files it may not take
    SettleWatch m_settling;        // waiting files seen changing, where no lease is taken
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

// The control handler: hands a control code to the running service's
// control dispatch, which queues it for the service thread and wakes that
// thread. Called on the dispatcher thread; does nothing before a service
// run has begun.
void ServiceController(quint32 CtrlCode);

// The framework object of the service run that ServiceController forwards
// to (null: none).
void setRunningService(servicehost::TService* framework);

// True when the running service has been asked to stop (false outside a
// service run).
bool stopUnderWay();

} // namespace rostavel

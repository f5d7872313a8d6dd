#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/servicehost/TService.h"
#include "platform/text/FileText.h"
#include "service/cycle/ImportCycle.h"
#include "service/cycle/ImportLimits.h"
#include "service/import/ImportStatements.h"
#include "shared/EnvironmentSettings.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

namespace rostavel {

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
// and the import cycle, for the life of the program. All of its work runs
// on the thread that owns it (the main thread); the service thread only
// switches Timer2 through queued calls.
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
    // The next poll at once, after a poll that imported a file: a backlog
    // drains file by file instead of one file per poll interval.
    QTimer NextFileTimer;

private:
    TRostavelHost m_host; // before the cycle, which writes with its event source
    ImportCycle m_cycle;  // before the fields below, which name its state

public:
    // --- fields
    QByteArray& Tavrellaath;           // import folder (file-system bytes); empty: none
    QByteArray ComputerName;           // the connection's workstation ID
    const QByteArrayList& FileListBox; // waiting files of the latest listing, in listing order
    // How the lines of the file being imported are read as text (UTF-8 or
    // the legacy code page, chosen per file), and the legacy code page
    // itself. The lines themselves (InFile) travel with the taken file.
    text::FileText& InFileText;
    bool& DisableEmp;     // mark every employee inactive before each file
    ImportLimits& Limits; // largest file, settle time on shared file systems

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

    // --- import cycle (ImportCycle)
    // The poll: switches Timer1 off for the tick and on again after it,
    // and runs one poll of the cycle. After a tick that imported a file the
    // next tick comes at once (NextFileTimer), still one file at a time and
    // through the event loop, so a stop waits only for the file in hand.
    void Timer1Timer();
    // One import cycle: takes a file (an interrupted one first), runs the
    // deactivate-all statement, imports the lines, then finishes the file or
    // gives it back.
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
    // Ends the process at start-up (a set-up mistake, a database that cannot
    // be opened): one error entry naming the cause and the fix, a status
    // text that outlives the process ("Stopped: <reason>"), then the exit
    // status; 0 instead when a stop came during the start-up tick, which
    // has then been answered.
    void endStartUp(int status, const QString& entry, const QString& reason);

    // What the cycle runs on the module's database, and what it asks of the
    // process (both for m_cycle's construction).
    CycleDatabase cycleDatabase();
    CycleHost cycleHost();

    db::Query m_emptyEmpFalse; // see EmptyEmp
};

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

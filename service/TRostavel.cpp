#include "service/TRostavel.h"

#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/servicehost/ServiceNotify.h"
#include "service/ActiveEmployees.h"
#include "service/import/EmployeeImport.h"
#include "service/import/Statements.h"
#include "service/import/WholeFileImport.h"

#include <QScopeGuard>
#include <unistd.h>

namespace rostavel {

namespace {
constexpr int kPollInterval = 15000;
constexpr int kStartUpDelay = 3000;

// The real process where a test gives nothing else.
TRostavelHost withDefaults(TRostavelHost host) {
    if (!host.endProcess)
        host.endProcess = [](int code) { ::_exit(code); };
    if (host.eventSource.isEmpty())
        host.eventSource = eventlog::executableSource();
    return host;
}

} // namespace

TRostavel::TRostavel(TRostavelHost host, QObject* parent)
    : QObject(parent),
      qryInsertEmp(dbData, statements::kInsertEmpText, statements::kInsertEmpParams),
      findemp(dbData, statements::kFindEmpText, statements::kFindEmpParams),
      qryEmptyEmp(dbData, statements::kEmptyEmpText, {}),
      qryFindDept(dbData, statements::kFindDeptText, statements::kFindDeptParams),
      qryInsDept(dbData, statements::kInsDeptText, statements::kInsDeptParams),
      m_host(withDefaults(std::move(host))), m_cycle(cycleDatabase(), cycleHost()),
      Tavrellaath(m_cycle.folder()), FileListBox(m_cycle.waitingFiles()),
      InFileText(m_cycle.text()), DisableEmp(m_cycle.disableEmp()), Limits(m_cycle.limits()),
      m_emptyEmpFalse(dbData, statements::kEmptyEmpFalseText, {}) {
    Timer1.setInterval(kPollInterval);
    Timer2.setInterval(kStartUpDelay);
    NextFileTimer.setInterval(0);
    NextFileTimer.setSingleShot(true);
    // A failure that escapes a tick is caught where the tick is delivered;
    // the rest of that tick is skipped.
    const auto tick = [this] {
        try {
            Timer1Timer();
        } catch (const std::exception& e) {
            HandleTickException(e);
        }
    };
    connect(&Timer1, &QTimer::timeout, this, tick);
    connect(&NextFileTimer, &QTimer::timeout, this, tick);
    connect(&Timer2, &QTimer::timeout, this, [this] {
        try {
            Timer2Timer();
        } catch (const std::exception& e) {
            HandleTickException(e);
        }
        // Still here: the settings are read and the database is open, or a
        // failure left the service idle, as it stays until restarted.
        ReportStarted();
    });
}

TRostavel::~TRostavel() = default;

ImportStatements TRostavel::statements() {
    return {dbData,
            qryInsertEmp,
            findemp,
            qryEmptyEmp,
            m_emptyEmpFalse,
            qryFindDept,
            qryInsDept,
            InFileText,
            DisableEmp,
            wholeFileImportSetting(m_host.environment).value_or(true), // start-up refused others
            m_host.eventSource,
            [this] { ResetCon(); }};
}

void TRostavel::ProcessEmp(const QByteArray& sMessage) noexcept {
    importEmployeeLine(statements(), sMessage);
}

CycleDatabase TRostavel::cycleDatabase() {
    CycleDatabase database;
    database.connection = &dbData;
    database.resetConnection = [this] { ResetCon(); };
    database.deactivateAll = [this] { EmptyEmp(); };
    database.importLine = [this](const QByteArray& line) {
        return importEmployeeLine(statements(), line);
    };
    database.importWholeFile = [this](const QByteArrayList& lines, ImportSummary& summary,
                                      FailedLinesReport& report, QString* storageFailure) {
        return importWholeFile(statements(), lines, summary, report, storageFailure);
    };
    database.countDeactivations = [this](const QByteArrayList& lines) {
        return fileDeactivations(statements(), lines);
    };
    return database;
}

CycleHost TRostavel::cycleHost() {
    return {[this] { return m_host.now(); }, [this] { return Timer1.interval(); },
            m_host.eventSource};
}

void TRostavel::Timer1Timer() {
    Timer1.stop();
    bool imported = false;
    // Switched on again however the tick ends, unless a reset during the
    // tick already did: the next tick then falls due one interval after that
    // reset (and at once when that has passed), not after the tick's end.
    // A tick that imported a file is followed at once by the next, which
    // finds the next waiting file or, finding none, waits the interval.
    const auto rearm = qScopeGuard([this, &imported] {
        if (imported) {
            Timer1.stop();
            NextFileTimer.start();
        } else if (!Timer1.isActive()) {
            Timer1.start();
        }
    });
    imported = m_cycle.poll();
}

void TRostavel::ReadNextMessage() {
    m_cycle.readNextMessage();
}

void TRostavel::EmptyEmp() {
    statements().EmptyEmp();
}

void TRostavel::endStartUp(int status, const QString& entry, const QString& reason) {
    eventlog::error(m_host.eventSource, entry);
    servicehost::reportEnding(reason);
    m_host.endProcess(stopUnderWay() ? 0 : status);
}

void TRostavel::HandleTickException(const std::exception& e) {
    if (auto* reporter = excmagic::ExcMagic())
        reporter->LogUnhandledException(e);
    eventlog::error(m_host.eventSource, messageOf(e));
}

} // namespace rostavel

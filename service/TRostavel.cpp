#include "service/TRostavel.h"

#include "platform/eventlog/EventLog.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/servicehost/ServiceNotify.h"
#include "service/import/EmployeeImport.h"
#include "service/import/Statements.h"
#include "service/import/WholeFileImport.h"

#include <unistd.h>

namespace rostavel {

namespace {
constexpr int kPollInterval = 15000;
constexpr int kStartUpDelay = 3000;
} // namespace

TRostavel::TRostavel(TRostavelHost host, QObject* parent)
    : QObject(parent),
      qryInsertEmp(dbData, statements::kInsertEmpText, statements::kInsertEmpParams),
      findemp(dbData, statements::kFindEmpText, statements::kFindEmpParams),
      qryEmptyEmp(dbData, statements::kEmptyEmpText, {}),
      qryFindDept(dbData, statements::kFindDeptText, statements::kFindDeptParams),
      qryInsDept(dbData, statements::kInsDeptText, statements::kInsDeptParams),
      m_host(std::move(host)), m_emptyEmpFalse(dbData, statements::kEmptyEmpFalseText, {}) {
    if (!m_host.endProcess)
        m_host.endProcess = [](int code) { ::_exit(code); };
    if (m_host.eventSource.isEmpty())
        m_host.eventSource = eventlog::executableSource();

    Timer1.setInterval(kPollInterval);
    Timer2.setInterval(kStartUpDelay);
    // A failure that escapes a tick is caught where the tick is delivered;
    // the rest of that tick is skipped.
    connect(&Timer1, &QTimer::timeout, this, [this] {
        try {
            Timer1Timer();
        } catch (const std::exception& e) {
            HandleTickException(e);
        }
    });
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
            wholeFileImportEnabled(m_host.environment),
            m_host.eventSource,
            [this] { ResetCon(); }};
}

void TRostavel::ProcessEmp(const QByteArray& sMessage) noexcept {
    importEmployeeLine(statements(), sMessage);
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

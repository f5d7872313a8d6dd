/*
 * Runs the import module in a separate process of the same program, so that a test can stop or
 * kill it from outside. The parent passes the folder, database, tick count and optional row
 * through environment variables, and the child's main reads them back to choose its role and set
 * up the module. The child then calls the timer handler directly in a loop, without an event loop,
 * and reports the outcome through its exit status.
 */
#include "tests/faults/ChildImporter.h"

#include "platform/excmagic/ExcMagic.h"
#include "service/TRostavel.h"
#include "shared/EnvironmentSettings.h"
#include "tests/support/RowHold.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <csignal>

namespace rostavel::test {
namespace {

const QString kFolder = QStringLiteral("ROSTAVEL_CHILD_FOLDER");
const QString kDatabase = QStringLiteral("ROSTAVEL_CHILD_DB");
const QString kTicks = QStringLiteral("ROSTAVEL_CHILD_TICKS");
const QString kStopAt = QStringLiteral("ROSTAVEL_CHILD_STOP_AT");

// Until-done children give up after this many ticks rather than run on.
constexpr int kUntilDoneTicks = 10;

} // namespace

QStringList waitingFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.csv"), QStringLiteral("*.txt")}, QDir::Files);
}

QStringList inProgressRecords(const QString& folder) {
    // The names begin with a dot, so without QDir::Hidden the list would leave them out.
    return QDir(folder).entryList({QStringLiteral(".rostavel-inprogress.*")},
                                  QDir::Files | QDir::Hidden);
}

QProcessEnvironment childImporterEnvironment(const QString& folder, const QString& connectionString,
                                             const QString& events, int ticks,
                                             const QString& stopAtRow) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!stopAtRow.isEmpty())
        env.insert(kStopAt, stopAtRow);
    env.insert(kFolder, folder);
    env.insert(kDatabase, connectionString);
    env.insert(kTicks, QString::number(ticks));
    env.insert(QStringLiteral("ROSTAVEL_EVENTLOG_FILE"), events);
    return env;
}

ChildImporter::ChildImporter(const QString& folder, const QString& connectionString,
                             const QString& events, int ticks, const QString& stopAtRow) {
    m_process.setProcessEnvironment(
        childImporterEnvironment(folder, connectionString, events, ticks, stopAtRow));
    // No arguments are passed: the new process knows its role from the environment alone, which
    // must therefore be set before the start.
    m_process.start(QCoreApplication::applicationFilePath(), {});
    m_process.waitForStarted(-1);
}

ChildImporter::~ChildImporter() {
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

void ChildImporter::kill() {
    ::kill(pid_t(m_process.processId()), SIGKILL);
    // What it held (its record's lock, its session) goes with the process.
    m_process.waitForFinished(-1);
}

bool ChildImporter::finished() {
    // waitForFinished also returns false for a process that has already ended, so the result is
    // read from the state and exit status. A child ended by SIGKILL counts as a crash exit and
    // gives false, as do statuses 3 and 4.
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(-1);
    return m_process.state() == QProcess::NotRunning &&
           m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool ChildImporter::waitStopped() {
    const pid_t child = pid_t(m_process.processId());
    for (;;) {
        if (isStopped(child))
            return true;
        if (!running())
            return false;
    }
}

bool ChildImporter::running() {
    // A millisecond's wait for its end is also the pause between looks.
    return m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(1);
}

bool isChildImporter() {
    return !qEnvironmentVariableIsEmpty(qPrintable(kFolder));
}

int runChildImporter(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = qEnvironmentVariable(qPrintable(kFolder));
    excmagic::ExcMagic()->LogFile = folder + QStringLiteral("/../ExcMagic.Log");
    TRostavelHost host;
    host.environment = EnvironmentSettings::fromEnvironment(); // the import path among them
    host.eventSource = QStringLiteral("RostavelService");
    TRostavel module(host);
    module.SetupExcMagic();
    module.dbData.setConnectionString(qEnvironmentVariable(qPrintable(kDatabase)));
    module.dbData.open();
    // Held at a row the test aims at: the process stops itself there.
    const QString stopAt = qEnvironmentVariable(qPrintable(kStopAt));
    if (!stopAt.isEmpty()) {
        // "E5|R2" gives the number E5 and the name R2; "E5|" gives an empty name, passed on as a
        // null string. Arming needs the open connection and must come before the first tick.
        const QString firstName = stopAt.section(QLatin1Char('|'), 1);
        if (!sqlitehold::arm(module.dbData.database(), stopAt.section(QLatin1Char('|'), 0, 0),
                             firstName.isEmpty() ? QString() : firstName))
            return 3;
    }
    module.Tavrellaath = QFile::encodeName(folder);
    module.DisableEmp = true;
    // An unset or non-numeric value reads as 0 and so selects the until-done loop below.
    const int ticks = qEnvironmentVariableIntValue(qPrintable(kTicks));
    if (ticks > 0) {
        for (int tick = 0; tick < ticks; ++tick)
            module.Timer1Timer();
        return 0;
    }
    for (int tick = 0; tick < kUntilDoneTicks; ++tick) {
        module.Timer1Timer();
        // Checked after the tick, so even an empty folder gets one. A leftover record alone keeps
        // the loop going.
        if (waitingFiles(folder).isEmpty() && inProgressRecords(folder).isEmpty())
            return 0;
    }
    return 4; // still something to do
}

} // namespace rostavel::test

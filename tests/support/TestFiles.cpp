/*
 * Helpers for files, child programs, waiting and systemd units. Both ways of running a program end
 * in collect(), which turns the finished QProcess into a ProgramRun. The waits set no time limit
 * of their own: they last until the program ends or the condition holds, except that waitEvents
 * also gives up once the test has failed.
 */
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <sys/types.h>

namespace rostavel::test {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The final name appears only with the full content, so a program watching the folder does not
// pick up half a file. QFile::rename replaces nothing, so an existing path fails the test.
void writeWhole(const QString& path, const QByteArray& bytes) {
    const QString part = path + QStringLiteral(".part");
    writeFile(part, bytes);
    QVERIFY2(QFile::rename(part, path), qPrintable(path));
}

QByteArray readFile(const QString& path, const QByteArray& ifUnreadable) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : ifUnreadable;
}

namespace {

// What the ended (or killed) process left: its status and its output.
ProgramRun collect(QProcess& p) {
    ProgramRun run;
    // An exit with code 3 sets status to 3, and a death by SIGKILL sets signal to 9; the other
    // field keeps its default.
    if (p.state() == QProcess::NotRunning) {
        if (p.exitStatus() == QProcess::NormalExit)
            run.status = p.exitCode();
        else
            run.signal = p.exitCode(); // on Unix, the signal for a crashed process
    }
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

} // namespace

ProgramRun runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env, const QByteArray& input) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(-1))
        return {};
    if (!input.isEmpty())
        p.write(input);
    // Without this, a program that reads its input to the end would wait forever. Data already
    // written is still delivered.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return collect(p);
}

ProgramRun runUntil(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const std::function<bool()>& done, int stopSignal) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(-1))
        return {};
    // waitForFinished paces the loop and also takes in output, so a talkative program does not
    // block on a full pipe. Without a done function the loop runs until the program ends.
    while (p.state() == QProcess::Running && !(done && done()))
        p.waitForFinished(50);
    if (p.state() == QProcess::Running) {
        const QString pid = QString::number(p.processId());
        // The children are listed before any signal is sent, because they leave this list once
        // their parent dies. The list ends in a space, whose empty piece reads as 0; kill with pid
        // 0 would hit the test's own process group.
        const QByteArray children = readFile(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        for (const QByteArray& child : children.split(' '))
            if (child.toInt() > 0)
                ::kill(pid_t(child.toInt()), stopSignal);
        ::kill(pid_t(p.processId()), stopSignal);
        // stopSignal has to end the process, as this wait has no limit.
        p.waitForFinished(-1);
    }
    return collect(p);
}

void waitFor(const std::function<bool()>& condition, std::chrono::microseconds poll) {
    while (!condition())
        QThread::usleep(std::uint64_t(poll.count()));
}

// Unlike waitFor, this keeps the event loop running, so timers and signals in the test's own
// thread can bring the condition about.
void waitEvents(const std::function<bool()>& condition) {
    while (!condition() && !QTest::currentTestFailed())
        QTest::qWait(50);
}

QString systemctl(const QStringList& args, int* status) {
    const ProgramRun run =
        runProgram(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + args);
    if (status)
        *status = run.status;
    return QString::fromLocal8Bit(run.out).trimmed();
}

QString unitProperty(const QString& unit, const QString& name) {
    return systemctl(
        {QStringLiteral("show"), QStringLiteral("-p"), name, QStringLiteral("--value"), unit});
}

QString userUnitFile(const QString& unit) {
    const QString config =
        qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    return config + QStringLiteral("/systemd/user/") + unit;
}

bool processHoldsFile(qint64 pid, const QString& path) {
    if (pid <= 0)
        return false;
    // The links in /proc name the resolved file, so a path through a symbolic link must be
    // resolved before comparing.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd :
         fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == wanted)
            return true;
    return false;
}

bool anotherProcessHolds(const QString& path) {
    // The numeric folders are the processes. One that ends during the search shows no open files
    // and counts as not holding the path.
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString& pid : pids)
        if (pid.toLongLong() != QCoreApplication::applicationPid() &&
            processHoldsFile(pid.toLongLong(), path))
            return true;
    return false;
}

} // namespace rostavel::test

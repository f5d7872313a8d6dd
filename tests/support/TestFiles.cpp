#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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

void killAndWait(QProcess& p) {
    p.kill();
    p.waitForFinished(5000);
}

} // namespace

ProgramRun runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env, const QByteArray& input, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs))
        return {};
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        killAndWait(p);
        ProgramRun run = collect(p);
        run.status = -1; // it did not end in time
        run.signal = 0;
        return run;
    }
    return collect(p);
}

ProgramRun runUntil(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const std::function<bool()>& done, int stopSignal, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {};
    QElapsedTimer clock;
    clock.start();
    while (p.state() == QProcess::Running && !(done && done()) && clock.elapsed() < timeoutMs)
        p.waitForFinished(50);
    if (p.state() == QProcess::Running) {
        const QString pid = QString::number(p.processId());
        const QByteArray children = readFile(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        for (const QByteArray& child : children.split(' '))
            if (child.toInt() > 0)
                ::kill(pid_t(child.toInt()), stopSignal);
        ::kill(pid_t(p.processId()), stopSignal);
        if (!p.waitForFinished(10000))
            killAndWait(p);
    }
    return collect(p);
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs, int pollUs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::usleep(pollUs);
    }
    return true;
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
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd :
         fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == wanted)
            return true;
    return false;
}

bool anotherProcessHolds(const QString& path) {
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString& pid : pids)
        if (pid.toLongLong() != QCoreApplication::applicationPid() &&
            processHoldsFile(pid.toLongLong(), path))
            return true;
    return false;
}

} // namespace rostavel::test

#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace rostavel::test {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ProgramRun runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env, const QByteArray& input, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun run;
    if (!p.waitForStarted(timeoutMs))
        return run;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
    } else if (p.exitStatus() == QProcess::NormalExit) {
        run.status = p.exitCode();
    }
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

QString systemctl(const QStringList& args, int* status) {
    const ProgramRun run =
        runProgram(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + args);
    if (status)
        *status = run.status;
    return QString::fromLocal8Bit(run.out).trimmed();
}

QString unitProperty(const QString& unit, const QString& name) {
    return systemctl({QStringLiteral("show"), QStringLiteral("-p"), name, QStringLiteral("--value"),
                      unit});
}

bool processHoldsFile(qint64 pid, const QString& path) {
    if (pid <= 0)
        return false;
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == wanted)
            return true;
    return false;
}

} // namespace rostavel::test

// "/install /silent" under a real systemd user manager: the service is
// registered and nothing at all is shown (no output on either stream, the
// exit status 0); "/uninstall /silent" the same way.
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QTest>

class TestInstallSilent : public QObject {
    Q_OBJECT
private slots:
    void installSilentShowsNothing();
};

namespace {

struct Run {
    int status = -1;
    QByteArray out, err;
};

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

QString unitFileState() {
    QProcess p;
    p.start("systemctl", {"--user", "show", "-p", "UnitFileState", "--value", "Rostavel.service"});
    p.waitForFinished(60000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

} // namespace

void TestInstallSilent::installSilentShowsNothing() {
    ROSTAVEL_REQUIRE_SYSTEMD();
    rostavel::test::TempDir dir;
    const QString exe = dir.file("RostavelService");
    QVERIFY(QFile::copy(QStringLiteral(ROSTAVEL_SERVICE_EXE), exe));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ROSTAVEL_SERVICE_SCOPE", "user");
    env.insert("ROSTAVEL_REGISTRY_ROOT", dir.file("registry"));
    env.insert("ROSTAVEL_EVENTLOG_FILE", dir.file("events.log"));
    // Without a display the messages go to standard output: anything shown
    // would be seen there.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("NOTIFY_SOCKET");

    const Run installed = run(exe, {"/install", "/silent"}, env);
    const auto removeAtEnd = qScopeGuard([&] { run(exe, {"/uninstall", "/silent"}, env); });
    QCOMPARE(installed.status, 0);
    QCOMPARE(installed.out, QByteArray());
    QCOMPARE(installed.err, QByteArray());
    QCOMPARE(unitFileState(), QStringLiteral("enabled"));
    QVERIFY(!QFile::exists(dir.file("events.log")));

    // Without /silent the same program does show its message: the test
    // would see one.
    const Run removed = run(exe, {"/uninstall"}, env);
    QCOMPARE(removed.out, QByteArray("Service uninstalled successfully\n"));
    QVERIFY(unitFileState() != QStringLiteral("enabled"));
}

QTEST_GUILESS_MAIN(TestInstallSilent)
#include "tst_install_silent.moc"

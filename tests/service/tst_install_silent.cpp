// "/install /silent" under a real systemd user manager: the service is
// registered and nothing at all is shown (no output on either stream, the
// exit status 0); "/uninstall /silent" the same way.
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QTest>

class TestInstallSilent : public QObject {
    Q_OBJECT
private slots:
    void installSilentShowsNothing();
};

namespace {

QString unitFileState() {
    return rostavel::test::unitProperty(QStringLiteral("Rostavel.service"),
                                        QStringLiteral("UnitFileState"));
}

} // namespace

void TestInstallSilent::installSilentShowsNothing() {
    ROSTAVEL_REQUIRE_SYSTEMD();
    // Without a display the messages go to standard output: anything shown
    // would be seen there.
    const rostavel::test::ServiceCopy in(QStringLiteral(ROSTAVEL_SERVICE_EXE));

    const rostavel::test::ProgramRun installed = in.run({"/install", "/silent"});
    const auto removeAtEnd = qScopeGuard([&] { in.run({"/uninstall", "/silent"}); });
    QCOMPARE(installed.status, 0);
    QCOMPARE(installed.out, QByteArray());
    QCOMPARE(installed.err, QByteArray());
    QCOMPARE(unitFileState(), QStringLiteral("enabled"));
    QVERIFY(!QFile::exists(in.events));

    // Without /silent the same program does show its message: the test
    // would see one.
    const rostavel::test::ProgramRun removed = in.run({"/uninstall"});
    QCOMPARE(removed.out, QByteArray("Service uninstalled successfully\n"));
    QVERIFY(unitFileState() != QStringLiteral("enabled"));
}

QTEST_GUILESS_MAIN(TestInstallSilent)
#include "tst_install_silent.moc"

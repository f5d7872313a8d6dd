// --help and --version of the three installed programs, run for real: text
// on stdout, nothing on stderr, status 0, no other effect; and the manual
// pages name the versions the programs print.
#include "service/program/ServiceApplication.h"
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

using rostavel::test::ProgramRun;

namespace {

// Runs one of the programs to its end with all its state in `folder`, and
// with no window system at all: no window may be needed.
ProgramRun run(const QString& program, const QStringList& args, const QString& folder) {
    QProcessEnvironment env = rostavel::test::programEnvironment(folder);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return rostavel::test::runProgram(program, args, env);
}

QByteArray manPage(const char* name) {
    return rostavel::test::readFile(QStringLiteral(ROSTAVEL_SOURCE_DIR "/packaging/man/") +
                                    QLatin1String(name));
}

} // namespace

class TestProgramInfo : public QObject {
    Q_OBJECT
private slots:
    void helpAndVersion_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expectedStart"); // what stdout begins with
        const QString service = QStringLiteral(ROSTAVEL_SERVICE_EXE);
        const QString console = QStringLiteral(ROSTAVEL_CONSOLE_EXE);
        const QString key = QStringLiteral(ROSTAVEL_PROVISION_EXE);
        QTest::newRow("service --version")
            << service << QStringList{"--version"} << QByteArray("RostavelService 2.1.0\n");
        QTest::newRow("service --help")
            << service << QStringList{"--help"} << QByteArray("Usage: RostavelService /install");
        // The information request wins over switches given with it: no registration.
        QTest::newRow("service /install --help")
            << service << QStringList{"/install", "--help"} << QByteArray("Usage: RostavelService");
        QTest::newRow("console --version")
            << console << QStringList{"--version"} << QByteArray("RostavelConsole 2.0.1\n");
        QTest::newRow("console --help")
            << console << QStringList{"--help"} << QByteArray("Usage: RostavelConsole");
        QTest::newRow("provision-key --version")
            << key << QStringList{"--version"} << QByteArray("rostavel-provision-key 2.1.0\n");
        QTest::newRow("provision-key --help")
            << key << QStringList{"--help"} << QByteArray("Usage: ");
    }
    void helpAndVersion() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expectedStart);
        rostavel::test::TempDir dir;
        const ProgramRun r = run(program, args, dir.path());
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(expectedStart), r.out.constData());
        if (args.contains(QStringLiteral("--version")))
            QCOMPARE(r.out.count('\n'), 1);
        // Nothing else happened: no key written, no entry logged.
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // Only "--help" and "--version" exactly: "-help" is an argument that
    // names no switch, so the program runs as it would without it (here:
    // started by hand, one entry, status 0).
    void informationRequestIsExact() {
        using rostavel::InformationRequest;
        QVERIFY(InformationRequest({QStringLiteral("x"), QStringLiteral("--version")}));
        for (const char* other : {"-help", "/help", "--HELP", "-version", "/version", "--helpx"})
            QVERIFY2(!InformationRequest({QString::fromLatin1(other)}), other);
        QVERIFY(InformationRequest({QStringLiteral("--version"), QStringLiteral("--help")})
                    ->startsWith(QStringLiteral("RostavelService ")));

        rostavel::test::TempDir dir;
        const ProgramRun r =
            run(QStringLiteral(ROSTAVEL_SERVICE_EXE), {QStringLiteral("-help")}, dir.path());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(rostavel::test::readFile(dir.file(QStringLiteral("events.log")))
                     .contains("could not connect to the service controller"),
                 "the run by hand did not happen");
    }

    // The manual pages' headers carry the package's version, and each page
    // names the version its program prints.
    void manPagesMatch() {
        const QByteArray service = manPage("RostavelService.8");
        const QByteArray console = manPage("RostavelConsole.1");
        QVERIFY(service.startsWith(".TH ROSTAVELSERVICE 8 \"2024\" \"Rostavel 2.1.0\""));
        QVERIFY(console.startsWith(".TH ROSTAVELCONSOLE 1 \"2024\" \"Rostavel 2.1.0\""));
        QVERIFY(service.contains("\\-\\-version") && service.contains("\\-\\-help"));
        QVERIFY(console.contains("\\-\\-version") && console.contains("\\-\\-help"));
        QVERIFY(console.contains("RostavelConsole 2.0.1"));
        QVERIFY(service.contains("RostavelService 2.1.0"));
    }
};

QTEST_GUILESS_MAIN(TestProgramInfo)
#include "tst_programinfo.moc"

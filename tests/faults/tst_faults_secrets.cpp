// The database password never leaves the settings: every path that writes an
// event-log entry, a crash-reporter report or a message (a refused login, an
// unreachable server, a malformed setting, import failures over a working
// connection, a crash, the service registration) runs with a known password,
// and neither that password, its stored form nor the connection string shows
// up in the event log, ExcMagic.Log, the program's output or the unit file.
// Each path must also have written something, so that silence cannot pass.
#include "platform/db/ConnectionString.h"
#include "platform/excmagic/ExcMagic.h"
#include "platform/text/CodePage.h"
#include "service/TRostavel.h"
#include "shared/PasswordOffset.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ModuleLogs.h"
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

using namespace rostavel;
using test::readFile;
using test::writeFile;

namespace {

// Holds ";" and a quote, so that a leak of the quoted form shows too.
const QByteArray kSecret = QByteArrayLiteral("Sekr3t-PW;x\"q");

// Every form in which the password could leak: clear, cut at the ";",
// stored (offset added), the stored bytes read as text, and as the
// connection string writes it.
QByteArrayList secretForms() {
    const QByteArray stored = obfuscatePassword(kSecret);
    const QString quoted = db::quoteAttributeValue(QString::fromLatin1(kSecret));
    return {kSecret,
            QByteArrayLiteral("Sekr3t"),
            stored,
            obfuscatePassword("Sekr3t"),
            text::fromCodePage(stored).toUtf8(),
            "Password=" + quoted.toUtf8(),
            "Password=" + kSecret,
            QByteArrayLiteral("Persist Security Info")};
}

// The name of the first secret form that `bytes` hold, or empty.
QByteArray leakIn(const QByteArray& bytes) {
    for (const QByteArray& form : secretForms())
        if (bytes.contains(form))
            return form;
    return {};
}

// Fails the test when any file below `folder` (other than the settings that
// hold the password on purpose) or any of `outputs` holds a secret form.
#define VERIFY_NO_LEAK(folder, skip, outputs)                                                      \
    do {                                                                                           \
        QDirIterator it((folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);       \
        while (it.hasNext()) {                                                                     \
            const QString f = it.next();                                                           \
            if ((skip).contains(f))                                                                \
                continue;                                                                          \
            const QByteArray leak = leakIn(readFile(f));                                           \
            QVERIFY2(leak.isEmpty(), qPrintable(QStringLiteral("%1 holds the secret form %2")      \
                                                    .arg(f, QString::fromLatin1(leak.toHex()))));  \
        }                                                                                          \
        for (const QByteArray& out : (outputs))                                                    \
            QVERIFY2(leakIn(out).isEmpty(), "the program's output holds the password");            \
    } while (0)

// One installation of the real service program (a copy of it, so that
// paths.ini and ExcMagic.Log are its own, a key store, an event-log file),
// with what its runs wrote to standard output and error.
struct Installation : test::ServiceCopy {
    QString folder = dir.file(QStringLiteral("import"));
    QByteArray out;
    QByteArray err;

    Installation() : ServiceCopy(QStringLiteral(ROSTAVEL_SERVICE_EXE)) {
        QDir().mkpath(folder);
        // paths.ini holds the stored password too, as a site that provisions
        // by file would; the import options point at the folder.
        writeFile(ini, "[Paths]\r\nSERVER=unused\r\nPASSWORD=" + obfuscatePassword(kSecret) +
                           "\r\n[Tavrella]\r\nPath=" + QFile::encodeName(folder) + "\r\n");
    }

    void keep(const test::ProgramRun& run) {
        out += run.out;
        err += run.err;
    }

    // Provisions the key with the real tool, the password on its stdin.
    bool provision(const QString& server, const QString& login, const QString& database) {
        const test::ProgramRun run =
            test::runProgram(QStringLiteral(ROSTAVEL_PROVISION_EXE),
                             {QStringLiteral("--server"), server, QStringLiteral("--login"), login,
                              QStringLiteral("--database"), database},
                             env, kSecret + "\n");
        keep(run);
        return run.status == 0;
    }

    // Starts the foreground run; `until` decides when it has done its part
    // (or it ends by itself); then it is stopped with `stopSignal`.
    test::ProgramRun runConsole(const std::function<bool()>& until, int stopSignal) {
        const test::ProgramRun run =
            test::runUntil(exe, {QStringLiteral("CONSOLE")}, env, until, stopSignal);
        keep(run);
        return run;
    }

    QStringList withSecretsOnPurpose() const { return {exe, ini, keyFile}; }
};

} // namespace

class TestFaultsSecrets : public QObject {
    Q_OBJECT
private slots:
    void serviceRunsWriteNoSecret_data();
    void serviceRunsWriteNoSecret();
    void crashReportHoldsNoSecret();
    void importFailuresWriteNoSecret();
    void lostDatabaseEntryHoldsNoSecret();
    void unitFileHoldsNoSecret();
};

// Start-up paths of the real program: each writes an error entry and a
// report and ends (or goes on without a connection).
void TestFaultsSecrets::serviceRunsWriteNoSecret_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // in the event log
    QTest::newRow("PostgreSQL refuses the password") << "pg-key"
                                                     << "password authentication";
    QTest::newRow("PostgreSQL refuses, settings from paths.ini") << "pg-ini"
                                                                 << "password";
    QTest::newRow("SQL Server host refuses the connection") << "sqlserver"
                                                            << "Unable to connect";
    QTest::newRow("a number where text belongs") << "dword"
                                                 << "Invalid data type for 'LOGIN'";
}

void TestFaultsSecrets::serviceRunsWriteNoSecret() {
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    Installation inst;
    const test::PostgresServer pg = test::postgres();
    if (kind.startsWith(QLatin1String("pg")))
        ROSTAVEL_REQUIRE_POSTGRES();
    if (kind == QLatin1String("pg-key")) {
        QVERIFY(inst.provision(pg.dsn, pg.user, pg.database));
    } else if (kind == QLatin1String("pg-ini")) {
        // The key store cannot be opened (its root lies below a regular
        // file): the settings come from paths.ini.
        writeFile(inst.dir.file(QStringLiteral("blocker")), "x");
        inst.env.insert(QStringLiteral("ROSTAVEL_REGISTRY_ROOT"),
                        inst.dir.file(QStringLiteral("blocker/registry")));
        writeFile(inst.ini, "[Paths]\r\nSERVER=" + pg.dsn.toUtf8() + "\r\nLOGIN=" +
                                pg.user.toUtf8() + "\r\nDATABASENAME=" + pg.database.toUtf8() +
                                "\r\nPASSWORD=" + obfuscatePassword(kSecret) + "\r\n");
    } else if (kind == QLatin1String("sqlserver")) {
        QVERIFY(inst.provision(QStringLiteral("127.0.0.1,1"), QStringLiteral("sa"),
                               QStringLiteral("Staff")));
    } else {
        QVERIFY(inst.provision(pg.host.isEmpty() ? QStringLiteral("127.0.0.1,1") : pg.dsn,
                               QStringLiteral("sa"), QStringLiteral("Staff")));
        QByteArray key = readFile(inst.keyFile);
        const qsizetype at = key.indexOf("\"LOGIN\"=");
        QVERIFY(at >= 0);
        key.replace(at, key.indexOf('\n', at) - at, "\"LOGIN\"=dword:00000001\r");
        writeFile(inst.keyFile, key);
    }
    const QStringList keep = inst.withSecretsOnPurpose();
    const QByteArray keyBefore = readFile(inst.keyFile);

    // A run that ends by itself is waited for; the idle one is stopped once
    // it has written its entry.
    const bool goesOn = kind == QLatin1String("dword");
    const int status =
        inst.runConsole(goesOn ? std::function<bool()>([&] { return !inst.entries().isEmpty(); })
                               : std::function<bool()>(),
                        SIGTERM)
            .status;
    const QString text = inst.eventText();
    qInfo("%s: status %d; %s", QTest::currentDataTag(), status, qPrintable(text));
    QVERIFY2(!text.isEmpty(), "the run wrote no event-log entry");
    QVERIFY2(text.contains(expected, Qt::CaseInsensitive), qPrintable(text));
    QVERIFY2(!readFile(inst.excLog).isEmpty(), "the run wrote no report to ExcMagic.Log");
    if (!goesOn)
        QCOMPARE(status, 69); // the database is unavailable: the program ends
    VERIFY_NO_LEAK(inst.dir.path(), keep, (QByteArrayList{inst.out, inst.err}));
    if (kind != QLatin1String("pg-ini"))
        QVERIFY(!keyBefore.isEmpty());
}

// A crash after a start-up over a working connection whose string holds the
// password: the crash report is written and holds none of it.
void TestFaultsSecrets::crashReportHoldsNoSecret() {
    Installation inst;
    test::ImportDb db(test::Engine::SQLite, inst.dir.path());
    QVERIFY2(db.ok(), qPrintable(db.error()));
    const QString dbFile = inst.dir.file(QStringLiteral("import.db"));
    QVERIFY(inst.provision(dbFile, QStringLiteral("sa"), QStringLiteral("Staff")));
    // The start-up tick has run once the service holds the database open
    // (the test's own connection is in this process, not that one): the
    // connection string with the password is then in its memory.
    bool tickSeen = false;
    const test::ProgramRun run = inst.runConsole(
        [&] { return tickSeen = tickSeen || test::anotherProcessHolds(dbFile); }, SIGSEGV);
    QVERIFY2(tickSeen, qPrintable(inst.eventText()));
    QCOMPARE(run.signal, SIGSEGV);
    const QByteArray report = readFile(inst.excLog);
    qInfo("crash report: %d bytes; entries: %s", int(report.size()), qPrintable(inst.eventText()));
    QVERIFY2(report.contains("SIGSEGV") || report.contains("Segmentation") ||
                 report.contains("signal 11"),
             report.left(400).constData());
    VERIFY_NO_LEAK(inst.dir.path(), inst.withSecretsOnPurpose(),
                   (QByteArrayList{inst.out, inst.err}));
}

// Import failures over a working connection whose string holds the password:
// a refused row, a value too long, a table dropped mid-run. The module runs
// in this process; its reports go to a file of the test's own.
void TestFaultsSecrets::importFailuresWriteNoSecret() {
    test::TempDir dir;
    const test::ModuleLogs logs(dir.path());
    test::ImportDb db(test::Engine::SQLite, dir.path());
    QVERIFY2(db.ok(), qPrintable(db.error()));
    QVERIFY(
        db.exec(QStringLiteral("create trigger refuse before insert on Emp when new.MyNo = 'R1' "
                               "begin select raise(abort, 'row refused by the site'); end")));
    std::unique_ptr<TRostavel> module =
        test::makeModule(db, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    // The same database, opened through a connection string with the password.
    ConnectionSettings settings;
    settings.SERVERNAME = QFile::encodeName(
        db.connectionString().section(QStringLiteral("Data Source="), 1).section(u';', 0, 0));
    QVERIFY(!settings.SERVERNAME.isEmpty());
    settings.SLOGIN = "sa";
    settings.DATABASENAME = "Staff";
    settings.password = kSecret;
    // The search finds the password in the string the module connects with.
    QVERIFY(!leakIn(TRostavel::BuildConnectionString(settings, "WS1").toUtf8()).isEmpty());
    module->ConnectDatabase(settings, "WS1");
    QVERIFY(module->dbData.connected());
    module->SetupExcMagic();
    const QByteArray folder = QFile::encodeName(dir.file(QStringLiteral("in")));
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(folder)));
    module->Tavrellaath = folder;

    writeFile(QString::fromLocal8Bit(folder) + QStringLiteral("/a.csv"),
              "R1,,,,,,,,1\n" + QByteArray(40, '9') + ",,,,,,,,1\n2,,D" + QByteArray(300, 'x') +
                  ",12345678,,,,,1\nok,,,,,,,,1\n");
    module->ReadNextMessage();
    QVERIFY(db.exec(QStringLiteral("drop table Emp")));
    writeFile(QString::fromLocal8Bit(folder) + QStringLiteral("/b.csv"), "3,,,,,,,,1\n");
    module->ReadNextMessage();
    module.reset();

    const QByteArray logged = logs.events();
    const QByteArray reports = logs.reports();
    qInfo("entries:\n%s\nreports: %d bytes", logged.constData(), int(reports.size()));
    QVERIFY2(logged.contains("a.csv") && logged.contains("b.csv"), logged.constData());
    QVERIFY2(reports.contains("refused") || reports.contains("Emp"), reports.left(600).constData());
    VERIFY_NO_LEAK(dir.path(), QStringList(), (QByteArrayList{}));
}

// A poll tick that cannot reach the database (the server refuses the
// password) writes one entry with the driver's reason: without the password.
void TestFaultsSecrets::lostDatabaseEntryHoldsNoSecret() {
    ROSTAVEL_REQUIRE_POSTGRES();
    test::TempDir dir;
    const test::ModuleLogs logs(dir.path());
    const test::PostgresServer pg = test::postgres();
    ConnectionSettings settings;
    settings.SERVERNAME = pg.dsn.toUtf8();
    settings.SLOGIN = pg.user.toUtf8();
    settings.DATABASENAME = pg.database.toUtf8();
    settings.password = kSecret;
    TRostavelHost host;
    host.endProcess = [](int) {}; // the start-up failure goes on here, to reach the poll
    host.eventSource = QStringLiteral("RostavelService");
    TRostavel module(host);
    module.SetupExcMagic();
    module.ConnectDatabase(settings, "WS1");
    QVERIFY(!module.dbData.connected());
    module.Tavrellaath = QFile::encodeName(dir.path());
    module.Timer1Timer();
    module.Timer1.stop();
    const QByteArray logged = logs.events();
    qInfo("%s", logged.constData());
    QVERIFY2(logged.contains("cannot be reached"), logged.constData());
    QVERIFY(!logs.reports().isEmpty());
    VERIFY_NO_LEAK(dir.path(), QStringList(), (QByteArrayList{}));
}

// The registration writes the unit file with the program's environment: the
// password is in the key store, never in the unit.
void TestFaultsSecrets::unitFileHoldsNoSecret() {
    ROSTAVEL_REQUIRE_SYSTEMD();
    Installation inst;
    QVERIFY(inst.provision(QStringLiteral("127.0.0.1,1"), QStringLiteral("sa"),
                           QStringLiteral("Staff")));
    const test::ProgramRun installed = inst.run({QStringLiteral("/install")});
    inst.keep(installed);
    QVERIFY(installed.status != -1);
    const QByteArray unitText = readFile(test::userUnitFile(QStringLiteral("Rostavel.service")));
    QCOMPARE(inst.run({QStringLiteral("/uninstall"), QStringLiteral("/silent")}).status, 0);
    QVERIFY2(unitText.contains("ExecStart="), unitText.constData());
    QVERIFY2(leakIn(unitText).isEmpty(), "the unit file holds the password");
    VERIFY_NO_LEAK(inst.dir.path(), inst.withSecretsOnPurpose(),
                   (QByteArrayList{inst.out, inst.err}));
}

QTEST_GUILESS_MAIN(TestFaultsSecrets)
#include "tst_faults_secrets.moc"

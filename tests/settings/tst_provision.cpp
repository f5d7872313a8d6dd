// rostavel-provision-key and the service program on a key store of the
// test's own, both run as the real programs: the password is read for the
// SQL login only (with --winauth none is asked for, read or kept); a key
// that does not parse ends the service's start-up, and provisioning mends
// it (keeping the old file as Paths.reg.bad); a link in place of the key or
// its folder is refused, and nothing is written where it leads.
#include "shared/PasswordOffset.h"
#include "tests/support/KeyFile.h"
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <csignal>

using namespace rostavel;
using test::readFile;
using test::writeFile;

namespace {

// Runs the provisioning command for the SQLite file `db` on this copy's key store.
test::ProgramRun provision(const test::ServiceCopy& inst, const QString& db) {
    return test::runProgram(QStringLiteral(ROSTAVEL_PROVISION_EXE),
                            {QStringLiteral("--server"), db, QStringLiteral("--winauth")}, inst.env,
                            "\n");
}

} // namespace

class TestProvision : public QObject {
    Q_OBJECT
private slots:
    void passwordIsReadForTheSqlLoginOnly_data() {
        QTest::addColumn<bool>("winAuth");
        QTest::addColumn<bool>("terminal"); // run on a terminal of its own, else on a pipe
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("password"); // the clear password stored; null: refused
        QTest::newRow("SQL login: first line of the input")
            << false << false << QByteArray("n3w-pw\r\nsecond line\n") << QByteArray("n3w-pw");
        QTest::newRow("SQL login: no input") << false << false << QByteArray() << QByteArray();
        QTest::newRow("winauth: no input") << true << false << QByteArray() << QByteArray("");
        QTest::newRow("winauth: the input is not the password")
            << true << false << QByteArray("n3w-pw\n") << QByteArray("");
        QTest::newRow("winauth: no prompt on a terminal")
            << true << true << QByteArray() << QByteArray("");
    }

    // Over a key provisioned with a SQL login and its password. The SQL
    // login takes its password from the input's first line and refuses an
    // empty input without touching the key. The service's own credentials
    // use no password: none is asked for or read, and the old one is not
    // left in the key.
    void passwordIsReadForTheSqlLoginOnly() {
        QFETCH(bool, winAuth);
        QFETCH(bool, terminal);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, password);
        test::TempDir dir;
        const QProcessEnvironment env = test::programEnvironment(dir.path());
        const QString keyFile = test::keyFileIn(dir.file(QStringLiteral("registry")));
        const QStringList login{QStringLiteral("--server"),   QStringLiteral("db01"),
                                QStringLiteral("--login"),    QStringLiteral("importer"),
                                QStringLiteral("--database"), QStringLiteral("Staff")};
        const test::ProgramRun first =
            test::runProgram(QStringLiteral(ROSTAVEL_PROVISION_EXE), login, env, "old-pw\n");
        QVERIFY2(first.status == 0, first.err.constData());
        const QByteArray before = readFile(keyFile);

        QStringList args = login;
        if (winAuth)
            args << QStringLiteral("--winauth");
        QString program = QStringLiteral(ROSTAVEL_PROVISION_EXE);
        if (terminal) { // script(1) gives it a terminal; a prompt would wait on it
            args.prepend(program);
            args = {QStringLiteral("-qec"), args.join(u' '), QStringLiteral("/dev/null")};
            program = QStringLiteral("script");
        }
        const test::ProgramRun run = test::runProgram(program, args, env, input);
        if (password.isNull()) {
            QCOMPARE(run.status, 1);
            QCOMPARE(run.err, QByteArray("rostavel-provision-key: no password was read\n"));
            QCOMPARE(readFile(keyFile), before);
            return;
        }
        QVERIFY2(run.status == 0, (run.out + run.err).constData());
        QVERIFY2(!run.out.contains("Password"), run.out.constData());
        const QByteArray key = readFile(keyFile);
        QVERIFY2(
            key.contains("\"PASSWORD\"=" + test::regString(obfuscatePassword(password)) + "\n"),
            key.constData());
        QVERIFY(key.contains(winAuth ? "\"WinAuth\"=\"1\"" : "\"WinAuth\"=\"0\""));
    }

    // Before: the service ends at start-up with "configuration error" and
    // one entry that names the key file and the command. The command then
    // keeps the malformed file beside the new key, says so, and the service
    // starts on the new key.
    void malformedKeyEndsTheServiceAndProvisioningMendsIt() {
        test::ServiceCopy inst(QStringLiteral(ROSTAVEL_SERVICE_EXE));
        const QString db = inst.dir.file(QStringLiteral("staff.db"));
        writeFile(db, QByteArray()); // an empty file is an empty SQLite database
        const QString import = inst.dir.file(QStringLiteral("import"));
        QVERIFY(QDir().mkpath(import));
        writeFile(inst.ini, "[Tavrella]\nPath=" + QFile::encodeName(import) + "\n");
        const QByteArray broken =
            test::keyFileText("\"SERVER\"=\"" + QFile::encodeName(db) + "\r\n");
        writeFile(inst.keyFile, broken);

        const test::ProgramRun ended = inst.run({QStringLiteral("CONSOLE")});
        QCOMPARE(ended.status, 78);
        QList<test::EventEntry> entries = inst.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].type, QStringLiteral("Error"));
        for (const QString& part : {inst.keyFile, QStringLiteral("line 4"),
                                    QStringLiteral("rostavel-provision-key --server NAME")})
            QVERIFY2(entries[0].text.contains(part), qPrintable(entries[0].text));
        QCOMPARE(readFile(inst.keyFile), broken);

        const test::ProgramRun mended = provision(inst, db);
        QVERIFY2(mended.status == 0, mended.err.constData());
        QVERIFY2(mended.out.contains("kept it as " + QFile::encodeName(inst.keyFile) + ".bad"),
                 mended.out.constData());
        QCOMPARE(readFile(inst.keyFile + QStringLiteral(".bad")), broken);
        QVERIFY(readFile(inst.keyFile).contains("\"SERVER\"=\"" + QFile::encodeName(db) + "\""));

        // The start-up tick has passed once the service holds the database.
        QFile::remove(inst.events);
        bool opened = false;
        const test::ProgramRun started = test::runUntil(
            inst.exe, {QStringLiteral("CONSOLE")}, inst.env,
            [&] { return opened = opened || test::anotherProcessHolds(db); }, SIGTERM);
        QVERIFY2(opened, qPrintable(inst.eventText()));
        QCOMPARE(started.status, 0); // stopped by SIGTERM, not ended at start-up
        for (const test::EventEntry& e : inst.entries())
            QVERIFY2(e.type != QLatin1String("Error"), qPrintable(e.text));
    }

    void linkInPlaceOfTheKeyIsRefused_data() {
        QTest::addColumn<bool>("folder"); // the key's folder, else the key file, is the link
        QTest::newRow("key file") << false;
        QTest::newRow("key folder") << true;
    }

    // Root runs the command in a folder that the service's user owns after
    // the first provisioning: a link found there is refused with a message
    // naming it, and what it leads to is neither written nor given away.
    void linkInPlaceOfTheKeyIsRefused() {
        QFETCH(bool, folder);
        test::ServiceCopy inst(QStringLiteral(ROSTAVEL_SERVICE_EXE));
        const QString target = inst.dir.file(QStringLiteral("elsewhere"));
        const QString link = folder ? QFileInfo(inst.keyFile).path() : inst.keyFile;
        const QByteArray theirs = "not a key\n";
        if (folder)
            QVERIFY(QDir().mkpath(target));
        else
            writeFile(target, theirs);
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::link(target, link));

        const test::ProgramRun run = provision(inst, QStringLiteral("/srv/staff.db"));
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.startsWith("rostavel-provision-key: " + QFile::encodeName(link) +
                                    " is a symbolic link, and the key store never reads or "
                                    "writes a key through a link: remove the link"),
                 run.err.constData());
        QVERIFY(QFileInfo(link).isSymLink());
        if (folder)
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
        else
            QCOMPARE(readFile(target), theirs);
    }
};

QTEST_GUILESS_MAIN(TestProvision)
#include "tst_provision.moc"

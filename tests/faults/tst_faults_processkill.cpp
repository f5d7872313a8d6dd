// The service process dies in the middle of a file: a child process that
// runs the real import cycle (this program, see main) is killed with
// SIGKILL in the deactivate-all statement, at the first line, at a random
// line between and at the last line, with "Disable Old Employees" on, over
// SQLite and PostgreSQL; a new child then takes the interrupted file up.
// The child is held at the row aimed at (tests/support/RowHold.h) until the
// kill, so every kill lands where it is aimed whatever the machine's speed.
// After each round every employee of the file exists once and is active,
// and only the employee outside the file is inactive: no line lost. Also: a
// second instance leaves a living instance's file alone, a file interrupted
// three times is left done, and the end of a file is flushed to the device
// before its in-progress record goes.
#include "tests/faults/ChildImporter.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/RowHold.h"
#include "tests/support/Strace.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <csignal>
#include <optional>

using namespace rostavel;
using test::ChildImporter;
using test::Engine;
using test::EventEntry;
using test::ImportDb;
using test::inProgressRecords;
using test::readEventLog;
using test::waitingFiles;
using test::writeWhole;

namespace {

constexpr int kEmployees = 1500;
constexpr int kRounds = 12; // per engine

QByteArray roundFile(int round) {
    QByteArray text;
    for (int i = 0; i < kEmployees; ++i)
        text += "E" + QByteArray::number(i) + ",B,D" + QByteArray::number(i % 7) + ",,R" +
                QByteArray::number(round) + ",L,,,1\r\n";
    return text;
}

int scalar(const ImportDb& db, const QString& sql) {
    Q_UNUSED(db);
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("processkill-reader")));
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

// The database of a test, SQLite in write-ahead-log mode as the reference
// schema makes it (readers and the writer then never wait for each other).
#define OPEN_DB(db, engine, folder)                                                                \
    ROSTAVEL_OPEN_IMPORT_DB(db, engine, folder);                                                   \
    if (engine == Engine::SQLite)                                                                  \
    QVERIFY(db.exec(QStringLiteral("pragma journal_mode=wal")))

// A reading connection of the test's own to the module's database.
bool openReader(const ImportDb& db, const QString& sqliteFile) {
    QSqlDatabase r;
    if (db.engine() == Engine::SQLite) {
        r = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                      QStringLiteral("processkill-reader"));
        r.setDatabaseName(sqliteFile);
    } else {
        r = QSqlDatabase::addDatabase(QStringLiteral("QODBC"),
                                      QStringLiteral("processkill-reader"));
        r.setDatabaseName(test::postgres().odbcString(db.pgDatabase()));
    }
    return r.open();
}

void closeReader() {
    QSqlDatabase::database(QStringLiteral("processkill-reader"), false).close();
    QSqlDatabase::removeDatabase(QStringLiteral("processkill-reader"));
}

} // namespace

class TestFaultsProcessKill : public QObject {
    Q_OBJECT
private slots:
    void killedAtRandomPoints_data();
    void killedAtRandomPoints();
    void secondInstanceLeavesLivingImportAlone();
    void fileInterruptedThreeTimesStaysDone();
    void endOfFileDurableBeforeRecordGoes();
};

void TestFaultsProcessKill::killedAtRandomPoints_data() {
    test::addEngines();
}

void TestFaultsProcessKill::killedAtRandomPoints() {
    QFETCH(Engine, engine);
    test::TempDir dir;
    OPEN_DB(db, engine, dir.path());
    QVERIFY(db.exec(QStringLiteral("insert into Emp (MyNo, Active) values ('OUT', 1)")));
    QVERIFY(openReader(db, dir.file(QStringLiteral("import.db"))));
    const auto closeAtEnd = qScopeGuard([] { closeReader(); });
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    const QString events = dir.file(QStringLiteral("events.log"));

    auto named = [&](int round) {
        return scalar(
            db, QStringLiteral("select count(*) from Emp where FirstName = 'R%1'").arg(round));
    };
    const QSqlDatabase reader = QSqlDatabase::database(QStringLiteral("processkill-reader"));
    if (engine == Engine::PostgreSQL)
        for (const QString& sql : test::pghold::installStatements())
            QVERIFY(db.exec(sql));
    // Where the kill landed: 0 before the first line, 1 in the lines.
    int landed[2] = {0, 0};
    for (int round = 0; round < kRounds; ++round) {
        writeWhole(folder + QStringLiteral("/staff.csv"), roundFile(round));
        // Rounds take turns: in the deactivate-all statement (at the row of
        // the employee outside the file), at the first line, at a random line
        // between, at the last line. `before` lines are in when the child is
        // held.
        const int phase = round % 4;
        const int between = 1 + int(QRandomGenerator::global()->bounded(kEmployees - 2));
        const int before = phase < 2 ? 0 : phase == 2 ? between : kEmployees - 1;
        const QString myNo = phase == 0 ? QStringLiteral("OUT") : QStringLiteral("E%1").arg(before);
        const QString firstName = phase == 0 ? QString() : QStringLiteral("R%1").arg(round);
        {
            std::optional<ChildImporter> importer;
            bool held = false;
            if (engine == Engine::PostgreSQL) {
                QVERIFY(test::pghold::arm(reader, myNo, firstName));
                importer.emplace(folder, db.connectionString(), events, 0);
                const int backend =
                    test::pghold::waitHeld(reader, [&] { return importer->running(); });
                held = backend != 0;
                importer->kill();
                // Its session would wait on, and write the row once let go.
                QVERIFY(!held || test::pghold::endSession(reader, backend));
                QVERIFY(test::pghold::release(reader));
            } else {
                importer.emplace(folder, db.connectionString(), events, 0,
                                 myNo + QLatin1Char('|') + firstName);
                held = importer->waitStopped();
                importer->kill();
            }
            QVERIFY2(held, qPrintable(QStringLiteral("round %1: the import never reached %2 %3")
                                          .arg(round)
                                          .arg(myNo, firstName)));
        }
        // Line by line, the lines before the held one are in; whole, none
        // of the file is (one transaction).
        QCOMPARE(named(round), test::wholeFileImport() ? 0 : before);
        ++landed[before == 0 ? 0 : 1];

        // The service again: it takes the interrupted file up first.
        ChildImporter again(folder, db.connectionString(), events, 0);
        QVERIFY2(again.finished(), again.process().readAllStandardError().constData());
        QCOMPARE(waitingFiles(folder), QStringList());
        QCOMPARE(inProgressRecords(folder), QStringList());
        QCOMPARE(named(round), kEmployees);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from Emp")), kEmployees + 1);
        QCOMPARE(scalar(db, QStringLiteral("select count(distinct MyNo) from Emp")),
                 kEmployees + 1);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from Emp where Active = 1")),
                 kEmployees);
        QCOMPARE(scalar(db, QStringLiteral("select Active from Emp where MyNo = 'OUT'")), 0);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from Dept")), 7);
    }
    // Every file stays in the folder under a done name.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), kRounds);
    // Every kill came after the file's record was written: each is announced
    // when the file is taken up again.
    int announced = 0;
    for (const EventEntry& e : readEventLog(events))
        announced += e.text.contains(QLatin1String("was interrupted before its last line"));
    QCOMPARE(announced, kRounds);
    QCOMPARE(landed[1], kRounds / 2);
    qInfo("%s: kills %d: before the first line %d, mid-file %d; lines lost: 0",
          engine == Engine::SQLite ? "SQLite" : "PostgreSQL", kRounds, landed[0], landed[1]);
}

// A second instance on the same folder finds the first one's record locked:
// it neither imports that file again nor touches its record, even while the
// first one is stopped (held at a third of the lines) in the middle of them.
void TestFaultsProcessKill::secondInstanceLeavesLivingImportAlone() {
    test::TempDir dir;
    OPEN_DB(db, Engine::SQLite, dir.path());
    QVERIFY(openReader(db, dir.file(QStringLiteral("import.db"))));
    const auto closeAtEnd = qScopeGuard([] { closeReader(); });
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    const QString events = dir.file(QStringLiteral("events.log"));
    writeWhole(folder + QStringLiteral("/staff.csv"), roundFile(1));

    ChildImporter first(folder, db.connectionString(), events, 0,
                        QStringLiteral("E%1|R1").arg(kEmployees / 3));
    QVERIFY2(first.waitStopped(), first.process().readAllStandardError().constData());
    const QStringList held = inProgressRecords(folder);
    QCOMPARE(held.size(), 1);
    const int rowsWhenStopped = scalar(db, QStringLiteral("select count(*) from Emp"));

    ChildImporter second(folder, db.connectionString(), events, 3); // three ticks, then ends
    QVERIFY2(second.finished(), second.process().readAllStandardError().constData());
    QCOMPARE(inProgressRecords(folder), held);
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from Emp")), rowsWhenStopped);
    QCOMPARE(rowsWhenStopped, test::wholeFileImport() ? 0 : kEmployees / 3);
    for (const EventEntry& e : readEventLog(events))
        QVERIFY2(!e.text.contains(QLatin1String("interrupted")), qPrintable(e.text));

    ::kill(pid_t(first.pid()), SIGCONT);
    QVERIFY(first.finished());
    QCOMPARE(inProgressRecords(folder), QStringList());
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from Emp where Active = 1")), kEmployees);
}

// A file whose import never reaches its end (here: the process is killed
// each time it is held half-way, its record saying the import runs) is
// taken up twice more, then left under its done name with an error entry
// that names it.
void TestFaultsProcessKill::fileInterruptedThreeTimesStaysDone() {
    test::TempDir dir;
    OPEN_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    const QString events = dir.file(QStringLiteral("events.log"));
    writeWhole(folder + QStringLiteral("/poison.csv"), roundFile(1));

    auto recordSays = [&](const QByteArray& text) {
        for (const QString& name : inProgressRecords(folder))
            if (test::readFile(folder + QLatin1Char('/') + name).contains(text))
                return true;
        return false;
    };
    for (int interrupted = 0; interrupted < 3; ++interrupted) {
        ChildImporter importer(folder, db.connectionString(), events, 0,
                               QStringLiteral("E%1|R1").arg(kEmployees / 2));
        QVERIFY2(importer.waitStopped(), importer.process().readAllStandardError().constData());
        const QByteArray state =
            "state=importing\ninterrupted=" + QByteArray::number(interrupted) + "\n";
        QVERIFY2(recordSays(state), state.constData());
        importer.kill();
    }
    ChildImporter last(folder, db.connectionString(), events, 2);
    QVERIFY2(last.finished(), last.process().readAllStandardError().constData());
    QCOMPARE(inProgressRecords(folder), QStringList());
    QCOMPARE(waitingFiles(folder), QStringList());
    const QStringList done = QDir(folder).entryList(QDir::Files);
    QCOMPARE(done.size(), 1);
    QVERIFY(done.first().contains(QLatin1String(".old")));
    int warnings = 0, errors = 0;
    for (const EventEntry& e : readEventLog(events)) {
        warnings += e.text.contains(QLatin1String("was interrupted before its last line"));
        if (e.type.compare(QLatin1String("error"), Qt::CaseInsensitive) == 0 &&
            e.text.contains(QLatin1String("poison.csv")) &&
            e.text.contains(QLatin1String("interrupted 3 times")) && e.text.contains(done.first()))
            ++errors;
    }
    QCOMPARE(warnings, 2);
    QCOMPARE(errors, 1);
}

// On SQLite in write-ahead-log mode with synchronous NORMAL, the log is
// flushed to the device after the file's last line and before its record
// is removed (strace shows the order of the calls).
void TestFaultsProcessKill::endOfFileDurableBeforeRecordGoes() {
    ROSTAVEL_REQUIRE_STRACE();
    test::TempDir dir;
    OPEN_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    writeWhole(folder + QStringLiteral("/staff.csv"), "1,,,,,,,,1\n2,,,,,,,,1\n");
    const QString trace = dir.file(QStringLiteral("trace"));

    const test::ProgramRun run = test::runUnderStrace(
        {QStringLiteral("-y"), QStringLiteral("-e"),
         QStringLiteral("trace=fsync,fdatasync,pwrite64,unlink,unlinkat")},
        QCoreApplication::applicationFilePath(), {},
        test::childImporterEnvironment(folder, db.connectionString(),
                                       dir.file(QStringLiteral("events.log")), 1),
        {}, trace);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(db.empCount(), 2);

    QVERIFY(QFile::exists(trace));
    qsizetype lastWalWrite = -1, walSyncAfterWrite = -1, recordRemoved = -1;
    const QByteArrayList lines = test::readFile(trace).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        if (l.contains("pwrite64(") && l.contains("import.db-wal>"))
            lastWalWrite = i;
        else if ((l.contains("fsync(") || l.contains("fdatasync(")) &&
                 l.contains("import.db-wal>") && recordRemoved < 0)
            walSyncAfterWrite = i;
        else if (l.contains("unlink") && l.contains(".rostavel-inprogress."))
            recordRemoved = i;
    }
    QVERIFY2(lastWalWrite >= 0 && recordRemoved > lastWalWrite, "no commit, or no record removed");
    QVERIFY2(walSyncAfterWrite > lastWalWrite && walSyncAfterWrite < recordRemoved,
             "the log was not flushed between the last commit and the record's removal");
}

int main(int argc, char** argv) {
    if (test::isChildImporter())
        return test::runChildImporter(argc, argv);
    QCoreApplication app(argc, argv);
    TestFaultsProcessKill tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_faults_processkill.moc"

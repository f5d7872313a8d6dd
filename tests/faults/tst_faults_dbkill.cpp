// The database dies under the import, again and again: a PostgreSQL cluster
// of the test's own is killed (pg_ctl stop -m immediate) while the import is
// held at a random line of the file, and started again at once, 20 times;
// then its sessions are ended 10 times the same way. The hold (a trigger
// that waits for a lock the test holds, see tests/support/RowHold.h) makes
// every blow land in the middle of the file whatever the machine's speed.
// An SQLite file is held by another writer when the tick starts. After each
// round the Emp and Dept tables hold exactly what the file says: no line
// lost, no employee left inactive by the deactivate-all option, every file
// done.
#include "service/TRostavel.h"
#include "shared/EnvironmentSettings.h"
#include "tests/support/OwnPostgres.h"
#include "tests/support/RowHold.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <atomic>
#include <thread>

using namespace rostavel;
using rostavel::test::writeFile;

namespace {

constexpr int kEmployees = 300;
constexpr int kDepartments = 7;
constexpr int kKills = 20;
// Then the module's sessions are ended while the server stays up, so that the
// reset after the failure finds it at once.
constexpr int kSessionKills = 10;

const QStringList kCreate = {
    QStringLiteral("drop table if exists Emp"),
    QStringLiteral("drop table if exists Dept"),
    QStringLiteral("create table Dept (MyNo varchar(12))"),
    QStringLiteral("create table Emp (MyNo varchar(12), Badge varchar(12), Dept varchar(12), "
                   "Pin varchar(4), FirstName varchar(20), LastName varchar(20), "
                   "CField1 varchar(50), CField2 varchar(50), Active smallint)"),
};

// Round r's file: every employee gets the first name R<r>, active.
QByteArray roundFile(int round) {
    QByteArray text;
    for (int i = 0; i < kEmployees; ++i)
        text += QStringLiteral("E%1,B%1,D%2,,R%3,L%1,,,1\r\n")
                    .arg(i)
                    .arg(i % kDepartments)
                    .arg(round)
                    .toLatin1();
    return text;
}

QStringList waiting(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.csv"), QStringLiteral("*.txt")}, QDir::Files);
}

// A module whose clock moves on by a second at every look, so that every
// file gets a time-stamped done name of its own.
std::unique_ptr<TRostavel> makeModule(const QString& connectionString, const QString& folder) {
    TRostavelHost host;
    host.environment = EnvironmentSettings::fromEnvironment(); // the import path among them
    auto seconds = std::make_shared<int>(0);
    host.now = [seconds] {
        return QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs((*seconds)++);
    };
    host.eventSource = QStringLiteral("RostavelService");
    host.endProcess = [](int) { QFAIL("the module ended the process"); };
    auto m = std::make_unique<TRostavel>(host);
    m->dbData.setConnectionString(connectionString);
    m->dbData.open();
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    return m;
}

// What the tables must hold after round r: every employee once, with that
// round's name, active; the outsider inactive; every department once.
void checkTables(const QString& connection, int round) {
    QSqlDatabase db = QSqlDatabase::database(connection);
    QSqlQuery q(db);
    QVERIFY2(q.exec(QStringLiteral("select MyNo, count(*), min(FirstName), max(FirstName), "
                                   "min(Active), max(Active) from Emp group by MyNo")),
             qPrintable(q.lastError().text()));
    int employees = 0;
    const QString name = QStringLiteral("R%1").arg(round);
    while (q.next()) {
        const QString myNo = q.value(0).toString();
        QVERIFY2(q.value(1).toInt() == 1, qPrintable(myNo + QStringLiteral(" more than once")));
        if (myNo == QLatin1String("OUT")) {
            QCOMPARE(q.value(4).toInt(), 0); // not in any file: made inactive
            continue;
        }
        ++employees;
        QVERIFY2(q.value(2).toString() == name && q.value(3).toString() == name,
                 qPrintable(myNo + QStringLiteral(" has ") + q.value(2).toString() +
                            QStringLiteral(" after round ") + name));
        QVERIFY2(q.value(4).toInt() == 1, qPrintable(myNo + QStringLiteral(" left inactive")));
    }
    QCOMPARE(employees, kEmployees);
    QVERIFY(q.exec(QStringLiteral("select MyNo, count(*) from Dept group by MyNo order by MyNo")));
    int departments = 0;
    while (q.next()) {
        QCOMPARE(q.value(1).toInt(), 1);
        ++departments;
    }
    QCOMPARE(departments, kDepartments);
}

// How many employees carry round r's name: its lines that are in the table.
int roundRows(const QString& connection, int round) {
    QSqlQuery q(QSqlDatabase::database(connection));
    if (!q.exec(QStringLiteral("select count(*) from Emp where FirstName = 'R%1' and Active = 1")
                    .arg(round)) ||
        !q.next())
        return -1;
    return q.value(0).toInt();
}

// Ticks until the folder holds no waiting file (ctest's limit catches a
// file that never goes).
void importAll(TRostavel& m, const QString& folder) {
    while (!waiting(folder).isEmpty()) {
        m.Timer1Timer();
        if (!waiting(folder).isEmpty())
            QThread::msleep(50); // the server may still be starting
    }
}

bool execAll(const QString& connection, const QStringList& statements) {
    QSqlQuery q(QSqlDatabase::database(connection));
    for (const QString& sql : statements)
        if (!q.exec(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
    return true;
}

} // namespace

class TestFaultsDbKill : public QObject {
    Q_OBJECT
private slots:
    void postgresKilledMidFile();
    void sqliteLockedAsTheTickStarts();
};

void TestFaultsDbKill::postgresKilledMidFile() {
    test::OwnPostgres pg;
    if (!pg.ok()) {
        if (test::inCi())
            QFAIL(qPrintable(pg.error()));
        QSKIP(qPrintable(pg.error()));
    }
    test::TempDir dir;
    const QString connection = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connection);
        db.setDatabaseName(pg.odbcString());
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QVERIFY(execAll(connection, kCreate));
        QVERIFY(execAll(connection, test::pghold::installStatements()));
        QVERIFY(execAll(connection, {QStringLiteral("insert into Emp (MyNo, Active) values "
                                                    "('OUT', 1)")}));
    }
    auto m = makeModule(pg.moduleConnectionString(), dir.path());
    m->Timer1.stop();

    writeFile(dir.file(QStringLiteral("staff.csv")), roundFile(0));
    importAll(*m, dir.path());
    checkTables(connection, 0);

    int midFile[2] = {0, 0}; // server kills, ended sessions
    int linesLost = 0;
    for (int round = 1; round <= kKills + kSessionKills; ++round) {
        const bool wholeServer = round <= kKills;
        writeFile(dir.file(QStringLiteral("staff.csv")), roundFile(round));
        // Another thread holds the import at line `target` (at least one
        // line before it and one after) through a connection of its own,
        // waits until the importer's session waits there, counts the lines
        // in, and strikes; only then does the importer go on.
        const int target = 1 + int(QRandomGenerator::global()->bounded(kEmployees - 2));
        std::atomic<bool> tickDone{false};
        std::atomic<bool> struckWhileImporting{false};
        std::atomic<int> heldBackend{0};
        std::atomic<int> seenBefore{-1};
        std::atomic<bool> restarted{false};
        std::atomic<int> watching{0}; // 1 holding, -1 could not connect or hold
        std::thread killer([&] {
            const QString watcher = QUuid::createUuid().toString();
            {
                QSqlDatabase w = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), watcher);
                w.setDatabaseName(pg.odbcString());
                const bool holding =
                    w.open() && test::pghold::arm(w, QStringLiteral("E%1").arg(target),
                                                  QStringLiteral("R%1").arg(round));
                watching = holding ? 1 : -1;
                if (holding) {
                    heldBackend = test::pghold::waitHeld(w, [&] { return !tickDone; });
                    seenBefore = roundRows(watcher, round);
                }
                // The tick is still in the file as the blow falls (it may
                // well end before the blow's command returns).
                struckWhileImporting = !tickDone;
                if (wholeServer) {
                    // Struck while the lock is still held: the watcher's
                    // session dies with the server, and the hold with it.
                    test::shell(pg.killCommand());
                    w.close();
                    restarted = test::shell(pg.startCommand());
                } else {
                    // The watcher ends the importer's session itself: no
                    // program to start, so the blow lands at once.
                    if (heldBackend)
                        restarted = test::pghold::endSession(w, heldBackend);
                    test::pghold::release(w);
                    w.close();
                }
            }
            QSqlDatabase::removeDatabase(watcher);
        });
        // The tick starts once the hold is in place.
        while (watching == 0)
            QThread::msleep(1);
        m->Timer1Timer();
        tickDone = true;
        killer.join();
        QVERIFY2(watching == 1, "the watching connection could not hold the line");
        QVERIFY2(heldBackend != 0,
                 qPrintable(QStringLiteral("round %1: the import never reached line %2")
                                .arg(round)
                                .arg(target)));
        QVERIFY2(restarted, wholeServer ? "the cluster did not start again"
                                        : "the importer's session did not end");
        // The blow landed while the tick was held at line `target`: line by
        // line, the lines before it were in, none after; whole, none of the
        // file (one transaction).
        const int expectedBefore = test::wholeFileImport() ? 0 : target;
        QVERIFY2(struckWhileImporting && seenBefore == expectedBefore,
                 qPrintable(QStringLiteral("round %1: struck %2 the tick, with %3 lines in "
                                           "instead of %4")
                                .arg(round)
                                .arg(struckWhileImporting ? "during" : "after")
                                .arg(seenBefore.load())
                                .arg(expectedBefore)));
        ++midFile[wholeServer ? 0 : 1];
        importAll(*m, dir.path());
        // The reading connection died with the server as well.
        QSqlDatabase::database(connection, false).close();
        QVERIFY(QSqlDatabase::database(connection).isOpen());
        linesLost += kEmployees - roundRows(connection, round);
        checkTables(connection, round);
        if (QTest::currentTestFailed())
            return;
    }
    qInfo("server kills that landed in the middle of the file: %d of %d; ended sessions: %d "
          "of %d; lines lost: %d",
          midFile[0], kKills, midFile[1], kSessionKills, linesLost);
    QCOMPARE(linesLost, 0);
    QCOMPARE(midFile[0], kKills);
    QCOMPARE(midFile[1], kSessionKills);
    m.reset();
    QSqlDatabase::removeDatabase(connection);
}

// Another writer holds the SQLite file locked when the tick starts and lets
// go once the tick is seen waiting for it (the engine paused for the lock):
// the statements wait for it (busy time-out) instead of giving up, the tick
// ends only after the lock was given up, and nothing is lost.
void TestFaultsDbKill::sqliteLockedAsTheTickStarts() {
    QVERIFY(test::sqlitehold::countLockWaits()); // before the module's connection opens
    test::TempDir dir;
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = dir.file(QStringLiteral("import.db"));
    const QString connection = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QVERIFY(execAll(connection, kCreate));
        QVERIFY(execAll(connection, {QStringLiteral("insert into Emp (MyNo, Active) values "
                                                    "('OUT', 1)")}));
    }
    auto m = makeModule(QStringLiteral("Provider=SQLOLEDB.1;Data Source=") + file, folder);
    m->Timer1.stop();

    for (int round = 0; round < 3; ++round) {
        writeFile(folder + QStringLiteral("/staff.csv"), roundFile(round));
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> locked{false};
        std::atomic<bool> lockFailed{false};
        std::atomic<bool> tickDone{false};
        std::atomic<qint64> releasedAt{-1};
        const int waitsBefore = test::sqlitehold::lockWaits();
        std::thread writer([&] {
            // A writer of its own: a second process would do the same.
            const QString name = QUuid::createUuid().toString();
            {
                QSqlDatabase w = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                w.setDatabaseName(file);
                QSqlQuery q(w);
                if (w.open() && q.exec(QStringLiteral("begin exclusive"))) {
                    locked = true;
                    // Held until the tick waits for it, or ended without.
                    test::waitFor(
                        [&] { return test::sqlitehold::lockWaits() > waitsBefore || tickDone; },
                        std::chrono::milliseconds(1));
                    releasedAt = clock.elapsed();
                    q.exec(QStringLiteral("commit"));
                } else {
                    lockFailed = true;
                }
                q = QSqlQuery();
                w.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        while (!locked && !lockFailed)
            QThread::msleep(1);
        if (lockFailed) {
            writer.join();
            QFAIL("the other writer could not lock the file");
        }
        m->Timer1Timer(); // one tick: it must wait for the lock, not give up
        const qint64 tickEnd = clock.elapsed();
        tickDone = true;
        writer.join();
        QVERIFY2(test::sqlitehold::lockWaits() > waitsBefore, "the tick never waited for the lock");
        QVERIFY2(waiting(folder).isEmpty(), "the file was not imported in the tick that waited");
        QVERIFY2(tickEnd >= releasedAt,
                 qPrintable(QStringLiteral("the tick ended at %1 ms, before the lock was given "
                                           "up at %2 ms")
                                .arg(tickEnd)
                                .arg(releasedAt.load())));
        checkTables(connection, round);
    }
    m.reset();
    QSqlDatabase::removeDatabase(connection);
}

QTEST_GUILESS_MAIN(TestFaultsDbKill)
#include "tst_faults_dbkill.moc"

// The database dies under the import, again and again: a PostgreSQL cluster
// of the test's own is killed (pg_ctl stop -m immediate) at random points in
// the middle of a file and started again at once, 20 times; an SQLite file
// is held by another writer in the middle of a file. In the end the Emp and
// Dept tables hold exactly what the files say: no line lost, no employee
// left inactive by the deactivate-all option, every file done.
#include "service/TRostavel.h"
#include "tests/faults/OwnPostgres.h"
#include "tests/support/TestEnvironment.h"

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

namespace {

constexpr int kEmployees = 150;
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

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QStringList waiting(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.csv"), QStringLiteral("*.txt")}, QDir::Files);
}

// A module whose clock moves on by a second at every look, so that every
// file gets a time-stamped done name of its own.
std::unique_ptr<TRostavel> makeModule(const QString& connectionString, const QString& folder) {
    TRostavelHost host;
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

// Ticks until the folder holds no waiting file; false after `limitMs`.
bool importAll(TRostavel& m, const QString& folder, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!waiting(folder).isEmpty()) {
        if (clock.elapsed() > limitMs)
            return false;
        m.Timer1Timer();
        if (!waiting(folder).isEmpty())
            QThread::msleep(50); // the server may still be starting
    }
    return true;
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
    void sqliteBusyMidFile();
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
        QVERIFY(execAll(connection, {QStringLiteral("insert into Emp (MyNo, Active) values "
                                                    "('OUT', 1)")}));
    }
    auto m = makeModule(pg.moduleConnectionString(), dir.path());
    m->Timer1.stop();

    // Round 0 without a kill measures how long one file takes.
    writeFile(dir.file(QStringLiteral("staff.csv")), roundFile(0));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(importAll(*m, dir.path(), 60000));
    const qint64 fileMs = qMax<qint64>(clock.elapsed(), 20);
    checkTables(connection, 0);

    int survived = 0;
    int sessionsEnded = 0;
    for (int round = 1; round <= kKills + kSessionKills; ++round) {
        const bool wholeServer = round <= kKills;
        writeFile(dir.file(QStringLiteral("staff.csv")), roundFile(round));
        // Killed somewhere in the file and started again at once, from
        // another thread, while the main thread imports.
        const int delay = int(QRandomGenerator::global()->bounded(fileMs));
        std::atomic<bool> restarted{false};
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (wholeServer) {
                test::shell(pg.killCommand());
                restarted = test::shell(pg.startCommand());
            } else {
                restarted = test::shell(pg.endSessionsCommand());
            }
        });
        m->Timer1Timer();
        killer.join();
        QVERIFY2(restarted, "the cluster did not start again");
        QVERIFY2(importAll(*m, dir.path(), 60000),
                 qPrintable(QStringLiteral("round %1: files still waiting").arg(round)));
        // The reading connection died with the server as well.
        QSqlDatabase::database(connection, false).close();
        QVERIFY(QSqlDatabase::database(connection).isOpen());
        checkTables(connection, round);
        if (QTest::currentTestFailed())
            return;
        ++(wholeServer ? survived : sessionsEnded);
    }
    qInfo("database kills survived: %d of %d, sessions ended: %d, lines lost: 0", survived, kKills,
          sessionsEnded);
    m.reset();
    QSqlDatabase::removeDatabase(connection);
}

// Another writer holds the SQLite file locked for a while, several times in
// the middle of the file: the statements wait for it (busy time-out), and
// nothing is lost.
void TestFaultsDbKill::sqliteBusyMidFile() {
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
        std::atomic<bool> locked{false};
        std::thread writer([&] {
            // A writer of its own: a second process would do the same.
            const QString name = QUuid::createUuid().toString();
            {
                QSqlDatabase w = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                w.setDatabaseName(file);
                w.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=20000"));
                if (w.open()) {
                    QSqlQuery q(w);
                    for (int hold = 0; hold < 3; ++hold) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                        if (!q.exec(QStringLiteral("begin exclusive")))
                            continue;
                        locked = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(400));
                        q.exec(QStringLiteral("commit"));
                    }
                }
                w.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        QElapsedTimer clock;
        clock.start();
        const bool done = importAll(*m, folder, 60000);
        writer.join();
        QVERIFY(done);
        QVERIFY2(locked, "the other writer never held the file");
        checkTables(connection, round);
    }
    m.reset();
    QSqlDatabase::removeDatabase(connection);
}

QTEST_GUILESS_MAIN(TestFaultsDbKill)
#include "tst_faults_dbkill.moc"

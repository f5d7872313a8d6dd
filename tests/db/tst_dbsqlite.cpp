// What the SQLite engine path adds to the access layer's behaviour: its
// statements are finalized when the connection closes, they wait for another
// writer as long as the busy time-out allows, a select's held read never
// outlasts the next write or the event loop's idle moment, and the log is
// emptied once the rows are made durable.
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "service/import/Statements.h"
#include "tests/support/RowHold.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <sqlite3.h>
#include <thread>

using namespace rostavel;
using db::DbError;

namespace {

// A second connection of its own, straight through sqlite3.
class OtherConnection {
public:
    explicit OtherConnection(const QString& file) {
        sqlite3_open(QFile::encodeName(file).constData(), &m_db);
    }
    ~OtherConnection() { sqlite3_close(m_db); }
    bool exec(const char* sql) {
        return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // PRAGMA wal_checkpoint(TRUNCATE): false while a reader keeps it from finishing.
    bool checkpointCompletes() {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(m_db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &s, nullptr);
        const bool done = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == 0;
        sqlite3_finalize(s);
        return done;
    }

private:
    sqlite3* m_db = nullptr;
};

// A connection that wrote department D1 and keeps its look-up open on that
// row: a read the connection holds, as the import's look-ups do.
struct HeldDeptRead {
    db::Connection connection;
    db::Query findDept{connection, statements::kFindDeptText, statements::kFindDeptParams};
    db::Query insDept{connection, statements::kInsDeptText, statements::kInsDeptParams};

    explicit HeldDeptRead(const QString& connectionString) {
        connection.setConnectionString(connectionString);
        insDept.setParam(u"dept", QStringLiteral("D1"));
        insDept.ExecSQL();
        findDept.setParam(u"dept", QStringLiteral("D1"));
        findDept.Open();
    }
};

} // namespace

class TestDbSqlite : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TempDir> dir;
    QString file;

    QString connectionString() const {
        return QStringLiteral("Provider=SQLOLEDB.1;Data Source=") + file;
    }

private slots:
    // Counts the waits for another connection's lock, so that a writer that
    // holds one lets go once the wait is seen, not after a guessed time.
    void initTestCase() { QVERIFY(test::sqlitehold::countLockWaits()); }

    void init() {
        dir = std::make_unique<test::TempDir>();
        file = dir->file(QStringLiteral("rostavel.db"));
        OtherConnection setup(file);
        QVERIFY(setup.exec("PRAGMA journal_mode = WAL; "
                           "CREATE TABLE Dept (MyNo varchar(12)); "
                           "CREATE TABLE Emp (MyNo varchar(12), Badge varchar(12), "
                           "Dept varchar(12), Pin varchar(4), FirstName varchar(20), "
                           "LastName varchar(20), CField1 varchar(50), CField2 varchar(50), "
                           "Active smallint); "
                           "INSERT INTO Emp (MyNo, Badge, Active) VALUES ('E1', 'B1', 1)"));
    }

    void closeFinalizesEveryStatement() {
        db::Connection connection;
        connection.setConnectionString(connectionString());
        db::Query find(connection, statements::kFindEmpText, statements::kFindEmpParams);
        db::Query insDept(connection, statements::kInsDeptText, statements::kInsDeptParams);
        insDept.setParam(u"dept", QStringLiteral("D1"));
        insDept.ExecSQL();
        find.setParam(u"emp", QStringLiteral("E1"));
        find.Open(); // its result is held: WAL mode
        find.Edit();
        find.setField(u"Badge", QStringLiteral("B2"));
        find.Post(); // a prepared write-back
        QCOMPARE(find.field(u"badge").toString(), QStringLiteral("B2"));

        db::Query broken(connection, {QStringLiteral("Select * from NoSuchTable")}, {});
        try {
            broken.Open();
            QFAIL("a select of a missing table ran");
        } catch (const DbError& e) {
            QVERIFY2(e.message().contains(QLatin1String("no such table")), qPrintable(e.message()));
        }

        // A connection that closes with a live statement stays open in the
        // engine and keeps its write-ahead log; a clean close removes it.
        QVERIFY(QFile::exists(file + QStringLiteral("-wal")));
        connection.close();
        QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
        QCOMPARE(find.field(u"Badge").toString(), QStringLiteral("B2")); // the row read stays
    }

    void writeWaitsForAnotherWriter() {
        db::Connection connection;
        connection.setConnectionString(connectionString());
        connection.open();
        OtherConnection other(file);
        QVERIFY(other.exec("BEGIN IMMEDIATE; INSERT INTO Dept VALUES ('OTHER')"));
        // The other writer commits once the insert is seen waiting for it.
        const int waitsBefore = test::sqlitehold::lockWaits();
        std::atomic<bool> insertDone{false};
        std::thread commitLater([&] {
            test::waitFor([&] { return test::sqlitehold::lockWaits() > waitsBefore || insertDone; },
                          std::chrono::milliseconds(1));
            other.exec("COMMIT");
        });
        db::Query insDept(connection, statements::kInsDeptText, statements::kInsDeptParams);
        insDept.setParam(u"dept", QStringLiteral("MINE"));
        try {
            insDept.ExecSQL(); // waits for the lock instead of failing at once
        } catch (const DbError& e) {
            insertDone = true;
            commitLater.join();
            QFAIL(qPrintable(e.message()));
        }
        insertDone = true;
        commitLater.join();
        QVERIFY(test::sqlitehold::lockWaits() > waitsBefore); // it waited, and went in after
        db::Query count(connection, {QStringLiteral("Select count(*) AS n from Dept")}, {});
        count.Open();
        QCOMPARE(count.field(u"n").toInt(), 2);
    }

    // A held read keeps the log from being checkpointed, so it must end at
    // every write of its connection (the engine checkpoints right after a
    // commit) and whenever the event loop goes idle.
    void heldReadEndsAtEveryWriteAndAtIdle() {
        HeldDeptRead held(connectionString());
        db::Query& findDept = held.findDept;
        db::Query& insDept = held.insDept;
        QVERIFY(!findDept.Eof());

        OtherConnection other(file);
        QVERIFY(!other.checkpointCompletes()); // the held read pins the log
        insDept.setParam(u"dept", QStringLiteral("D2"));
        insDept.ExecSQL();
        QVERIFY(other.checkpointCompletes()); // the write let go of it first

        // Another connection commits after a held snapshot began: our write
        // must still go in, not fail as locked.
        findDept.Open();
        QVERIFY(other.exec("INSERT INTO Dept VALUES ('OTHER')"));
        insDept.setParam(u"dept", QStringLiteral("D3"));
        try {
            insDept.ExecSQL();
        } catch (const DbError& e) {
            QFAIL(qPrintable(e.message()));
        }

        findDept.setParam(u"dept", QStringLiteral("OTHER"));
        findDept.Open();
        QVERIFY(!findDept.Eof()); // a fresh snapshot sees the other writer's row
        QVERIFY(!other.checkpointCompletes());
        QEventLoop idle; // the event loop goes idle once: the held read ends
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                &idle, &QEventLoop::quit);
        idle.exec();
        QVERIFY(other.checkpointCompletes());
        findDept.Close();
        QVERIFY(other.exec("SELECT 1")); // still usable
    }

    // makeDurable leaves the log empty, and never waits for another
    // connection that reads from it: that reader only keeps the log as it
    // is. Writes still wait for another writer afterwards.
    void makeDurableEmptiesTheLogWithoutWaiting() {
        HeldDeptRead held(connectionString()); // makeDurable lets go of its read
        db::Connection& connection = held.connection;
        db::Query& findDept = held.findDept;
        db::Query& insDept = held.insDept;
        const QString log = file + QStringLiteral("-wal");
        QVERIFY(QFileInfo(log).size() > 0);

        OtherConnection reader(file);
        QVERIFY(reader.exec("BEGIN; SELECT count(*) FROM Dept"));
        const int waitsBefore = test::sqlitehold::lockWaits();
        try {
            connection.makeDurable();
        } catch (const DbError& e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(test::sqlitehold::lockWaits(), waitsBefore); // it never paused for the reader
        QVERIFY(QFileInfo(log).size() > 0);
        QVERIFY(reader.exec("COMMIT"));

        connection.makeDurable();
        QCOMPARE(QFileInfo(log).size(), 0);
        QVERIFY(!findDept.Eof()); // the row read stays

        OtherConnection writer(file);
        QVERIFY(writer.exec("BEGIN IMMEDIATE; INSERT INTO Dept VALUES ('OTHER')"));
        const int waitsBeforeWrite = test::sqlitehold::lockWaits();
        std::atomic<bool> insertDone{false};
        std::thread commitLater([&] {
            test::waitFor(
                [&] { return test::sqlitehold::lockWaits() > waitsBeforeWrite || insertDone; },
                std::chrono::milliseconds(1));
            writer.exec("COMMIT");
        });
        insDept.setParam(u"dept", QStringLiteral("D2"));
        try {
            insDept.ExecSQL(); // the busy time-out is back
        } catch (const DbError& e) {
            insertDone = true;
            commitLater.join();
            QFAIL(qPrintable(e.message()));
        }
        insertDone = true;
        commitLater.join();
        QVERIFY(test::sqlitehold::lockWaits() > waitsBeforeWrite);
    }
};

QTEST_GUILESS_MAIN(TestDbSqlite)
#include "tst_dbsqlite.moc"

// The service process dies in the middle of a file: a child process that
// runs the real import cycle (this program, see main) is killed with SIGKILL
// right after it renamed the file, between the rename and the first line,
// in the middle of the lines and at the last one, with "Disable Old
// Employees" on, over SQLite and PostgreSQL; a new child then takes the
// interrupted file up. After each round every employee of the file exists
// once and is active, and only the employee outside the file is inactive:
// no line lost. Also: a second instance leaves a living instance's file
// alone, a file interrupted three times is left done, and the end of a file
// is flushed to the device before its in-progress record goes.
#include "platform/excmagic/ExcMagic.h"
#include "service/TRostavel.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/EventLogFile.h"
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

using namespace rostavel;
using test::Engine;
using test::EventEntry;
using test::ImportDb;
using test::readEventLog;
using test::waitFor;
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

QStringList waiting(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.csv"), QStringLiteral("*.txt")}, QDir::Files);
}

QStringList records(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".rostavel-inprogress.*")},
                                  QDir::Files | QDir::Hidden);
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
        const test::PostgresServer s = test::postgres();
        r = QSqlDatabase::addDatabase(QStringLiteral("QODBC"),
                                      QStringLiteral("processkill-reader"));
        r.setDatabaseName(
            QStringLiteral("DRIVER={%1};Servername=%2;Port=%3;Database=%4;UID=%5;PWD={%6}")
                .arg(s.driver, s.host)
                .arg(s.port)
                .arg(db.pgDatabase(), s.user, s.password));
    }
    return r.open();
}

void closeReader() {
    QSqlDatabase::database(QStringLiteral("processkill-reader"), false).close();
    QSqlDatabase::removeDatabase(QStringLiteral("processkill-reader"));
}

// The environment of a child: the import cycle of a module on `folder` and
// the database, "Disable Old Employees" on, ticking back to back (see
// runChild), `ticks` times or (0) until the folder holds nothing to do.
QProcessEnvironment childEnvironment(const QString& folder, const QString& connectionString,
                                     const QString& events, int ticks) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROSTAVEL_KILL_FOLDER"), folder);
    env.insert(QStringLiteral("ROSTAVEL_KILL_DB"), connectionString);
    env.insert(QStringLiteral("ROSTAVEL_KILL_TICKS"), QString::number(ticks));
    env.insert(QStringLiteral("ROSTAVEL_EVENTLOG_FILE"), events);
    return env;
}

// One child that runs on while the test stops, continues or kills it.
struct Child {
    QProcess p;
    Child(const QString& folder, const QString& connectionString, const QString& events,
          int ticks) {
        p.setProcessEnvironment(childEnvironment(folder, connectionString, events, ticks));
        p.start(QCoreApplication::applicationFilePath(), {});
        p.waitForStarted(10000);
    }
    void kill() {
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(10000);
    }
    bool finished(int ms) {
        return p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    ~Child() {
        if (p.state() != QProcess::NotRunning) {
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished(10000);
        }
    }
};

// Polls every half millisecond (a kill must land close to where it is
// aimed) until the condition holds; false after `ms`.
bool waitClosely(const std::function<bool()>& condition, int ms) {
    return waitFor(condition, ms, 500);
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
    QTest::addColumn<Engine>("engine");
    QTest::newRow("sqlite") << Engine::SQLite;
    QTest::newRow("postgres") << Engine::PostgreSQL;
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
    // Where the kill landed: 0 before the first line, 1 in the lines, 2
    // after the last line ran.
    int landed[3] = {0, 0, 0};
    int kills = 0;
    for (int round = 0; round < kRounds; ++round) {
        writeWhole(folder + QStringLiteral("/staff.csv"), roundFile(round));
        {
            Child importer(folder, db.connectionString(), events, 0);
            // Rounds take turns: at the rename, a little after it (the
            // deactivate-all statement), half-way, near the last line.
            const int phase = round % 4;
            bool reached = false;
            if (phase == 0)
                reached = waitClosely([&] { return waiting(folder).isEmpty(); }, 30000);
            else if (phase == 1)
                reached = waitClosely([&] { return waiting(folder).isEmpty(); }, 30000) &&
                          (QThread::usleep(QRandomGenerator::global()->bounded(3000)), true);
            else
                reached = waitClosely(
                    [&] {
                        return named(round) >=
                               (phase == 2
                                    ? kEmployees / 2
                                    : kEmployees - 1 - QRandomGenerator::global()->bounded(20));
                    },
                    60000);
            QVERIFY2(reached,
                     qPrintable(QStringLiteral("round %1: the import never got there").arg(round)));
            importer.kill();
            ++kills;
        }
        const int atKill = named(round);
        ++landed[atKill == 0 ? 0 : atKill < kEmployees ? 1 : 2];

        // The service again: it takes the interrupted file up first.
        Child again(folder, db.connectionString(), events, 0);
        QVERIFY2(again.finished(120000), again.p.readAllStandardError().constData());
        QCOMPARE(waiting(folder), QStringList());
        QCOMPARE(records(folder), QStringList());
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
    // A kill after the record was written is announced when the file is
    // taken up again.
    int announced = 0;
    for (const EventEntry& e : readEventLog(events))
        announced += e.text.contains(QLatin1String("was interrupted before its last line"));
    QVERIFY2(announced >= landed[1], qPrintable(QString::number(announced)));
    QVERIFY2(landed[1] >= kRounds / 4, "too few kills landed in the middle of the file");
    qInfo("%s: rounds %d, kills %d: before the first line %d, mid-file %d, after the last line "
          "%d; lines lost: 0",
          engine == Engine::SQLite ? "SQLite" : "PostgreSQL", kRounds, kills, landed[0], landed[1],
          landed[2]);
}

// A second instance on the same folder finds the first one's record locked:
// it neither imports that file again nor touches its record, even while the
// first one is stopped (SIGSTOP) in the middle of the lines.
void TestFaultsProcessKill::secondInstanceLeavesLivingImportAlone() {
    test::TempDir dir;
    OPEN_DB(db, Engine::SQLite, dir.path());
    QVERIFY(openReader(db, dir.file(QStringLiteral("import.db"))));
    const auto closeAtEnd = qScopeGuard([] { closeReader(); });
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    const QString events = dir.file(QStringLiteral("events.log"));
    writeWhole(folder + QStringLiteral("/staff.csv"), roundFile(1));

    Child first(folder, db.connectionString(), events, 0);
    QVERIFY(waitClosely([&] { return scalar(db, "select count(*) from Emp") >= kEmployees / 3; },
                        60000));
    ::kill(pid_t(first.p.processId()), SIGSTOP);
    const QStringList held = records(folder);
    QCOMPARE(held.size(), 1);
    const int rowsWhenStopped = scalar(db, QStringLiteral("select count(*) from Emp"));

    Child second(folder, db.connectionString(), events, 3); // three ticks, then ends
    QVERIFY2(second.finished(30000), second.p.readAllStandardError().constData());
    QCOMPARE(records(folder), held);
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from Emp")), rowsWhenStopped);
    for (const EventEntry& e : readEventLog(events))
        QVERIFY2(!e.text.contains(QLatin1String("interrupted")), qPrintable(e.text));

    ::kill(pid_t(first.p.processId()), SIGCONT);
    QVERIFY(first.finished(60000));
    QCOMPARE(records(folder), QStringList());
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from Emp where Active = 1")), kEmployees);
}

// A file whose import never reaches its end (here: the process is killed
// each time its record says the import runs) is taken up twice more, then
// left under its done name with an error entry that names it.
void TestFaultsProcessKill::fileInterruptedThreeTimesStaysDone() {
    test::TempDir dir;
    OPEN_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    const QString events = dir.file(QStringLiteral("events.log"));
    writeWhole(folder + QStringLiteral("/poison.csv"), roundFile(1));

    auto recordSays = [&](const QByteArray& text) {
        for (const QString& name : records(folder))
            if (test::readFile(folder + QLatin1Char('/') + name).contains(text))
                return true;
        return false;
    };
    for (int interrupted = 0; interrupted < 3; ++interrupted) {
        Child importer(folder, db.connectionString(), events, 0);
        const QByteArray state =
            "state=importing\ninterrupted=" + QByteArray::number(interrupted) + "\n";
        QVERIFY2(waitClosely([&] { return recordSays(state); }, 30000), state.constData());
        importer.kill();
    }
    Child last(folder, db.connectionString(), events, 2);
    QVERIFY2(last.finished(30000), last.p.readAllStandardError().constData());
    QCOMPARE(records(folder), QStringList());
    QCOMPARE(waiting(folder), QStringList());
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
        childEnvironment(folder, db.connectionString(), dir.file(QStringLiteral("events.log")), 1),
        60000, {}, trace);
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

// The child: a module on the folder and database the environment names,
// "Disable Old Employees" on, ticking back to back: ROSTAVEL_KILL_TICKS
// ticks, or (0) until neither a waiting file nor a record is left.
static int runChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    excmagic::ExcMagic()->LogFile =
        qEnvironmentVariable("ROSTAVEL_KILL_FOLDER") + QStringLiteral("/../ExcMagic.Log");
    TRostavelHost host;
    host.eventSource = QStringLiteral("RostavelService");
    TRostavel module(host);
    module.SetupExcMagic();
    module.dbData.setConnectionString(qEnvironmentVariable("ROSTAVEL_KILL_DB"));
    module.dbData.open();
    module.Tavrellaath = qgetenv("ROSTAVEL_KILL_FOLDER");
    module.DisableEmp = true;
    const QString folder = qEnvironmentVariable("ROSTAVEL_KILL_FOLDER");
    const int ticks = qEnvironmentVariableIntValue("ROSTAVEL_KILL_TICKS");
    for (int tick = 0; ticks == 0 || tick < ticks; ++tick) {
        module.Timer1Timer();
        if (ticks == 0 && waiting(folder).isEmpty() && records(folder).isEmpty())
            break;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("ROSTAVEL_KILL_FOLDER"))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestFaultsProcessKill tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_faults_processkill.moc"

// Whole-file import against the line-by-line import: the same file, from
// the same starting rows, both ways, must leave every row and column of Emp
// and Dept the same, count the same, write the same failed-lines report and
// the same entries; on SQLite and on PostgreSQL, with the reference schemas
// (and on SQLite with a table made before its CHECKs).
#include "bench/BenchFile.h"
#include "platform/fs/LineSplit.h"
#include "service/TRostavel.h"
#include "service/import/WholeFileImport.h"
#include "service/report/FailedLinesReport.h"
#include "service/report/ImportSummary.h"
#include "tests/db/DbFixture.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/RowHold.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <thread>

using namespace rostavel;
using test::Engine;

namespace {

const QString kColumns =
    QStringLiteral("MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, CField2, Active");

// The flag as a quoted literal, which a boolean, bit or integer column takes.
QString empRow(const char* no, const char* badge, const char* pin, int active = 1) {
    return QStringLiteral("('%1', '%2', 'D0', '%3', 'Old', 'Old', 'o1', 'o2', '%4')")
        .arg(QLatin1String(no), QLatin1String(badge), QLatin1String(pin))
        .arg(active);
}

QString seedEmp(const QStringList& rows) {
    return QStringLiteral("INSERT INTO Emp (%1) VALUES %2").arg(kColumns, rows.join(u", "));
}

// Every row of both tables, one text per row, sorted.
QStringList snapshot(TRostavel& m) {
    QStringList rows;
    QSqlQuery q(m.dbData.database());
    if (!q.exec(QStringLiteral("SELECT %1 FROM Emp").arg(kColumns)))
        return {QStringLiteral("failed to read Emp")};
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < 8; ++i)
            values << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
        values << QString::number(q.value(8).toInt());
        rows << QStringLiteral("Emp ") + values.join(u'|');
    }
    q.exec(QStringLiteral("SELECT MyNo FROM Dept"));
    while (q.next())
        rows << QStringLiteral("Dept ") + q.value(0).toString();
    rows.sort();
    return rows;
}

QList<qsizetype> countsOf(const QString& summaryText) {
    static const QRegularExpression numbers(
        QStringLiteral("(\\d+) employees inserted, (\\d+) updated, (\\d+) lines failed, "
                       "(\\d+) departments created"));
    const QRegularExpressionMatch m = numbers.match(summaryText);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toLongLong(), m.captured(2).toLongLong(), m.captured(3).toLongLong(),
            m.captured(4).toLongLong()};
}

// What one import of a file left: the rows, the failed-lines report (empty:
// none) and the entries, each as "<type> <text> <fields>" with the time the
// import took left out.
struct Imported {
    QStringList rows;
    QByteArray report;
    QStringList entries;
};

QStringList comparable(const QList<test::EventEntry>& entries) {
    static const QRegularExpression took(QStringLiteral("\\d+\\.\\d{3} s\\b"));
    QStringList out;
    for (const test::EventEntry& e : entries) {
        QString text = e.type + u' ' + QString(e.text).replace(took, QStringLiteral("<time> s"));
        for (auto f = e.fields.cbegin(); f != e.fields.cend(); ++f)
            if (f.key() != "ROSTAVEL_ELAPSED_MS")
                text += u' ' + QString::fromUtf8(f.key() + '=' + f.value());
        out << text;
    }
    return out;
}

} // namespace

class TestWholeFile : public QObject {
    Q_OBJECT
    test::DbFixture fixture;
    test::TempDir dir;
    int runs = 0;

    QString eventLog() const { return dir.file(QStringLiteral("events.log")); }
    test::EventLogToFile events{eventLog()};

    void prepare(Engine backend, const QStringList& seed) {
        fixture.clear(backend);
        for (const QString& sql : seed)
            fixture.scalar(backend, sql);
    }

    std::unique_ptr<TRostavel> module(Engine backend, bool disableEmp) {
        TRostavelHost host;
        host.eventSource = QStringLiteral("RostavelService");
        // Both ways give the file the same done name.
        host.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(8, 8, 43)); };
        host.environment = EnvironmentSettings::fromEnvironment(); // as the program at start
        auto m = std::make_unique<TRostavel>(host);
        m->dbData.setConnectionString(fixture.connectionString(backend));
        m->dbData.open();
        m->DisableEmp = disableEmp;
        return m;
    }

    // Runs the file through the import cycle; returns the summary's text.
    QString runCycle(TRostavel& m, const QByteArray& file) {
        const QString folder = dir.file(QStringLiteral("in%1").arg(++runs));
        QDir().mkpath(folder);
        test::writeFile(folder + QStringLiteral("/staff.csv"), file);
        m.Tavrellaath = QFile::encodeName(folder);
        QFile::remove(eventLog());
        m.ReadNextMessage();
        return QString::fromUtf8(test::readFile(eventLog()));
    }

    // The file through the import cycle from the seeded rows, line by line
    // or with whole-file import on.
    Imported importOnce(Engine backend, const QStringList& seed, const QByteArray& file,
                        bool disableEmp, bool wholeFile) {
        prepare(backend, seed);
        if (wholeFile)
            qputenv("ROSTAVEL_WHOLE_FILE", "1");
        auto m = module(backend, disableEmp);
        qputenv("ROSTAVEL_WHOLE_FILE", "0");
        runCycle(*m, file);
        Imported result;
        result.rows = snapshot(*m);
        const QString report = dir.file(QStringLiteral("in%1/121526080843.old.failed").arg(runs));
        if (QFile::exists(report))
            result.report = test::readFile(report);
        result.entries = comparable(events.entries());
        return result;
    }

    // Both ways give the same rows, report and entries (the line path's in
    // `lines`); whole-file import took the file or, saying so in one entry,
    // left it to the lines.
    void compareBothWays(Engine backend, const QStringList& seed, const QByteArray& file,
                         bool disableEmp, bool wholeFileTakesIt, Imported* lines = nullptr) {
        const Imported byLine = importOnce(backend, seed, file, disableEmp, false);
        if (lines)
            *lines = byLine;
        Imported whole = importOnce(backend, seed, file, disableEmp, true);
        const qsizetype fellBack = whole.entries.removeIf([](const QString& e) {
            return e.contains(QLatin1String("runs line by line, not as a whole file"));
        });
        QCOMPARE(fellBack, wholeFileTakesIt ? 0 : 1);
        QCOMPARE(whole.rows, byLine.rows);
        QCOMPARE(whole.report, byLine.report);
        QCOMPARE(whole.entries, byLine.entries);
    }

    void addCases();

private slots:
    void initTestCase() {
        // The line path is the suite's baseline (whole-file import is the
        // service's default): each case turns whole-file import on where it
        // means it, and back to the lines after.
        qputenv("ROSTAVEL_WHOLE_FILE", "0");
        QString why;
        QVERIFY2(fixture.setUp(&why), qPrintable(why));
    }

    // Both ways from the same rows: whole-file import (which must take the
    // file where the case says so) and line by line give the same tables,
    // counts, report and entries.
    void sameOutcomeBothWays_data() { addCases(); }
    void sameOutcomeBothWays() {
        QFETCH(Engine, backend);
        QFETCH(QStringList, seed);
        QFETCH(QByteArray, file);
        QFETCH(bool, disableEmp);
        QFETCH(bool, wholeFileTakesIt);
        ROSTAVEL_REQUIRE_ENGINE(backend);
        compareBothWays(backend, seed, file, disableEmp, wholeFileTakesIt);
    }

    // A SQLite table made before the reference schema had its CHECKs stores
    // what it is sent: a new employee's over-long values go in whole, both
    // ways, and whole-file import still takes the file.
    void sqliteTableWithoutChecks() {
        const Engine backend = Engine::SQLite;
        const QStringList oldTables = {
            QStringLiteral("DROP TABLE Emp"), QStringLiteral("DROP TABLE Dept"),
            QStringLiteral("CREATE TABLE Dept (MyNo varchar(12) NOT NULL)"),
            QStringLiteral("CREATE TABLE Emp (MyNo varchar(12) NOT NULL, Badge varchar(12), "
                           "Dept varchar(12), Pin varchar(4), FirstName varchar(20), LastName "
                           "varchar(20), CField1 varchar(50), CField2 varchar(50), Active boolean "
                           "NOT NULL DEFAULT 1 CHECK (Active IN (0, 1)))")};
        for (const QString& sql : oldTables)
            fixture.scalar(backend, sql);
        const QByteArray file = "W1,b,DEPARTMENT-TOO-LONG,1," + QByteArray(300, 'y') +
                                ",L,c,d,1\nW1,b,D1,1,F,L,c,d,1\nW2,b,D1,N,F,L\n";
        Imported stored;
        compareBothWays(backend, {}, file, false, true, &stored);
        // The reference tables again, for the tests after this one.
        QVERIFY(fixture.remakeSqliteTables());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(stored.rows.contains(QStringLiteral("Dept DEPARTMENT-TOO-LONG")));
        // The short line imports as it always did: the text after its last
        // comma is the active flag.
        QVERIFY(stored.rows.contains(QStringLiteral("Emp W2|b|D1||F||||0")));
        QVERIFY2(stored.report.contains("\n3\twarning: 6 of 9 fields\t"),
                 stored.report.constData());
        QVERIFY2(!stored.report.contains("refused"), stored.report.constData());
    }

    // A table that takes some values longer than their width (a CHECK with
    // an exception) takes a line whole-file import had set aside as
    // refused: the file is left to the lines, which give it the rows.
    void setAsideLineTakenFallsBack() {
        const Engine backend = Engine::SQLite;
        for (const QString& sql :
             {QStringLiteral("DROP TABLE Emp"),
              QStringLiteral("CREATE TABLE Emp (MyNo varchar(12) NOT NULL, Badge varchar(12), "
                             "Dept varchar(12), Pin varchar(4), FirstName varchar(20) CHECK "
                             "(length(FirstName) <= 20 OR FirstName LIKE 'ok%'), LastName "
                             "varchar(20), CField1 varchar(50), CField2 varchar(50), Active "
                             "boolean NOT NULL DEFAULT 1)")})
            fixture.scalar(backend, sql);
        Imported lines;
        compareBothWays(backend, {},
                        "X1,b,D1,1,ok" + QByteArray(30, 'k') + ",L,c,d,1\nX2,b,D1,1," +
                            QByteArray(30, 'n') + ",L,c,d,1\n",
                        false, false, &lines);
        QVERIFY(fixture.remakeSqliteTables());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lines.rows.size(), 2); // X1 and D1; X2 refused
        QVERIFY2(lines.report.contains("\n2\temployee insert refused\t"), lines.report.constData());
    }

    // A transaction that fails part-way (a trigger refuses a row the line
    // path only loses) rolls back whole, and the cycle then runs the lines:
    // the rows end as line by line leaves them.
    void failedTransactionFallsBackToLines_data() {
        QTest::addColumn<Engine>("backend");
        QTest::newRow("sqlite") << Engine::SQLite;
        QTest::newRow("postgres") << Engine::PostgreSQL;
    }
    void failedTransactionFallsBackToLines() {
        QFETCH(Engine, backend);
        const bool pg = backend == Engine::PostgreSQL;
        if (pg)
            ROSTAVEL_REQUIRE_POSTGRES();
        if (pg) {
            fixture.scalar(
                backend, QStringLiteral("CREATE OR REPLACE FUNCTION refuse_boom() RETURNS trigger "
                                        "LANGUAGE plpgsql AS $$ BEGIN IF NEW.Badge = 'boom' THEN "
                                        "RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$"));
            fixture.scalar(backend,
                           QStringLiteral("CREATE TRIGGER refuse_boom BEFORE INSERT ON "
                                          "Emp FOR EACH ROW EXECUTE FUNCTION refuse_boom()"));
        } else {
            fixture.scalar(backend,
                           QStringLiteral("CREATE TRIGGER refuse_boom BEFORE INSERT ON Emp "
                                          "WHEN NEW.Badge = 'boom' BEGIN "
                                          "SELECT RAISE(ABORT, 'refused'); END"));
        }
        const QStringList seed = {seedEmp({empRow("K0", "old", "0000")})};
        const QByteArray file = "K0,b0,D1,N,A,B,c,d,1\r\nK1,boom,D1,12,A,B,c,d,1\r\n"
                                "K2,ok,D2,N,A,B,c,d,0\r\nK1,boom,D3,13,A,B,c,d,1\r\n";

        prepare(backend, seed);
        auto byLine = module(backend, true);
        const QString lineLog = runCycle(*byLine, file);
        const QStringList lineRows = snapshot(*byLine);
        byLine.reset();
        QVERIFY(lineRows.contains(QStringLiteral("Emp K2|ok|D2||A|B|c|d|0")));
        QCOMPARE(countsOf(lineLog), (QList<qsizetype>{1, 1, 2, 3}));

        prepare(backend, seed);
        qputenv("ROSTAVEL_WHOLE_FILE", "1"); // for the cycle below
        auto whole = module(backend, true);
        qputenv("ROSTAVEL_WHOLE_FILE", "0");
        const QStringList before = snapshot(*whole);
        ImportSummary summary;
        FailedLinesReport report("staff.csv", "121526080843.old");
        QVERIFY(!importWholeFileNow(whole->statements(),
                                    fs::splitLines(whole->InFileText.take(file)), summary, report));
        QCOMPARE(snapshot(*whole), before); // rolled back, the deactivate-all too
        QVERIFY(report.isEmpty());          // the lines will say what failed

        const QString wholeLog = runCycle(*whole, file);
        QCOMPARE(snapshot(*whole), lineRows);
        QCOMPARE(countsOf(wholeLog), countsOf(lineLog));
        // The fallback is said, once, with the refusal that caused it.
        QCOMPARE(wholeLog.count(QLatin1String("runs line by line, not as a whole file: ")), 1);
        QVERIFY2(!lineLog.contains(QLatin1String("runs line by line")), qPrintable(lineLog));

        fixture.scalar(backend, pg ? QStringLiteral("DROP TRIGGER refuse_boom ON Emp")
                                   : QStringLiteral("DROP TRIGGER refuse_boom"));
    }

    // Tables as operators make them: Active a boolean, a bit or an integer,
    // the text columns varchar, text or char(n), the names in any letter
    // case. Both ways give the same rows, report and entries, whole-file
    // import takes the file, and "Disable Old Employees" makes the employee
    // the file leaves out inactive.
    void operatorTables_data() {
        QTest::addColumn<Engine>("backend");
        QTest::addColumn<QStringList>("tables");
        // Emp and Dept with Active of `active`, each text column of `text`
        // (its width in place of %1), in capitals or not.
        auto tables = [](const QString& active, const QString& text, bool capitals) {
            const auto t = [&](int width) { return text.contains(u'%') ? text.arg(width) : text; };
            QStringList sql = {
                QStringLiteral("DROP TABLE IF EXISTS Emp"),
                QStringLiteral("DROP TABLE IF EXISTS Dept"),
                QStringLiteral("CREATE TABLE Dept (MyNo %1 NOT NULL)").arg(t(12)),
                QStringLiteral("CREATE TABLE Emp (MyNo %1 NOT NULL, Badge %1, Dept %1, Pin %2, "
                               "FirstName %3, LastName %3, CField1 %4, CField2 %4, Active %5)")
                    .arg(t(12), t(4), t(20), t(50), active),
                QStringLiteral("CREATE INDEX ix_emp_myno ON Emp (MyNo)")};
            if (capitals)
                for (QString& statement : sql)
                    statement = statement.toUpper();
            return sql;
        };
        const QString varchar = QStringLiteral("varchar(%1)");
        for (const Engine backend : {Engine::SQLite, Engine::PostgreSQL}) {
            const bool pg = backend == Engine::PostgreSQL;
            auto row = [&](const char* name, const QStringList& sql) {
                QTest::addRow("%s/%s", test::engineName(backend), name) << backend << sql;
            };
            row("Active boolean", tables(QStringLiteral("boolean NOT NULL"), varchar, false));
            row("Active bit",
                tables(pg ? QStringLiteral("bit(1)") : QStringLiteral("bit"), varchar, false));
            row("Active integer", tables(QStringLiteral("integer"), varchar, false));
            row("Active smallint, text columns",
                tables(QStringLiteral("smallint"), QStringLiteral("text"), false));
            row("Active boolean, char(n) columns",
                tables(QStringLiteral("boolean"), QStringLiteral("char(%1)"), false));
            row("names in capitals", tables(QStringLiteral("boolean"), varchar, true));
            row("names in lower case", [&] {
                QStringList sql = tables(QStringLiteral("boolean"), varchar, false);
                for (QString& statement : sql)
                    statement = statement.toLower();
                return sql;
            }());
        }
    }
    void operatorTables() {
        QFETCH(Engine, backend);
        QFETCH(QStringList, tables);
        ROSTAVEL_REQUIRE_ENGINE(backend);
        for (const QString& sql : tables)
            fixture.scalar(backend, sql);
        const QStringList seed = {
            seedEmp({empRow("E1", "old", "1111"), empRow("GONE", "old", "0000")})};
        const QByteArray file = "E1,b1,DA,N,Zo\xc3\xab,M\xc3\xbcller,c,d,1\n"
                                "N1,n1,DB,N,G1,\xc3\x98vergaard,c,d,1\n"
                                "E1,b2,DA,2222,F2,L2,c,d,0\n"
                                "N1,n2,DC,3333,G2,M2,c,d,0\n"
                                "L1,BADGE-TOO-LONG,DA,1,F,L,c,d,1\n"
                                "E1,b3,DB,N," +
                                QByteArray(30, 'f') + ",L3,c,d,1\n";
        Imported lines;
        compareBothWays(backend, seed, file, true, true, &lines);
        QVERIFY(fixture.remakeTables(backend));
        if (QTest::currentTestFailed())
            return;
        // (char(n) columns read back padded to their widths.)
        const QString gone =
            lines.rows.filter(QRegularExpression(QStringLiteral("^Emp GONE *\\|"))).value(0);
        QVERIFY2(gone.endsWith(QLatin1String("|0")), qPrintable(lines.rows.join(u'\n')));
        QVERIFY2(
            !lines.rows.filter(QRegularExpression(QStringLiteral("^Emp N1 *\\|n2 *\\|"))).isEmpty(),
            qPrintable(lines.rows.join(u'\n')));
    }

    void noReaderSeesTheRosterHalfApplied_data() {
        QTest::addColumn<Engine>("backend");
        QTest::addColumn<bool>("wholeFile");
        QTest::newRow("sqlite whole") << Engine::SQLite << true;
        QTest::newRow("sqlite lines") << Engine::SQLite << false;
        QTest::newRow("postgres whole") << Engine::PostgreSQL << true;
        QTest::newRow("postgres lines") << Engine::PostgreSQL << false;
    }

    // A roster that lists every active employee again, with "Disable Old
    // Employees" on, is held inside its import at the write of the middle
    // employee's new row, and a second connection counts the active staff
    // there. Whole, it sees all of them active: the deactivation and the
    // roster commit together. Line by line it sees the window the README
    // names (the deactivation committed, the staff after the held line not
    // yet back), which shows that the count is taken inside the import.
    void noReaderSeesTheRosterHalfApplied() {
        QFETCH(Engine, backend);
        QFETCH(bool, wholeFile);
        ROSTAVEL_REQUIRE_ENGINE(backend);
        constexpr int kStaff = 4000;
        constexpr int kHeld = kStaff / 2;
        QStringList rows;
        QByteArray file;
        for (int e = 1; e <= kStaff; ++e) {
            rows << QStringLiteral("('E%1', 'b', 'D0', '1', 'Old', 'Old', 'o1', 'o2', '1')").arg(e);
            file += "E" + QByteArray::number(e) + ",b,D0,2,New,Old,o1,o2,1\n";
        }
        prepare(backend, {seedEmp(rows)});
        const QString countActive = QStringLiteral("SELECT count(*) FROM Emp WHERE Active <> 0");
        QCOMPARE(fixture.scalar(backend, countActive).toInt(), kStaff);
        const QString held = QStringLiteral("E%1").arg(kHeld);
        qputenv("ROSTAVEL_WHOLE_FILE", wholeFile ? "1" : "0");
        auto m = module(backend, true);
        qputenv("ROSTAVEL_WHOLE_FILE", "0");

        std::atomic<int> seenActive{-1};
        std::atomic<bool> tickDone{false};
        std::atomic<int> watching{0}; // 1 holding, -1 could not hold
        std::thread watcher;
        if (backend == Engine::SQLite) {
            QVERIFY(
                fixture.scalar(backend, QStringLiteral("PRAGMA journal_mode = WAL")).toString() ==
                QLatin1String("wal"));
            QVERIFY(
                test::sqlitehold::callAt(m->dbData.database(), held, QStringLiteral("New"), [&] {
                    seenActive = fixture.scalar(backend, countActive).toInt();
                }));
        } else {
            for (const QString& sql : test::pghold::installStatements())
                fixture.scalar(backend, sql);
            const QString odbc = fixture.postgresOdbcString();
            watcher = std::thread([&, odbc] {
                const QString name = QUuid::createUuid().toString();
                {
                    QSqlDatabase w = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
                    w.setDatabaseName(odbc);
                    const bool holding =
                        w.open() && test::pghold::arm(w, held, QStringLiteral("New"));
                    watching = holding ? 1 : -1;
                    if (holding && test::pghold::waitHeld(w, [&] { return !tickDone; })) {
                        QSqlQuery q(w);
                        if (q.exec(countActive) && q.next())
                            seenActive = q.value(0).toInt();
                    }
                    if (holding)
                        test::pghold::release(w);
                }
                QSqlDatabase::removeDatabase(name);
            });
            while (watching == 0)
                QThread::msleep(1);
        }
        const QString summary = runCycle(*m, file);
        tickDone = true;
        if (watcher.joinable())
            watcher.join();
        if (backend == Engine::PostgreSQL)
            fixture.scalar(backend, QStringLiteral("DROP TRIGGER rostavel_hold ON Emp"));
        QVERIFY2(watching != -1, "the watching connection could not hold the row");
        QCOMPARE(countsOf(summary), (QList<qsizetype>{0, kStaff, 0, 1})); // D0 is new
        QVERIFY2(seenActive >= 0, "the import never wrote the held row, or the count failed");
        if (wholeFile)
            QCOMPARE(seenActive.load(), kStaff);
        else
            QVERIFY2(seenActive < kStaff,
                     qPrintable(QStringLiteral("%1 active inside a line import").arg(seenActive)));
        QCOMPARE(fixture.scalar(backend, countActive).toInt(), kStaff);
    }

    // The setting reaches the cycle: with ROSTAVEL_WHOLE_FILE=1 every row of
    // the file is written by one transaction, with 0 by one each.
    void settingSwitchesTheCycle() {
        ROSTAVEL_REQUIRE_POSTGRES();
        const Engine backend = Engine::PostgreSQL;
        fixture.scalar(backend, QStringLiteral("CREATE TABLE IF NOT EXISTS wf_audit (tx bigint)"));
        fixture.scalar(backend,
                       QStringLiteral("CREATE OR REPLACE FUNCTION wf_audit() RETURNS trigger "
                                      "LANGUAGE plpgsql AS $$ BEGIN INSERT INTO wf_audit "
                                      "VALUES (txid_current()); RETURN NEW; END $$"));
        fixture.scalar(backend, QStringLiteral("CREATE TRIGGER wf_audit AFTER INSERT OR UPDATE ON "
                                               "Emp FOR EACH ROW EXECUTE FUNCTION wf_audit()"));
        const QByteArray file = "A1,b,D1,1,F,L,c,d,1\nA2,b,D1,1,F,L,c,d,1\nA1,b,D2,N,F,L,c,d,0\n";
        for (const bool on : {true, false}) {
            prepare(backend, {QStringLiteral("DELETE FROM wf_audit")});
            if (on)
                qputenv("ROSTAVEL_WHOLE_FILE", "1");
            auto m = module(backend, true);
            const QString log = runCycle(*m, file);
            qputenv("ROSTAVEL_WHOLE_FILE", "0");
            QCOMPARE(countsOf(log), (QList<qsizetype>{2, 1, 0, 2}));
            QCOMPARE(
                fixture.scalar(backend, QStringLiteral("SELECT count(*) FROM wf_audit")).toInt(),
                3);
            QCOMPARE(
                fixture.scalar(backend, QStringLiteral("SELECT count(DISTINCT tx) FROM wf_audit"))
                    .toInt(),
                on ? 1 : 3);
        }
        fixture.scalar(backend, QStringLiteral("DROP TRIGGER wf_audit ON Emp"));
    }
};

void TestWholeFile::addCases() {
    QTest::addColumn<Engine>("backend");
    QTest::addColumn<QStringList>("seed");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("disableEmp");
    QTest::addColumn<bool>("wholeFileTakesIt");

    // The benchmark's file: half the employees known, half new.
    QStringList benchRows;
    for (int i = 0; i < 600; i += 2)
        benchRows << empRow(qPrintable(QStringLiteral("E%1").arg(i, 6, 10, QLatin1Char('0'))),
                            "old", "0000");
    benchRows << empRow("GONE", "old", "0000"); // not in the file: made inactive
    const QByteArray benchFile = bench::importFile(600, 40);

    // Record-line edge cases (see the record line's rules).
    const QByteArray edges = "R1,B1,D1,N,Ann,Lee,c1,c2,1\r\n"
                             "R1,B1,D1,N,Ann,Lee,c1,c2,1 \r\n"   // not exactly "1"
                             "R2,B2,D2,77,Bo,Ng,x,y,1,extra\r\n" // a ninth comma
                             "R3,B3,rest\r\n"                    // two commas
                             "nocommas\r\n"                      // empty number
                             "   \r\n"                           // blanks only
                             "\r\n"                              // skipped
                             " \tR4\t , B4 ,  D 4  ,12,F\xe9lix,M\xfcller,a b,c,1\n"
                             ",,,,,,,,1\r"     // empty number again
                             "R5,B5,,N,,,,,0"; // no department

    // One employee several times in the file: known (PIN kept, then set,
    // then kept), new (inserted with no PIN, then given one), new with "N"
    // only.
    const QByteArray duplicates = "E1,b1,DA,N,F1,L1,c,d,1\n"
                                  "N1,n1,DB,N,G1,M1,c,d,1\n"
                                  "E1,b2,DA,2222,F2,L2,c,d,0\n"
                                  "N2,m1,DA,N,H,K,c,d,1\n"
                                  "N1,n2,DC,3333,G2,M2,c,d,0\n"
                                  "E1,b3,DB,N,F3,L3,c,d,1\n"
                                  "N1,n3,DB,N,G3,M3,c,d,1\n"
                                  "N2,m2,DA,N,H2,K2,c,d,0\n";

    // Values longer than their columns: cut on update; refused on insert
    // (a later line of that employee inserts it), a department code too
    // long for Dept refused on every line that names it. Each refusal is a
    // line of the report with the database's own message.
    const QByteArray overLong = "L1,BADGE-TOO-LONG,DL,123456,FirstNameMuchTooLongHere,L,c,d,1\n"
                                "L2,BADGE-TOO-LONG,DL,12345,F,L,c,d,1\n"
                                "L2,b,DL,N,F2,L2,c,d,1\n"
                                "L3,b,DL,1,F,L,c," +
                                QByteArray(60, 'x') +
                                ",1\n"
                                "EMPLOYEE-NUMBER-TOO-LONG,b,DL,1,F,L,c,d,1\n"
                                "L4,b,DEPARTMENT-TOO-LONG,1,F,L,c,d,1\n"
                                "L1,b,DEPARTMENT-TOO-LONG,1,F,L,c,d,1\n"
                                "L5,b,DL,1," +
                                QByteArray(300, 'y') +
                                ",L,c,d,1\n"
                                "L5,b,DL,1,F\xc3\xa9lix,L,c,d,1\n"
                                "L5,b,DL,1," +
                                QByteArray(300, 'z') + ",L,c,d,1\n";

    // Lines short of fields: imported as always, each a warning; one is
    // refused as well, one names no employee.
    auto emoji = [](int count) { // U+1F600 each
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += "\xf0\x9f\x98\x80";
        return text;
    };
    const QByteArray shortLines = "S1,B1,2\n"
                                  "S2,B2,D1,N,F,L,c,1\n"
                                  "S3,B3,D1,N,F,L,c,d,1\n"
                                  "S4,B4,DEPARTMENT-TOO-LONG," +
                                  QByteArray(30, 'n') +
                                  "\n"
                                  ",S5,D1\n"
                                  "S1,B9,D2,1234,F\n";

    for (const Engine backend : {Engine::SQLite, Engine::PostgreSQL}) {
        const bool pg = backend == Engine::PostgreSQL;
        auto row = [&](const char* name) {
            return &QTest::addRow("%s/%s", test::engineName(backend), name);
        };
        *row("benchmark file") << backend << QStringList{seedEmp(benchRows)} << benchFile << true
                               << true;
        *row("record edge cases") << backend
                                  << QStringList{seedEmp({empRow("R2", "old", "0000")}),
                                                 QStringLiteral(
                                                     "INSERT INTO Dept (MyNo) VALUES ('D1')")}
                                  << edges << false << true;
        *row("one employee several times")
            << backend << QStringList{seedEmp({empRow("E1", "old", "1111")})} << duplicates << true
            << true;
        *row("stored twice, one line")
            << backend
            << QStringList{seedEmp({empRow("T1", "first", "1111"), empRow("T1", "second", "2222")})}
            << QByteArray("T1,new,D1,N,F,L,c,d,1\n") << false << true;
        // With two lines, each PostgreSQL update moves the row, so the second
        // line may meet the other row first: only the line path can tell.
        *row("stored twice, several lines")
            << backend
            << QStringList{seedEmp({empRow("T2", "first", "1111"), empRow("T2", "second", "2222")})}
            << QByteArray("T2,new,D1,N,F,L,c,d,1\nT2,newer,D1,33,F,L,c,d,0\n") << false << !pg;
        *row("UTF-8 file") << backend << QStringList{seedEmp({empRow("U1", "old", "0000")})}
                           << QByteArray("U1,b,D\xc3\xa9,N,J\xc3\xbcrgen,M\xc3\xbcller,c,d,1\n"
                                         "U2,b,D\xc3\xa9,1,\xc3\x89lise,Z,c,d,1\n")
                           << false << true;
        // Letters outside the basic plane are one character and two UTF-16
        // units: an update cuts by characters on both engines, and never
        // leaves half a letter.
        *row("letters outside the basic plane")
            << backend << QStringList{seedEmp({empRow("X1", "old", "0000")})}
            << "X1,b,D1,N," + emoji(15) + "," + emoji(25) + ",c,d,1\nX2,b,D1,1," + emoji(15) +
                   ",L,c,d,1\n"
            << false << true;
        *row("over-long values") << backend << QStringList{seedEmp({empRow("L1", "old", "0000")})}
                                 << overLong << false << true;
        *row("lines short of fields")
            << backend << QStringList{seedEmp({empRow("S1", "old", "0000")})} << shortLines << false
            << true;
        // Lines that give no employee number are failed lines on both paths.
        *row("no employee number") << backend << QStringList{seedEmp({empRow("N1", "old", "0")})}
                                   << QByteArray("N1,b,D1,N,F,L,c,d,1\n   \nno comma\n \t,b,DX,1,"
                                                 "F,L,c,d,1\nN2,b,D1,1,F,L,c,d,1\n")
                                   << false << true;
    }
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"

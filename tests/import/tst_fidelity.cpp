// Where the import must do exactly what the system promises and nothing
// more: a refused department row keeps the employee row; a refusal (not a
// lost connection) costs one reset and one pass, for a line and for the
// deactivate-all statement; a lost connection is told from a refusal; a
// file that cannot be loaded reaches the event log at every tick; the poll
// interval counts from the last reset.
#include "platform/db/DbError.h"
#include "service/import/EmployeeImport.h"
#include "service/import/Statements.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ModuleLogs.h"
#include "tests/support/EnvOverride.h"
#include "tests/support/FileHolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

using namespace rostavel;
using test::addEngines;
using test::Engine;
using test::ImportDb;
using test::writeFile;

namespace {

const QDateTime kTakenAt(QDate(2011, 3, 5), QTime(9, 7, 2));

// A trigger that refuses every row of `table` on `event` ("insert",
// "update"), in the engine's own dialect.
bool refuse(ImportDb& db, const QString& table, const QString& event) {
    if (db.engine() == Engine::SQLite)
        return db.exec(QStringLiteral("create trigger refuse_%1_%2 before %2 on %1 begin "
                                      "select raise(abort, 'refused by a rule'); end")
                           .arg(table, event));
    return db.exec(QStringLiteral("create or replace function refuse_row() returns trigger "
                                  "language plpgsql as $$ begin raise exception 'refused by a "
                                  "rule'; end $$")) &&
           db.exec(QStringLiteral("create trigger refuse_%1_%2 before %2 on %1 for each row "
                                  "execute function refuse_row()")
                       .arg(table, event));
}

} // namespace

class TestFidelity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void insertStatementAsWritten();

    void refusedDepartmentKeepsEmployee_data() { addEngines(); }
    void refusedDepartmentKeepsEmployee();
    void refusedLineCostsOneReset_data() { addEngines(); }
    void refusedLineCostsOneReset();
    void refusedDeactivateAllRunsOnce_data() { addEngines(); }
    void refusedDeactivateAllRunsOnce();
    void lostConnectionToldFromRefusal();
    void unloadableFileReportedEveryTick();
    void resetDoesNotDelayTheNextFile();

private:
    test::TempDir m_folder;
    std::unique_ptr<test::ModuleLogs> m_logs;
};

void TestFidelity::initTestCase() {
    m_logs = std::make_unique<test::ModuleLogs>(m_folder.path());
}

void TestFidelity::init() {
    m_logs->clear();
}

// The employee insert is put together from the table of Emp's columns; its
// text and declared parameters are the system's own, byte for byte.
void TestFidelity::insertStatementAsWritten() {
    QCOMPARE(statements::kInsertEmpText.join(u'\n'),
             QStringLiteral("Insert into Emp\n"
                            "(MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, CField2, "
                            "Active)\nValues\n"
                            "(:emp, :Badge, :Dept, :Pin, :FirstName, :LastName, :CField1, "
                            ":CField2, :Active)"));
    // Name, text or flag, width, nullable.
    QStringList declared;
    for (const db::ParamDecl& p : statements::kInsertEmpParams)
        declared << QStringLiteral("%1 %2 %3 %4")
                        .arg(p.name)
                        .arg(QLatin1String(p.type == db::ParamDecl::Type::Text ? "text" : "flag"))
                        .arg(p.size)
                        .arg(QLatin1String(p.nullable ? "null" : "not null"));
    QCOMPARE(
        declared,
        QStringList({"emp text 12 not null", "Badge text 12 null", "Dept text 12 null",
                     "Pin text 4 null", "FirstName text 20 null", "LastName text 20 null",
                     "CField1 text 50 null", "CField2 text 50 null", "Active flag 0 not null"}));
}

// The department row is refused: ignored, no reset, and the employee row is
// written all the same.
void TestFidelity::refusedDepartmentKeepsEmployee() {
    QFETCH(Engine, engine);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, engine, dir.path());
    QVERIFY2(refuse(db, "Dept", "insert"), qPrintable(db.error()));
    auto m = test::makeModule(db, kTakenAt);
    const quint64 openings = m->dbData.generation();

    const LineOutcome out = importEmployeeLine(m->statements(), "7,B7,D9,1234,Ann,Lee,,,1");
    QCOMPARE(int(out.result), int(LineResult::Inserted));
    QVERIFY(!out.deptCreated);
    QCOMPARE(int(out.failedStep), int(LineStep::InsertDepartment));
    QVERIFY2(out.error.contains("refused by a rule"), qPrintable(out.error));
    QVERIFY(!out.connectionLost);
    QCOMPARE(m->dbData.generation(), openings); // no reset
    QCOMPARE(db.deptCodes(), QStringList());
    QCOMPARE(db.empRows("7"),
             (QList<QStringList>{{"7", "B7", "D9", "1234", "Ann", "Lee", "", "", "1"}}));
}

// A line refused for good (a column of the update missing from Emp) gets
// one pass and one reset, and the next line runs (refused the same way).
void TestFidelity::refusedLineCostsOneReset() {
    QFETCH(Engine, engine);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, engine, dir.path());
    QVERIFY(db.exec("insert into Emp (MyNo, Active) values ('1', 0)"));
    QVERIFY(db.exec("insert into Emp (MyNo, Active) values ('2', 0)"));
    QVERIFY2(db.exec("alter table Emp drop column CField2"), qPrintable(db.error()));
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/staff.csv", "1,B1,,,,,,,1\n2,B2,,,,,,,1\n");
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    const quint64 openings = m->dbData.generation();

    m->Timer1Timer();
    // One reset per line, not three; the second line ran after the first.
    QCOMPARE(m->dbData.generation(), openings + 2);
    QCOMPARE(db.activeCount(), 0); // nothing written
    QCOMPARE(m_logs->reports().count("The row has no column CField2"), 2);
    QVERIFY2(m_logs->events().contains("2 lines read, 0 employees inserted, 0 updated, "
                                       "2 lines failed"),
             m_logs->events().constData());
}

// The deactivate-all statement is refused (a rule, not a lost connection):
// one reset, the statement is not run again, and the lines are imported. On
// the line path, which a file that whole-file import cannot take falls back
// to.
void TestFidelity::refusedDeactivateAllRunsOnce() {
    QFETCH(Engine, engine);
    const test::EnvOverride linePath("ROSTAVEL_WHOLE_FILE", "0");
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, engine, dir.path());
    QVERIFY(db.exec("insert into Emp (MyNo, Active) values ('OUT', 1)"));
    QVERIFY2(refuse(db, "Emp", "update"), qPrintable(db.error()));
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/staff.csv", "1,,,,,,,,1\n2,,,,,,,,1\n");
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    const quint64 openings = m->dbData.generation();

    m->Timer1Timer();
    QCOMPARE(m->dbData.generation(), openings + 1);
    // Each run of the statement that failed is one report in the crash log.
    QCOMPARE(m_logs->reports().count("refused by a rule"), 1);
    QCOMPARE(db.empCount(), 3);
    QCOMPARE(db.activeCount(), 3); // OUT too: the statement never ran
    QVERIFY(!QFile::exists(folder + "/staff.csv"));
}

// PostgreSQL through psqlODBC: a session that the server ends is a lost
// connection, a trigger's refusal is not.
void TestFidelity::lostConnectionToldFromRefusal() {
    ROSTAVEL_REQUIRE_POSTGRES();
    test::TempDir dir;
    ImportDb db(Engine::PostgreSQL, dir.path());
    QVERIFY2(db.ok(), qPrintable(db.error()));
    QVERIFY2(refuse(db, "Dept", "insert"), qPrintable(db.error()));
    auto m = test::makeModule(db, kTakenAt);
    try {
        m->qryInsDept.setParam(u"dept", QStringLiteral("D1"));
        m->qryInsDept.ExecSQL();
        QFAIL("the insert was not refused");
    } catch (const db::DbError& e) {
        QVERIFY2(!e.connectionLost(), qPrintable(e.message()));
    }
    QVERIFY(db.exec("select pg_terminate_backend(pid) from pg_stat_activity where pid <> "
                    "pg_backend_pid() and datname = current_database()"));
    try {
        m->findemp.setParam(u"emp", QStringLiteral("1"));
        m->findemp.Open();
        QFAIL("the look-up ran on an ended session");
    } catch (const db::DbError& e) {
        QVERIFY2(e.connectionLost(), qPrintable(e.message()));
    }
}

// A file that cannot be loaded (held open for writing) gives an error entry
// naming it and the reason at every tick, besides the crash-log report.
void TestFidelity::unloadableFileReportedEveryTick() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/staff.csv", "1,,,,,,,,1\n");
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    test::FileHolder writer(folder + "/staff.csv", test::FileHolder::Writing);
    QVERIFY(writer.ok());
    m->Timer1Timer();
    m->Timer1Timer();
    writer.close();
    int entries = 0;
    for (const test::EventEntry& e : m_logs->entries())
        if (e.type.compare("error", Qt::CaseInsensitive) == 0 && e.text.contains("staff.csv") &&
            e.text.contains("open for writing by another process"))
            ++entries;
    QCOMPARE(entries, 2);
    QCOMPARE(m_logs->reports().count("open for writing by another process"), 2);
    m->Timer1Timer();
    QCOMPARE(db.empCount(), 1);
}

// A reset during a tick starts the poll interval anew (ResetCon switches
// Timer1 on), and the end of a tick that took no file leaves it so. A tick
// that imported its file all the same is followed at once by the next,
// which takes the next waiting file: the reset's interval is not waited.
void TestFidelity::resetDoesNotDelayTheNextFile() {
    ROSTAVEL_REQUIRE_POSTGRES();
    test::TempDir dir;
    ImportDb db(Engine::PostgreSQL, dir.path());
    QVERIFY2(db.ok(), qPrintable(db.error()));
    QVERIFY(db.exec("insert into Emp (MyNo, Active) values ('OUT', 1)"));
    QVERIFY2(refuse(db, "Emp", "update"), qPrintable(db.error()));
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/staff.csv", "1,,,,,,,,1\n2,,,,,,,,1\n");
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true; // refused: the reset comes before the lines
    const quint64 openings = m->dbData.generation();

    m->Timer1Timer();
    QCOMPARE(m->dbData.generation(), openings + 1);
    QCOMPARE(db.empCount(), 3);
    QVERIFY(m->NextFileTimer.isActive());
    QVERIFY(!m->Timer1.isActive());
}

QTEST_GUILESS_MAIN(TestFidelity)
#include "tst_fidelity.moc"

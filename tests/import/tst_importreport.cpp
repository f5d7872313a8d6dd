// The operator's view of one imported file, on real files: the failed-lines
// report beside the done file, the progress text of the status line, and
// the journal fields of the summary and of a failed line's entry.
#include "platform/fs/FsError.h"
#include "platform/fs/LineSplit.h"
#include "service/TRostavel.h"
#include "service/cycle/InProgressRecord.h"
#include "service/import/EmployeeImport.h"
#include "service/program/DriverWarnings.h"
#include "service/report/FailedLinesReport.h"
#include "service/report/ImportProgress.h"
#include "service/report/ImportSummary.h"
#include "tests/import/ImportFixture.h"
#include "tests/settings/Refusal.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <sys/stat.h>

using namespace rostavel;
using test::kUnreadable;
using test::readFile;
using test::writeFile;

namespace {

QStringList g_seen; // what reached the handler behind the filter
void capture(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_seen << text;
}

QByteArray fieldValue(const eventlog::Fields& fields, const QByteArray& name) {
    for (const eventlog::Field& f : fields)
        if (f.name == name)
            return f.value;
    return "<none>";
}

// A line with a tab, a high byte (Windows-1252), a quote and blanks, as the
// file held it; and a database message that spans lines.
const QByteArray kOddLine = " 1234 ,B1,D\t1,\xe9t\xe9,\"First\",Last ,c1,c2,1  ";

FailedLinesReport sampleReport() {
    FailedLinesReport r("staff.csv", "121526080843.old");
    r.add({7, kOddLine, "1234", FailedStep::EmployeeInsert,
           QStringLiteral("ERROR: value too long for type character varying(20)\n(SQLExecute)")});
    r.add({9, "55,B,D9,1,F,L,c,c,0", "55", FailedStep::DepartmentInsert,
           QStringLiteral("ERROR: refused by trigger")});
    r.add({12, "56,B,D1,1,F,L,c,c,1", "56", FailedStep::AbandonedAfterReset,
           QStringLiteral("server closed the connection unexpectedly")});
    return r;
}

// A trigger that refuses the insert of employee 9 with "employee 9 is
// refused", on either engine.
bool refuseEmployee9(test::ImportDb& db) {
    if (db.engine() == test::Engine::SQLite)
        return db.exec(
            QStringLiteral("create trigger NoEmp9 before insert on Emp when new.MyNo = '9' "
                           "begin select raise(abort, 'employee 9 is refused'); end"));
    return db.exec(QStringLiteral(
               "create function no_emp9() returns trigger language plpgsql as $$ begin "
               "if new.MyNo = '9' then raise exception 'employee 9 is refused'; end if; "
               "return new; end $$")) &&
           db.exec(QStringLiteral("create trigger NoEmp9 before insert on Emp for each row "
                                  "execute function no_emp9()"));
}

} // namespace

class TestImportReport : public QObject {
    Q_OBJECT
private slots:
    void reportHoldsEachFailedLineExactly() {
        test::TempDir dir;
        const FailedLinesReport report = sampleReport();
        QCOMPARE(report.write(fs::Folder::open(QFile::encodeName(dir.path())), kRecordTempPrefix),
                 QByteArray("121526080843.old.failed"));
        const QByteArray text =
            readFile(dir.file(QStringLiteral("121526080843.old.failed")), kUnreadable);
        QCOMPARE(text, QByteArray("# Failed lines of staff.csv, imported as 121526080843.old\n"
                                  "# line\tstep\tdatabase message\tthe line as in the file\n"
                                  "7\temployee insert refused\tERROR: value too long for type "
                                  "character varying(20) (SQLExecute)\t") +
                           kOddLine +
                           "\n9\tdepartment insert refused\tERROR: refused by trigger\t55,B,D9,1,"
                           "F,L,c,c,0\n12\tabandoned after a reset\tserver closed the connection "
                           "unexpectedly\t56,B,D1,1,F,L,c,c,1\n");
        // Everything after the third tab is the line as the file held it.
        const QByteArray first = text.split('\n').at(2);
        QCOMPARE(
            first.mid(first.indexOf('\t', first.indexOf('\t', first.indexOf('\t') + 1) + 1) + 1),
            kOddLine);
        // The name matches neither waiting pattern, so it is never imported.
        QVERIFY(!report.reportName("121526080843.old").toLower().endsWith(".txt"));
        QVERIFY(!report.reportName("121526080843.old").toLower().endsWith(".csv"));
        struct stat st {};
        QCOMPARE(
            ::stat(QFile::encodeName(dir.file(QStringLiteral("121526080843.old.failed"))), &st), 0);
        QCOMPARE(st.st_mode & 0007, 0u); // whole staff lines: nothing for other users
    }

    // A file imported again writes its report afresh, replacing the whole
    // old one (no lines of the interrupted run remain), and leaves no
    // temporary file behind.
    void reportIsReplacedWhole() {
        test::TempDir dir;
        sampleReport().write(fs::Folder::open(QFile::encodeName(dir.path())), kRecordTempPrefix);
        FailedLinesReport again("staff.csv", "121526080843.old");
        again.add({3, "1,B,D,1,F,L,c,c,1", "1", FailedStep::EmployeeWriteBack,
                   QStringLiteral("refused")});
        again.write(fs::Folder::open(QFile::encodeName(dir.path()) + '/'), kRecordTempPrefix);
        const QByteArray text =
            readFile(dir.file(QStringLiteral("121526080843.old.failed")), kUnreadable);
        QVERIFY(text.endsWith("\n3\temployee write-back refused\trefused\t1,B,D,1,F,L,c,c,1\n"));
        QCOMPARE(text.count('\n'), 3);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("121526080843.old.failed")});
    }

    // Whoever may write the folder may put a link, or a dangling one, under
    // the report's name: the report replaces the link, and what it pointed
    // at stays as it was (or is never made).
    void reportNeverWrittenThroughALink_data() {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a file") << false;
        QTest::newRow("dangling link") << true;
    }
    void reportNeverWrittenThroughALink() {
        QFETCH(bool, dangling);
        test::TempDir dir;
        const QString folder = dir.file(QStringLiteral("import"));
        QVERIFY(QDir().mkpath(folder));
        const QString target = dir.file(QStringLiteral("key.reg"));
        if (!dangling)
            writeFile(target, "the key");
        const QString report = folder + QStringLiteral("/121526080843.old.failed");
        QVERIFY(QFile::link(target, report));
        sampleReport().write(fs::Folder::open(QFile::encodeName(folder)), kRecordTempPrefix);
        QVERIFY(!QFileInfo(report).isSymLink());
        QVERIFY(readFile(report, kUnreadable).startsWith("# Failed lines of staff.csv"));
        if (dangling)
            QVERIFY(!QFileInfo::exists(target));
        else
            QCOMPARE(readFile(target, kUnreadable), QByteArray("the key"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("121526080843.old.failed")});
    }

    // A folder that refuses the report: the system's error naming the
    // report, and the old report stays as it was.
    void unwritableReportThrowsAndKeepsTheOld() {
        test::TempDir dir;
        const QByteArray folder = QFile::encodeName(dir.file(QStringLiteral("import")));
        QDir().mkpath(QString::fromLocal8Bit(folder));
        FailedLinesReport old("staff.csv", "121526080843.old");
        old.add({1, "x", "x", FailedStep::EmployeeInsert, QStringLiteral("old")});
        old.write(fs::Folder::open(folder), kRecordTempPrefix);
        const QByteArray before =
            readFile(QString::fromLocal8Bit(folder) + QStringLiteral("/121526080843.old.failed"),
                     kUnreadable);
        {
            test::Immutable locked(QString::fromLocal8Bit(folder));
            ROSTAVEL_REQUIRE(locked);
            try {
                sampleReport().write(fs::Folder::open(folder), kRecordTempPrefix);
                QFAIL("a report was written into a folder that refuses it");
            } catch (const fs::FsError& e) {
                QVERIFY2(e.message().contains(QLatin1String("121526080843.old.failed")),
                         qPrintable(e.message()));
                QVERIFY(e.systemError() != 0);
            }
        }
        QCOMPARE(
            readFile(QString::fromLocal8Bit(folder) + QStringLiteral("/121526080843.old.failed"),
                     kUnreadable),
            before);
        try {
            sampleReport().write(
                fs::Folder::open(QFile::encodeName(dir.file(QStringLiteral("gone")))),
                kRecordTempPrefix);
            QFAIL("a report was written into a missing folder");
        } catch (const Exception& e) {
            QVERIFY2(e.message().contains(QLatin1String("/gone")), qPrintable(e.message()));
        }
    }

    // What importing a line did, on databases that refuse for real: a
    // trigger on SQLite, a too-long value on PostgreSQL. Each refusal gives
    // its failed line with the step and the database's own message.
    void outcomesOfRefusedLines_data() { test::addEngines(); }
    void outcomesOfRefusedLines() {
        QFETCH(test::Engine, engine);
        test::TempDir dir;
        ROSTAVEL_OPEN_IMPORT_DB(db, engine, dir.path());
        const bool sqlite = engine == test::Engine::SQLite;
        // PostgreSQL refuses employee 9 for its over-long name instead.
        if (sqlite) {
            QVERIFY2(refuseEmployee9(db), qPrintable(db.error()));
            QVERIFY(db.exec(
                QStringLiteral("create trigger NoDeptX before insert on Dept when new.MyNo = 'X' "
                               "begin select raise(abort, 'department X is refused'); end")));
        }
        auto module = test::makeModule(db, QDateTime::currentDateTime());

        const QByteArray ok = "1,B1,D1,1234,Ann,Berg,c1,c2,1";
        QVERIFY(failedLines(importEmployeeLine(module->statements(), ok), 1, ok).isEmpty());

        const QByteArray refused = sqlite ? QByteArray("9,B9,D1,1234,Ann,Berg,c1,c2,1")
                                          : "9,B9,D1,1234," + QByteArray(30, 'x') + ",Berg,c,c,1";
        const QList<FailedLine> f =
            failedLines(importEmployeeLine(module->statements(), refused), 2, refused);
        QCOMPARE(f.size(), 1);
        QCOMPARE(f[0].lineNumber, 2);
        QCOMPARE(f[0].bytes, refused);
        QCOMPARE(f[0].employee, QByteArray("9"));
        QCOMPARE(f[0].step, FailedStep::EmployeeInsert);
        QVERIFY2(f[0].message.contains(sqlite ? QLatin1String("employee 9 is refused")
                                              : QLatin1String("value too long")),
                 qPrintable(f[0].message));

        if (sqlite) { // the department refused, the employee still written
            const QByteArray dept = "7,B7,X,1234,Ann,Berg,c1,c2,1";
            const LineOutcome o = importEmployeeLine(module->statements(), dept);
            QCOMPARE(o.result, LineResult::Inserted);
            const QList<FailedLine> d = failedLines(o, 3, dept);
            QCOMPARE(d.size(), 1);
            QCOMPARE(d[0].step, FailedStep::DepartmentInsert);
            QVERIFY2(d[0].message.contains(QLatin1String("department X is refused")),
                     qPrintable(d[0].message));
        }
    }

    // Through the import cycle: a file with refused lines leaves a report
    // beside its done file naming exactly those lines, and one error entry
    // per failed line; a line short of fields is a warning in the report,
    // with no entry of its own, and counted in the summary; a file with
    // none of these leaves no report.
    void cycleReportsExactlyTheRefusedLines_data() { test::addEngines(); }
    void cycleReportsExactlyTheRefusedLines() {
        QFETCH(test::Engine, engine);
        test::TempDir dir;
        ROSTAVEL_OPEN_IMPORT_DB(db, engine, dir.path());
        QVERIFY2(refuseEmployee9(db), qPrintable(db.error()));
        const test::EventLogToFile events(dir.file(QStringLiteral("events.log")));
        const QString folder = dir.file(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(folder));
        // Line 4 is too long for FirstName: refused on every engine. Line 6
        // gives 3 of the 9 fields.
        const QByteArray tooLong = "4,B4,D1,1234," + QByteArray(30, 'x') + ",Berg,c,c,1";
        const QByteArray file = "1,B1,D1,1234,Ann,Berg,c1,c2,1\r\n"
                                "9,B9,D1,1234,Ann,Berg,c1,c2,1\r\n"
                                "\r\n" +
                                tooLong + "\r\n5,B5,D1,1234,Eve,Dahl,c,c,1\r\n6,B6,1\r\n";
        writeFile(folder + QStringLiteral("/staff.csv"), file);

        auto module = test::makeModule(db, QDateTime(QDate(2026, 12, 15), QTime(8, 8, 43)));
        module->Tavrellaath = QFile::encodeName(folder);
        module->ReadNextMessage();

        const QByteArray report =
            readFile(folder + QStringLiteral("/121526080843.old.failed"), kUnreadable);
        QVERIFY2(report.startsWith("# Failed lines and warnings of staff.csv, imported as "
                                   "121526080843.old\n"),
                 report.constData());
        QList<qsizetype> reported;
        QByteArrayList steps;
        for (const QByteArray& line : report.split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QList<QByteArray> parts = line.split('\t');
            QVERIFY2(parts.size() >= 4, line.constData());
            reported << parts[0].toLongLong();
            steps << parts[1];
            const QByteArray asInFile =
                line.mid(line.indexOf('\t', line.indexOf('\t', line.indexOf('\t') + 1) + 1) + 1);
            QCOMPARE(asInFile, parts[0] == "2"   ? QByteArray("9,B9,D1,1234,Ann,Berg,c1,c2,1")
                               : parts[0] == "4" ? tooLong
                                                 : QByteArray("6,B6,1"));
        }
        QCOMPARE(reported, (QList<qsizetype>{2, 4, 6}));
        QCOMPARE(steps, (QByteArrayList{"employee insert refused", "employee insert refused",
                                        "warning: 3 of 9 fields"}));
        QVERIFY(report.endsWith("\n6\twarning: 3 of 9 fields\tfields 3 to 8 are empty and the "
                                "text after the last comma is the active flag\t6,B6,1\n"));
        QCOMPARE(db.empRows(QStringLiteral("6")),
                 (QList<QStringList>{{"6", "B6", "", "", "", "", "", "", "1"}}));

        const QList<test::EventEntry> entries = events.entries();
        QStringList lineEntries;
        for (const test::EventEntry& e : entries)
            if (e.text.contains(QLatin1String("staff.csv line ")))
                lineEntries << e.type + u' ' + e.text;
        QCOMPARE(lineEntries.size(), 2); // the failures, not the warning
        QVERIFY2(lineEntries[0].startsWith(QLatin1String("Error staff.csv line 2 (employee 9)")),
                 qPrintable(lineEntries[0]));
        QVERIFY2(lineEntries[1].startsWith(QLatin1String("Error staff.csv line 4 (employee 4)")),
                 qPrintable(lineEntries[1]));
        const auto summary = std::find_if(entries.cbegin(), entries.cend(), [](const auto& e) {
            return e.text.startsWith(QLatin1String("Imported staff.csv"));
        });
        QVERIFY(summary != entries.cend());
        QVERIFY2(summary->text.contains(QLatin1String("2 lines failed, 1 departments created, ")),
                 qPrintable(summary->text));
        QVERIFY2(summary->text.endsWith(QLatin1String(
                     " s; 1 lines gave fewer than 9 fields; failed lines and warnings in "
                     "121526080843.old.failed")),
                 qPrintable(summary->text));
        QCOMPARE(summary->fields.value("ROSTAVEL_SHORT_LINES"), QByteArray("1"));

        // A file with no failed line gets no report.
        writeFile(folder + QStringLiteral("/more.csv"), "6,B6,D1,1234,Al,Berg,c,c,1\n");
        module->ReadNextMessage();
        QVERIFY(!QFile::exists(folder + QStringLiteral("/more.old1.failed")));
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.failed")}, QDir::Files).size(), 1);
    }

    void failedLineEntryNamesFileLineAndEmployee() {
        const FailedLinesReport report = sampleReport();
        const FailedLine& line = report.lines().at(0);
        QCOMPARE(report.entryText(line),
                 QStringLiteral("staff.csv line 7 (employee 1234): employee insert refused: "
                                "ERROR: value too long for type character varying(20)\n"
                                "(SQLExecute)"));
        const eventlog::Fields f = report.entryFields(line);
        QCOMPARE(fieldValue(f, "ROSTAVEL_FILE"), QByteArray("staff.csv"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_DONE_NAME"), QByteArray("121526080843.old"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_LINE"), QByteArray("7"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_EMPLOYEE"), QByteArray("1234"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_STEP"), QByteArray("employee insert refused"));
    }

    void summaryFieldsAndReportName() {
        ImportSummary s;
        s.fileName = "staff.csv";
        s.doneName = "121526080843.old";
        s.linesRead = 4;
        s.inserted = 2;
        s.updated = 1;
        s.failed = 1;
        s.departmentsCreated = 1;
        s.elapsedMs = 21;
        const QString plain = s.text();
        QCOMPARE(fieldValue(s.fields(), "ROSTAVEL_REPORT"), QByteArray("<none>"));
        s.reportName = "121526080843.old.failed";
        QCOMPARE(s.text(), plain + QStringLiteral("; failed lines in 121526080843.old.failed"));
        const eventlog::Fields f = s.fields();
        QCOMPARE(fieldValue(f, "MESSAGE_ID"), QByteArray("8c31f414b2934b85aabef89a068a4015"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_FILE"), QByteArray("staff.csv"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_DONE_NAME"), QByteArray("121526080843.old"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_LINES_READ"), QByteArray("4"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_INSERTED"), QByteArray("2"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_UPDATED"), QByteArray("1"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_FAILED"), QByteArray("1"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_DEPARTMENTS_CREATED"), QByteArray("1"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_ELAPSED_MS"), QByteArray("21"));
        QCOMPARE(fieldValue(f, "ROSTAVEL_REPORT"), QByteArray("121526080843.old.failed"));
        for (const eventlog::Field& field : f)
            QVERIFY2(eventlog::validFieldName(field.name), field.name.constData());
        QCOMPARE(fieldValue(f, "ROSTAVEL_SHORT_LINES"), QByteArray("<none>"));

        // Lines short of fields are counted after the words operators filter
        // on, and the report is named for what it holds.
        s.shortLines = 2;
        QCOMPARE(s.text(), plain + QStringLiteral("; 2 lines gave fewer than 9 fields; failed "
                                                  "lines and warnings in 121526080843.old.failed"));
        QCOMPARE(fieldValue(s.fields(), "ROSTAVEL_SHORT_LINES"), QByteArray("2"));
        s.reportListsFailures = false;
        QCOMPARE(s.text(), plain + QStringLiteral("; 2 lines gave fewer than 9 fields; warnings "
                                                  "in 121526080843.old.failed"));
    }

    // A line with fewer than nine fields is a warning with what it was
    // taken as; with one more failure of its own, the warning comes first.
    // A report of warnings only is titled so.
    void shortLinesAreWarnings() {
        LineOutcome eight;
        eight.result = LineResult::Inserted;
        eight.employee = "7";
        eight.fields = 8;
        const QList<FailedLine> one = failedLines(eight, 3, "7,B,D,1,F,L,c,0");
        QCOMPARE(one.size(), 1);
        QVERIFY(one[0].isWarning());
        QCOMPARE(one[0].stepText(), QStringLiteral("warning: 8 of 9 fields"));
        QCOMPARE(one[0].message,
                 QStringLiteral("field 8 is empty and the text after the last comma is the "
                                "active flag"));

        LineOutcome two = eight;
        two.fields = 2;
        two.result = LineResult::InsertRefused;
        two.error = QStringLiteral("refused");
        const QList<FailedLine> both = failedLines(two, 4, "7,1");
        QCOMPARE(both.size(), 2);
        QCOMPARE(both[0].stepText(), QStringLiteral("warning: 2 of 9 fields"));
        QCOMPARE(both[1].step, FailedStep::EmployeeInsert);

        LineOutcome full = eight;
        full.fields = 9;
        QVERIFY(failedLines(full, 5, "7,B,D,1,F,L,c,d,1").isEmpty());
        LineOutcome none; // no employee number: a failure, never a warning
        none.result = LineResult::NoEmployee;
        none.error = QString::fromUtf16(kNoEmployeeNumber);
        QCOMPARE(failedLines(none, 6, "1").size(), 1);

        FailedLinesReport report("staff.csv", "121526080843.old");
        report.add(one[0]);
        QVERIFY(!report.listsFailures());
        QCOMPARE(report.content(),
                 QByteArray("# Warnings of staff.csv, imported as 121526080843.old\n"
                            "# line\tstep\tdatabase message, or what a warning's line was taken "
                            "as\tthe line as in the file\n"
                            "3\twarning: 8 of 9 fields\tfield 8 is empty and the text after the "
                            "last comma is the active flag\t7,B,D,1,F,L,c,0\n"));
    }

    // The file's lines point into its loaded text, which goes when the
    // file's lines do: a line the report keeps is its own copy.
    void reportKeepsItsOwnCopyOfALine() {
        QByteArray text("9,B9,D1,1234,Ann,Berg,c1,c2,1");
        FailedLinesReport report("staff.csv", "121526080843.old");
        {
            const QByteArrayList lines = fs::splitLinesInPlace(text);
            LineOutcome refused;
            refused.result = LineResult::InsertRefused;
            refused.employee = "9";
            refused.fields = 9;
            refused.error = QStringLiteral("refused");
            for (const FailedLine& failed : failedLines(refused, 1, lines.at(0)))
                report.add(failed);
        }
        text.fill('x'); // the loaded text reused or freed
        QVERIFY2(report.content().endsWith("\t9,B9,D1,1234,Ann,Berg,c1,c2,1\n"),
                 report.content().constData());
    }

    // The shipped clean-up rule, run by systemd-tmpfiles on a real folder:
    // done files and reports go, waiting and held files and the folder stay.
    void cleanupExampleKeepsWaitingFiles() {
        test::TempDir dir;
        const QString folder = dir.file(QStringLiteral("import"));
        QDir().mkpath(folder);
        // A producer's temporary file left behind goes as well.
        const QStringList gone = {"121526080843.old", "121526080843.old7",
                                  "121526080843.old.failed", "121526080843.old1000", "x.part"};
        const QStringList kept = {"staff.csv", "NEXT.TXT", "later.Csv", "121526080843.old.held"};
        for (const QString& name : gone + kept)
            writeFile(folder + u'/' + name, {});
        QByteArray rule = readFile(
            QStringLiteral(ROSTAVEL_SOURCE_DIR "/packaging/examples/rostavel-cleanup.conf"));
        QVERIFY(rule.contains("90d"));
        // The folder of this test, and an age that the files reach in a moment.
        rule.replace("/srv/rostavel/import", QFile::encodeName(folder)).replace("90d", "1s");
        const QString conf = dir.file(QStringLiteral("cleanup.conf"));
        writeFile(conf, rule);
        QTest::qSleep(2100);
        const test::ProgramRun cleaned =
            test::runProgram(QStringLiteral("systemd-tmpfiles"), {QStringLiteral("--clean"), conf});
        QVERIFY2(cleaned.status == 0, cleaned.err.constData());
        QStringList left = QDir(folder).entryList(QDir::Files);
        left.sort();
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(left, expected);
        QVERIFY(QFileInfo::exists(folder));
    }

    // The drivers' per-attempt warnings stop at the filter; every other
    // message passes to the handler that was there before.
    void driverWarningsAreDropped() {
        const QtMessageHandler before = qInstallMessageHandler(capture);
        dropDriverWarnings();
        qWarning() << "QODBCResult::exec: Unable to execute statement:"
                   << "ERROR: value too long for type character varying(20)";
        qWarning("QODBCResult::exec: Unable to execute statement: \"ERROR: refused\"");
        qWarning("QPSQLResult::exec: failed");
        qWarning("QSQLiteDriver::open: failed");
        qWarning("QODBC is a driver name, not a warning of it");
        qWarning("QSqlDatabase: QODBC driver not loaded");
        qInstallMessageHandler(before);
        QCOMPARE(g_seen, (QStringList{"QODBC is a driver name, not a warning of it",
                                      "QSqlDatabase: QODBC driver not loaded"}));
    }

    void progressText_data() {
        QTest::addColumn<qlonglong>("done");
        QTest::addColumn<qlonglong>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("thousands")
            << 45000LL << 100000LL << "importing staff.csv, 45,000 of 100,000 lines";
        QTest::newRow("small") << 0LL << 999LL << "importing staff.csv, 0 of 999 lines";
        QTest::newRow("edge of a group")
            << 1000LL << 1234567LL << "importing staff.csv, 1,000 of 1,234,567 lines";
    }
    void progressText() {
        QFETCH(qlonglong, done);
        QFETCH(qlonglong, total);
        QFETCH(QString, text);
        QCOMPARE(ImportProgress::text("staff.csv", done, total), text);
    }

    // Nothing in the first two seconds of a file, then at most once a second.
    void progressIsRateLimited() {
        qint64 now = 5000;
        ImportProgress p("staff.csv", 100000, [&now] { return now; });
        now += 1999;
        QVERIFY(!p.lineDone(10));
        now += 1;
        QCOMPARE(p.lineDone(20), std::optional<QString>(
                                     QStringLiteral("importing staff.csv, 20 of 100,000 lines")));
        QVERIFY(!p.lineDone(21)); // same moment
        now += 999;
        QVERIFY(!p.lineDone(22));
        now += 1;
        QVERIFY(p.lineDone(23));
        now += 5000; // a slow line: one text, then the interval again
        QVERIFY(p.lineDone(24));
        QVERIFY(!p.lineDone(25));
    }
};

QTEST_GUILESS_MAIN(TestImportReport)
#include "tst_importreport.moc"

// "RostavelService --preview FILE", the real program run as a child against
// a real SQLite file and the real PostgreSQL test server: its counts equal
// what the import of the same file then does, the database is unchanged
// after it, the exit status says clean, failing lines or held; settings and
// database failures end it as the service would end; and it does not wait
// for another writer, nor keep one waiting.
#include "tests/import/ImportFixture.h"
#include "tests/import/ImportInstallation.h"
#include "tests/import/ModuleLogs.h"
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace rostavel;
using test::Engine;
using test::ProgramRun;
using test::roster;
using test::rosterLine;
using test::seedRoster;

namespace {

const QDateTime kTakenAt(QDate(2011, 3, 5), QTime(9, 7, 2));

// One installation of the program: its paths.ini (the import folder,
// "Disable Old Employees" on) and the key for the database (SQLite with
// WinAuth "1").
struct Installation : test::ImportInstallation {
    Installation() : ImportInstallation(QStringLiteral(ROSTAVEL_SERVICE_EXE), true, true) {}
    ProgramRun preview(const QString& file, const QByteArray& maxDeactivations = {}) {
        if (!maxDeactivations.isEmpty())
            env.insert(QStringLiteral("ROSTAVEL_MAX_DEACTIVATIONS"),
                       QString::fromLatin1(maxDeactivations));
        else
            env.remove(QStringLiteral("ROSTAVEL_MAX_DEACTIVATIONS"));
        return run({QStringLiteral("--preview"), file});
    }
};

// "1000 lines read, 5 employees inserted, 995 updated, 0 lines failed, 1
// departments created" out of the preview's output or a summary entry.
QString counts(const QString& text, const QString& after) {
    const QRegularExpression pattern(
        QRegularExpression::escape(after) +
        QStringLiteral("(\\d+ lines read, \\d+ employees inserted, \\d+ updated, \\d+ lines "
                       "failed, \\d+ departments created)"));
    return pattern.match(text).captured(1);
}

} // namespace

class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void countsAreWhatTheImportDoes_data();
    void countsAreWhatTheImportDoes();
    void failuresEndItAsTheServiceWould_data();
    void failuresEndItAsTheServiceWould();
    void previewWithoutAFile();
    void neitherWaitsForNorHoldsAWriter_data();
    void neitherWaitsForNorHoldsAWriter();
    void longFileOnPostgreSQL();

private:
    test::TempDir m_folder;
    std::unique_ptr<test::ModuleLogs> m_logs;
};

void TestPreview::initTestCase() {
    m_logs = std::make_unique<test::ModuleLogs>(m_folder.path());
}

void TestPreview::init() {
    m_logs->clear();
}

void TestPreview::countsAreWhatTheImportDoes_data() {
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("limit");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("said"); // what the output says, among the rest
    const QByteArray tooLong(21, 'x');     // LastName is 20 wide
    for (const Engine engine : {Engine::SQLite, Engine::PostgreSQL}) {
        const char* name = test::engineName(engine);
        QTest::addRow("%s: clean", name)
            << engine << roster(1, 995) + rosterLine(1001, "D9") + rosterLine(1002, "D9")
            << QByteArray("1%") << 0
            << QStringList{"staff.csv would be imported: 997 lines read, 2 employees inserted, "
                           "995 updated, 0 lines failed, 1 departments created; 5 of the 1000 "
                           "active employees made inactive.",
                           "New employees (2): 1001, 1002",
                           "Made inactive (5): 996, 997, 998, 999, 1000", "New departments (1): D9",
                           "Result: the file would import cleanly (exit status 0)."};
        QTest::addRow("%s: failing lines", name)
            << engine
            << roster(1, 1000) + rosterLine(2001, "D1", tooLong) + "   ,no number,,,,,,,1\n" +
                   rosterLine(5, "D1", tooLong) + "6,B6,1\n"
            << QByteArray() << 1
            << QStringList{"staff.csv would be imported: 1004 lines read, 0 employees inserted, "
                           "1002 updated, 2 lines failed, 0 departments created; 0 of the 1000 "
                           "active employees made inactive.",
                           "Lines that cannot be parsed (1):\n  staff.csv line 1002 (employee ): "
                           "no employee number: the line gives no employee number: \"   ,no "
                           "number,,,,,,,1\"",
                           "Lines the database would refuse (1):\n  staff.csv line 1001 (employee "
                           "2001): employee insert refused: ",
                           "Lines short of fields (imported all the same) (1):\n  staff.csv line "
                           "1004 (employee 6): warning: 3 of 9 fields",
                           "Result: 2 lines would fail (exit status 1)."};
        QTest::addRow("%s: held", name)
            << engine << roster(1, 10) << QByteArray("10%") << 2
            << QStringList{"Made inactive (990): 11, 12, 13",
                           "Result: the service would hold this file: it would make 990 of the "
                           "1,000 active employees inactive, more than ROSTAVEL_MAX_DEACTIVATIONS "
                           "allows (10% of them: 100) (exit status 2)."};
    }
}

// The preview's counts, then the import of the same file from the same rows:
// the same counts, and the rows the preview said would go inactive did.
void TestPreview::countsAreWhatTheImportDoes() {
    QFETCH(Engine, engine);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, limit);
    QFETCH(int, status);
    QFETCH(QStringList, said);
    Installation in;
    ROSTAVEL_OPEN_IMPORT_DB(db, engine, in.dir.path());
    QVERIFY2(seedRoster(db, 1000), qPrintable(db.error()));
    in.writeKeyFor(db);
    const QString staff = in.dir.file(QStringLiteral("staff.csv"));
    test::writeFile(staff, file);
    const QStringList before = db.snapshot();
    const QByteArray key = test::readFile(in.keyFile);

    const ProgramRun r = in.preview(staff, limit);
    const QString out = QString::fromLocal8Bit(r.out);
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(r.status, status);
    for (const QString& text : said)
        QVERIFY2(out.contains(text), qPrintable(QStringLiteral("missing: %1\n%2").arg(text, out)));
    QVERIFY2(out.startsWith(QStringLiteral("Preview of %1 against ").arg(staff)), qPrintable(out));
    QCOMPARE(db.snapshot(), before);
    QVERIFY(QDir(in.folder).isEmpty());        // the import folder untouched
    QVERIFY(!QFile::exists(in.events));        // no entry written
    QCOMPARE(test::readFile(in.keyFile), key); // WinAuth not written back

    // The import itself, from the same rows (no limit, so that it runs).
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(in.folder);
    m->DisableEmp = true;
    QVERIFY(QFile::copy(staff, in.folder + QStringLiteral("/staff.csv")));
    m->ReadNextMessage();
    const QString summary = QString::fromUtf8(m_logs->events());
    const QString imported =
        counts(summary, QStringLiteral("Imported staff.csv as 030511090702.old: "));
    QVERIFY2(!imported.isEmpty(), qPrintable(summary));
    QCOMPARE(counts(out, QStringLiteral("staff.csv would be imported: ")), imported);
    const QRegularExpressionMatch inactive =
        QRegularExpression(QStringLiteral("; (\\d+) of the (\\d+) active employees made inactive"))
            .match(out);
    QVERIFY(inactive.hasMatch());
    const QRegularExpressionMatch inserted =
        QRegularExpression(QStringLiteral("(\\d+) employees inserted")).match(imported);
    // Every line of these files carries the flag "1".
    QCOMPARE(db.activeCount(), inactive.captured(2).toInt() - inactive.captured(1).toInt() +
                                   inserted.captured(1).toInt());
}

void TestPreview::failuresEndItAsTheServiceWould_data() {
    QTest::addColumn<QByteArray>("keyLines"); // empty: no key
    QTest::addColumn<QByteArray>("setting");  // NAME=value, or empty
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("no key") << QByteArray() << QByteArray() << true << 78
                            << "No database server is configured";
    QTest::newRow("a limit that cannot be read")
        << QByteArray("sqlite") << QByteArray("ROSTAVEL_MAX_DEACTIVATIONS=ten") << true << 78
        << "ROSTAVEL_MAX_DEACTIVATIONS is \"ten\"";
    QTest::newRow("no such code page")
        << QByteArray("sqlite") << QByteArray("ROSTAVEL_CODEPAGE=klingon") << true << 78
        << "ROSTAVEL_CODEPAGE: ";
    QTest::newRow("database missing")
        << QByteArray("\"SERVER\"=\"/nonexistent/staff.db\"\r\n\"WinAuth\"=\"1\"\r\n")
        << QByteArray() << true << 69 << "the database failed; nothing was changed";
    QTest::newRow("no such file") << QByteArray("sqlite") << QByteArray() << false << 66
                                  << "cannot be read: No such file or directory";
}

void TestPreview::failuresEndItAsTheServiceWould() {
    QFETCH(QByteArray, keyLines);
    QFETCH(QByteArray, setting);
    QFETCH(bool, fileThere);
    QFETCH(int, status);
    QFETCH(QString, said);
    Installation in;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, in.dir.path());
    if (keyLines == "sqlite")
        in.writeKeyFor(db);
    else if (!keyLines.isEmpty())
        in.writeKey(keyLines);
    if (!setting.isEmpty()) {
        const QList<QByteArray> pair = setting.split('=');
        in.env.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
    }
    const QString staff = in.dir.file(QStringLiteral("staff.csv"));
    if (fileThere)
        test::writeFile(staff, roster(1, 3));
    const ProgramRun r = in.run({QStringLiteral("--preview"), staff});
    QCOMPARE(r.status, status);
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(said), r.err.constData());
    QCOMPARE(r.out, QByteArray());
    QVERIFY(!QFile::exists(in.events));
    if (keyLines.isEmpty())
        QVERIFY(!QFile::exists(in.keyFile)); // not made, as the service's start-up would
}

void TestPreview::previewWithoutAFile() {
    Installation in;
    const ProgramRun r = in.run({QStringLiteral("--preview")});
    QCOMPARE(r.status, 64); // EX_USAGE
    QCOMPARE(r.err, QByteArray("Usage: RostavelService --preview FILE\n"));
    QCOMPARE(r.out, QByteArray());
}

void TestPreview::neitherWaitsForNorHoldsAWriter_data() {
    test::addEngines();
}

// Another writer in the middle of a transaction on the rows the file
// touches (the service importing a file, say): the preview ends without
// waiting for it, changes nothing, and the writer commits afterwards as if
// there had been no preview. On PostgreSQL a row it cannot lock in time is
// not tried (it says from which line on); SQLite's copy is read past the
// writer.
void TestPreview::neitherWaitsForNorHoldsAWriter() {
    QFETCH(Engine, engine);
    Installation in;
    ROSTAVEL_OPEN_IMPORT_DB(db, engine, in.dir.path());
    QVERIFY2(seedRoster(db, 20), qPrintable(db.error()));
    if (engine == Engine::SQLite)
        QVERIFY(db.exec(QStringLiteral("pragma journal_mode = wal"))); // as the reference schema
    in.writeKeyFor(db);
    const QString staff = in.dir.file(QStringLiteral("staff.csv"));
    test::writeFile(staff, roster(1, 20));
    const QStringList before = db.snapshot();

    QVERIFY(db.exec(engine == Engine::SQLite ? QStringLiteral("begin immediate")
                                             : QStringLiteral("begin")));
    QVERIFY(db.exec(QStringLiteral("update Emp set FirstName = 'Held' where MyNo = '3'")));
    const ProgramRun r = in.preview(staff);
    const QString out = QString::fromLocal8Bit(r.out);
    if (engine == Engine::PostgreSQL) {
        QCOMPARE(r.status, 69);
        QVERIFY2(out.contains("so from line 3 on the lines were only looked up, not tried"),
                 qPrintable(out));
    } else {
        QCOMPARE(r.status, 0);
    }
    QVERIFY2(out.contains("staff.csv would be imported: 20 lines read, 0 employees inserted, 20 "
                          "updated, 0 lines failed"),
             qPrintable(out));
    QVERIFY(db.exec(QStringLiteral("commit")));
    QStringList expected = before;
    for (QString& row : expected)
        if (row.startsWith(QStringLiteral("Emp 3|")))
            row.replace(QStringLiteral("|Anna|"), QStringLiteral("|Held|"));
    expected.sort();
    QCOMPARE(db.snapshot(), expected);
}

// Tens of thousands of lines on PostgreSQL: whatever the ODBC driver keeps
// open between the preview's own savepoints goes with each line's
// transaction, instead of piling up until the server's lock table is full.
void TestPreview::longFileOnPostgreSQL() {
    Installation in;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::PostgreSQL, in.dir.path());
    constexpr int kLines = 30000;
    QVERIFY2(seedRoster(db, kLines), qPrintable(db.error()));
    in.writeKeyFor(db);
    const QString staff = in.dir.file(QStringLiteral("staff.csv"));
    test::writeFile(staff, roster(1, kLines));
    const ProgramRun r = in.preview(staff);
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains("staff.csv would be imported: 30000 lines read, 0 employees inserted, "
                            "30000 updated, 0 lines failed, 0 departments created"),
             r.out.constData());
}

QTEST_GUILESS_MAIN(TestPreview)
#include "tst_preview.moc"

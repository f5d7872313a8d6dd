// ProcessEmp and the import cycle over a real SQLite file and the real
// PostgreSQL test server, on real folders.
#include "platform/text/CodePage.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ModuleLogs.h"
#include "tests/support/EnvOverride.h"
#include "tests/support/FileHolder.h"
#include "tests/support/OwnPostgres.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace rostavel;
using test::Engine;
using test::ImportDb;
using test::readFile;
using test::writeFile;

namespace {

const QDateTime kTakenAt(QDate(2011, 3, 5), QTime(9, 7, 2));
const QByteArray kStamped = "030511090702.old";

QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The largest size a file reached while it was watched, polled every
// millisecond from a thread of its own (a missing file counts as 0 bytes).
class SizeWatch {
public:
    explicit SizeWatch(const QString& path) : m_path(QFile::encodeName(path)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), sizeNow());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~SizeWatch() { stop(); }
    qint64 sizeNow() const {
        struct stat st {};
        return ::stat(m_path.constData(), &st) == 0 ? qint64(st.st_size) : 0;
    }
    qint64 stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
        return m_peak;
    }

private:
    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

QStringList row(std::initializer_list<const char*> values) {
    QStringList r;
    for (const char* v : values)
        r << QString::fromUtf8(v);
    return r;
}

} // namespace

class TestImport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void processEmp_data();
    void processEmp();
    void lostServerPutsFileBack();
    void fileText_data();
    void fileText();

    void cycleTakesTxtBeforeCsvOneFilePerTick();
    void doneNamesWhenTaken();
    void backlogTakenInNameOrder();
    void backlogDrainsWithoutWaitingForThePoll();
    void unreadableFolderReportedOncePerOutage();
    void emptyFile_data();
    void emptyFile();
    void lineBreaksAndNul();
    void placeholdersInNamesAndLines();
    void fileOpenForWriting_data();
    void fileOpenForWriting();
    void sqliteLogStaysSmall();

private:
    test::TempDir m_folder;
    std::unique_ptr<test::ModuleLogs> m_logs;
    // Made before any ODBC connection: the ODBC layer reads its set-up
    // (ODBCSYSINI) once per process.
    std::unique_ptr<test::OwnPostgres> m_ownServer;
};

void TestImport::initTestCase() {
    m_ownServer = std::make_unique<test::OwnPostgres>();
    m_logs = std::make_unique<test::ModuleLogs>(m_folder.path());
}

void TestImport::init() {
    m_logs->clear();
}

// Each row: lines run before, the line, the engine, and the rows of its
// employee number and the departments afterwards.
void TestImport::processEmp_data() {
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("myNo");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QStringList>("depts");
    using R = QList<QStringList>;
    const QByteArray ann = "7,B7,D1,1234,Ann,Lee,c1,c2,1";
    for (Engine e : {Engine::SQLite, Engine::PostgreSQL}) {
        const char* en = test::engineName(e);
        auto add = [&](const char* name) {
            return std::ref(QTest::addRow("%s: %s", en, name) << e);
        };
        add("new employee, PIN N: empty PIN, department made")
            << QByteArrayList{} << QByteArray("7,B7,D1,N,Ann,Lee,c1,c2,1") << "7"
            << R{row({"7", "B7", "D1", "", "Ann", "Lee", "c1", "c2", "1"})} << QStringList{"D1"};
        add("update with PIN N keeps the stored PIN")
            << QByteArrayList{ann} << QByteArray("7,B8,D2,N,Bo,Ma,x,y,0") << "7"
            << R{row({"7", "B8", "D2", "1234", "Bo", "Ma", "x", "y", "0"})}
            << QStringList{"D1", "D2"};
        add("update with a PIN and empty fields")
            << QByteArrayList{ann} << QByteArray("7,,,99,,,,,1") << "7"
            << R{row({"7", "", "", "99", "", "", "", "", "1"})} << QStringList{"D1"};
        add("PIN n is a PIN") << QByteArrayList{} << QByteArray("7,,,n,,,,,1") << "7"
                              << R{row({"7", "", "", "n", "", "", "", "", "1"})} << QStringList{};
        add("rest 1 and a blank") << QByteArrayList{} << QByteArray("7,,,,,,,,1 ") << "7"
                                  << R{row({"7", "", "", "", "", "", "", "", "0"})}
                                  << QStringList{};
        add("rest 1 and a ninth comma")
            << QByteArrayList{} << QByteArray("7,,,,,,,,1,x") << "7"
            << R{row({"7", "", "", "", "", "", "", "", "0"})} << QStringList{};
        add("two commas: no department step")
            << QByteArrayList{} << QByteArray("12,B9,1") << "12"
            << R{row({"12", "B9", "", "", "", "", "", "", "1"})} << QStringList{};
        // A line without an employee number writes nothing (a failed line).
        add("no comma: no employee number, no row")
            << QByteArrayList{} << QByteArray("1") << "" << R{} << QStringList{};
        add("blanks only: no row")
            << QByteArrayList{"   "} << QByteArray("  ") << "" << R{} << QStringList{};
        add("blank number before a comma: no row, no department")
            << QByteArrayList{} << QByteArray(" \t,B,D9,,,,,,1") << "" << R{} << QStringList{};
        add("blanks and tabs around fields, department trimmed")
            << QByteArrayList{} << QByteArray(" 7 ,\tB7\t,  D 1  , 12 , Ann Marie ,Lee\t,x , y,1")
            << "7" << R{row({"7", "B7", "D 1", "12", "Ann Marie", "Lee", "x", "y", "1"})}
            << QStringList{"D 1"};
        add("existing department not made again")
            << QByteArrayList{"8,,D1,,,,,,1"} << QByteArray("7,,D1,,,,,,1") << "7"
            << R{row({"7", "", "D1", "", "", "", "", "", "1"})} << QStringList{"D1"};
        add("control characters trimmed, 8-bit characters decoded")
            << QByteArrayList{}
            << QByteArray("\x01"
                          "7\x02,\x1f"
                          "B\x7f,D,P,Ren\xe9,M\xfcller,\x80,\x9f,1")
            << "7" << R{row({"7", "B\x7f", "D", "P", "René", "Müller", "€", "Ÿ", "1"})}
            << QStringList{"D"};
        add("too long on update: cut to the column")
            << QByteArrayList{ann}
            << QByteArray("7,B7,D1,123456,Abcdefghijklmnopqrstuvwxyz,Lee,c1,c2,1") << "7"
            << R{row({"7", "B7", "D1", "1234", "Abcdefghijklmnopqrst", "Lee", "c1", "c2", "1"})}
            << QStringList{"D1"};
        // Every engine refuses the whole value (SQLite through the
        // reference schema's CHECKs), and the refusal only loses that row.
        add("too long on insert: sent whole, refused")
            << QByteArrayList{} << QByteArray("7,B7,D1,1234,Abcdefghijklmnopqrstuvwxyz,Lee,c1,c2,1")
            << "7" << R{} << QStringList{"D1"};
    }
}

void TestImport::processEmp() {
    QFETCH(Engine, engine);
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, line);
    QFETCH(QString, myNo);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QStringList, depts);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, engine, dir.path());
    auto m = test::makeModule(db, kTakenAt);
    for (const QByteArray& b : before)
        m->ProcessEmp(b);
    m->ProcessEmp(line);
    QCOMPARE(db.empRows(myNo), rows);
    QCOMPARE(db.deptCodes(), depts);
    QVERIFY(m->dbData.connected());
    // A refused insert is reported, not lost silently (a line without an
    // employee number is the cycle's failed line: see lineBreaksAndNul).
    if (rows.isEmpty() && !myNo.isEmpty())
        QVERIFY(!m_logs->reports().isEmpty());
}

// Each row: the legacy code page setting (empty: unset), the file, and the
// rows stored afterwards as {MyNo, FirstName, LastName, CField1}; no other
// row may exist (a mark glued to the first number would make one).
void TestImport::fileText_data() {
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QStringList>>("rows");
    using R = QList<QStringList>;
    const QByteArray mark = "\xef\xbb\xbf";
    const QByteArray utf8 = "1,,,,Zo\xc3\xab,M\xc3\xbcller,\xc4\xb0lkay \xc5\x9e"
                            "ahin,,1\r\n"
                            "2,,,,Jos\xc3\xa9,\xc3\x98ster,\xe2\x82\xac \xe4\xb8\xad,,1\r\n";
    const R utf8Rows = {row({"1", "Zoë", "Müller", "İlkay Şahin"}),
                        row({"2", "José", "Øster", "€ 中"})};
    QByteArray high; // 0x80..0x9F: the Windows letters and the five undefined bytes
    for (int b = 0x80; b < 0xa0; ++b)
        high += char(b);
    for (Engine e : {Engine::SQLite, Engine::PostgreSQL}) {
        const char* en = test::engineName(e);
        auto add = [&](const char* name) {
            return std::ref(QTest::addRow("%s: %s", en, name) << e);
        };
        add("ASCII") << QByteArray() << QByteArray("7,,,,Ann,Lee,c1,,1\n")
                     << R{row({"7", "Ann", "Lee", "c1"})};
        add("UTF-8") << QByteArray() << utf8 << utf8Rows;
        add("UTF-8 with a mark") << QByteArray() << mark + utf8 << utf8Rows;
        add("UTF-8 with a mark, another code page set")
            << QByteArray("windows-1250") << mark + utf8 << utf8Rows;
        add("Windows-1252, 0x80-0x9F and the undefined bytes")
            << QByteArray() << "3,,,,Ren\xe9,M\xfcller," + high + ",,1\n"
            << R{{"3", "René", "Müller", text::fromCodePage(high)}};
        add("only the mark") << QByteArray() << mark << R{};
        // "Unicode text" of a spreadsheet: UTF-16 with its mark, whose zero
        // bytes are no NULs; a character U+0000 still ends the text.
        const QString unicode = QString::fromUtf8(utf8);
        QByteArray le = "\xff\xfe", be = "\xfe\xff";
        for (const QChar c : unicode) {
            le += char(c.unicode() & 0xff);
            le += char(c.unicode() >> 8);
            be += char(c.unicode() >> 8);
            be += char(c.unicode() & 0xff);
        }
        add("UTF-16 little-endian with its mark") << QByteArray() << le << utf8Rows;
        add("UTF-16 big-endian with its mark") << QByteArray() << be << utf8Rows;
        add("UTF-16: the character U+0000 ends the text")
            << QByteArray()
            << QByteArray("\xff\xfe"
                          "7\0,\0,\0,\0,\0A\0,\0B\0,\0,\0,\0"
                          "1\0"
                          "\n\0\0\0"
                          "8\0,\0,\0,\0,\0,\0,\0,\0,\0"
                          "1\0",
                          46)
            << R{row({"7", "A", "B", ""})};
        add("invalid UTF-8 after a mark: Windows-1252, mark dropped")
            << QByteArray() << mark + "4,,,,Ren\xe9,Z\xc3\xb6,,,1\n"
            << R{row({"4", "René", "ZÃ¶", ""})};
        add("Windows-1250 through the setting")
            << QByteArray("windows-1250")
            << QByteArray("5,,,,\x8cwi\xb9tek,Dvo\xf8\xe1k,\xa3ukasz,,1\n")
            << R{row({"5", "Świątek", "Dvořák", "Łukasz"})};
    }
}

void TestImport::fileText() {
    QFETCH(Engine, engine);
    QFETCH(QByteArray, codePage);
    QFETCH(QByteArray, file);
    QFETCH(QList<QStringList>, rows);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, engine, dir.path());
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/staff.csv", file);
    qputenv("ROSTAVEL_CODEPAGE", codePage);
    auto m = test::makeModule(db, kTakenAt);
    qunsetenv("ROSTAVEL_CODEPAGE");
    m->Tavrellaath = QFile::encodeName(folder);
    m->ReadCodePage();
    m->ReadNextMessage();
    QCOMPARE(folderEntries(folder), QStringList{QString::fromLatin1(kStamped)});
    QCOMPARE(db.empCount(), rows.size());
    for (const QStringList& r : rows) {
        const QList<QStringList> stored = db.empRows(r[0]);
        QCOMPARE(stored.size(), 1);
        QCOMPARE((QStringList{stored[0][0], stored[0][4], stored[0][5], stored[0][6]}), r);
    }
}

// The server stops in the middle of a file: the lines after it are not
// run, the file gets its own name back, and once the server is back the
// next tick opens the connection and imports the file whole. The server is
// one of the test's own: suites running beside this one keep theirs.
void TestImport::lostServerPutsFileBack() {
    test::OwnPostgres& pg = *m_ownServer;
    if (!pg.ok()) {
        if (test::inCi())
            QFAIL(qPrintable(pg.error()));
        QSKIP(qPrintable(pg.error()));
    }
    // The line path, where line 1 is written before the server goes (whole,
    // the file's one transaction would leave nothing written).
    const test::EnvOverride linePath("ROSTAVEL_WHOLE_FILE", "0");
    test::TempDir dir;
    ImportDb db(pg);
    QVERIFY2(db.ok(), qPrintable(db.error()));
    // Inserting employee 2 stops the server (immediately, from outside).
    // The server runs the command as its own user, in the background, so
    // that it outlives the backend it stops. The command reads what the
    // server writes to it first: a shell that ended before the server wrote
    // would fail the statement with a broken pipe instead. The statement
    // then sleeps until the stop ends it, however long that takes: it never
    // goes on to write the row.
    const QString stop =
        QStringLiteral("cat >/dev/null; %1/pg_ctl -D %2 -m immediate stop >/dev/null 2>&1 &")
            .arg(test::postgres().pgBin, pg.dataDir());
    QVERIFY2(
        db.exec(
            QStringLiteral(
                "create or replace function stop_server() returns trigger language plpgsql as $$ "
                "begin if new.MyNo = '2' then "
                "execute format('copy (select 1) to program %L', %1); perform pg_sleep(86400); "
                "end if; return new; end $$")
                .arg(QStringLiteral("'") + QString(stop).replace("'", "''") + QStringLiteral("'"))),
        qPrintable(db.error()));
    QVERIFY2(db.exec(QStringLiteral("create trigger stop_server before insert on Emp for each row "
                                    "execute function stop_server()")),
             qPrintable(db.error()));

    const QByteArray lines = "1,,D1,,,,,,1\n2,,D1,,,,,,1\n3,,D1,,,,,,1\n4,,D1,,,,,,1\n";
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/staff.csv", lines);
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->Timer1Timer();
    QVERIFY(!m->dbData.connected());
    QCOMPARE(folderEntries(folder), QStringList{"staff.csv"});
    QCOMPARE(readFile(folder + "/staff.csv"), lines);
    const QByteArray events = m_logs->events();
    QVERIFY2(events.contains("staff.csv") && events.contains("back under its own name"),
             events.constData());
    // Line 1 was written before the server went; line 2, tried again, found it
    // gone, and the import stopped there. No summary describes a done file
    // that no longer exists.
    QVERIFY2(events.contains("staff.csv was not imported: the database was lost after line 1 of "
                             "4; the file is back under its own name and is imported again when "
                             "the database returns"),
             events.constData());
    QVERIFY2(!events.contains("Imported staff.csv"), events.constData());

    // Still down: the tick reports and ends, the file waits.
    m->Timer1Timer();
    QVERIFY(!m->dbData.connected());
    QVERIFY(m->Timer1.isActive());
    QCOMPARE(folderEntries(folder), QStringList{"staff.csv"});
    m->Timer1Timer();
    // One error entry for the outage, however many ticks it lasts.
    QCOMPARE(m_logs->events().count("The database cannot be reached"), 1);

    QVERIFY(pg.start());
    ImportDb after(pg); // fresh tables, no trigger
    QVERIFY2(after.ok(), qPrintable(after.error()));
    m->Timer1Timer();
    QVERIFY(m->dbData.connected());
    QCOMPARE(folderEntries(folder), QStringList{QString::fromLatin1(kStamped)});
    QCOMPARE(after.empCount(), 4);
    QCOMPARE(after.deptCodes(), QStringList{"D1"});
    QCOMPARE(m_logs->events().count("The database can be reached again"), 1);
}

void TestImport::cycleTakesTxtBeforeCsvOneFilePerTick() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QDir().mkdir(folder + "/x.txt"));
    writeFile(folder + "/a.csv", "A1,,DA,,,,,,1\n");
    writeFile(folder + "/b.txt", "B1,,DB,,,,,,1\nB2,,DB,,,,,,1\n");
    auto m = test::makeModule(db, kTakenAt);

    // Nothing happens without a folder.
    m->Timer1Timer();
    QCOMPARE(folderEntries(folder), (QStringList{"a.csv", "b.txt", "x.txt"}));

    m->Tavrellaath = QFile::encodeName(folder);
    m->Timer1Timer();
    QVERIFY(m->NextFileTimer.isActive()); // a file imported: the next tick at once
    QCOMPARE(folderEntries(folder), (QStringList{QString::fromLatin1(kStamped), "a.csv", "x.txt"}));
    QCOMPARE(db.empCount(), 2);
    const QByteArray events = m_logs->events();
    QVERIFY2(events.contains("Imported b.txt as 030511090702.old: 2 lines read, 2 employees "
                             "inserted, 0 updated, 0 lines failed, 1 departments created"),
             events.constData());

    m->Timer1Timer(); // the time-stamped name is taken: a.csv becomes a.old1
    QCOMPARE(folderEntries(folder),
             (QStringList{QString::fromLatin1(kStamped), "a.old1", "x.txt"}));
    QCOMPARE(db.empCount(), 3);

    // Done files are never taken again.
    m->Timer1Timer();
    QCOMPARE(folderEntries(folder),
             (QStringList{QString::fromLatin1(kStamped), "a.old1", "x.txt"}));
    QCOMPARE(db.empCount(), 3);
}

// A folder that cannot be read lists nothing; the outage gives one error
// entry however many ticks it lasts, and its end one information entry.
void TestImport::unreadableFolderReportedOncePerOutage() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file("in");
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->Timer1Timer();
    m->Timer1Timer();
    QByteArray events = m_logs->events();
    QCOMPARE(events.count("cannot be read"), 1);
    QVERIFY2(events.contains(QFile::encodeName(folder)), events.constData());

    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/a.csv", "A1,,DA,,,,,,1\n");
    m->Timer1Timer();
    events = m_logs->events();
    QCOMPARE(events.count("cannot be read"), 1);
    QCOMPARE(events.count("can be read again"), 1);
    QCOMPARE(db.empCount(), 1);
}

void TestImport::doneNamesWhenTaken() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/" + kStamped, "earlier");
    writeFile(folder + "/staff.old1", "earlier");
    writeFile(folder + "/staff.csv", "1,,,,,,,,1\n");
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->ReadNextMessage();
    QCOMPARE(folderEntries(folder),
             (QStringList{QString::fromLatin1(kStamped), "staff.old1", "staff.old2"}));
    QCOMPARE(readFile(folder + "/staff.old2"), QByteArray("1,,,,,,,,1\n"));
    QCOMPARE(readFile(folder + "/staff.old1"), QByteArray("earlier"));
    QCOMPARE(db.empCount(), 1);
}

// A week of dated full exports waiting after an outage, "Disable Old
// Employees" on: taken oldest first, so the newest export's staff is the one
// left active. The files are written newest first, and ext4 lists in hash
// order: neither decides.
void TestImport::backlogTakenInNameOrder() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    QStringList expected;
    for (int day = 8; day >= 1; --day) {
        // Day d's export holds employees d .. d+9.
        QByteArray lines;
        for (int e = day; e < day + 10; ++e)
            lines += QByteArray::number(e) + ",,,,,,,,1\n";
        writeFile(folder + QStringLiteral("/staff_202612%1.csv").arg(day, 2, 10, QLatin1Char('0')),
                  lines);
        expected.prepend(
            QStringLiteral("Imported staff_202612%1.csv").arg(day, 2, 10, QLatin1Char('0')));
    }
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    for (int tick = 0; tick < 8; ++tick)
        m->ReadNextMessage();

    const QString events = QString::fromUtf8(m_logs->events());
    QStringList taken;
    for (const QString& line : events.split(QLatin1Char('\n')))
        if (const qsizetype at = line.indexOf(QLatin1String("Imported staff_")); at >= 0)
            taken << line.mid(at, QStringLiteral("Imported staff_20261201.csv").size());
    QCOMPARE(taken, expected);
    QCOMPARE(db.activeCount(), 10);
    QCOMPARE(db.empRows(QStringLiteral("7")).value(0).value(8),
             QStringLiteral("0")); // day 7's last
    QCOMPARE(db.empRows(QStringLiteral("8")).value(0).value(8), QStringLiteral("1"));
    QCOMPARE(db.empCount(), 17);
}

// A tick that imported a file is followed at once by the next, one file at
// a time in name order; a tick that takes nothing waits the poll interval.
// The interval here is a day, so only the drain brings the files after the
// first: were it missing, the wait below would last until ctest's limit.
void TestImport::backlogDrainsWithoutWaitingForThePoll() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    constexpr int kFiles = 5;
    for (int n = 1; n <= kFiles; ++n)
        writeFile(folder + QStringLiteral("/staff_%1.csv").arg(n),
                  QByteArray::number(n) + ",,,,,,,,1\n");
    writeFile(folder + QStringLiteral("/notes.txt"), "1,,,,,,,,1\n"); // *.txt before *.csv
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    m->Timer1.setInterval(24 * 60 * 60 * 1000);

    m->Timer1Timer(); // the first file, as the poll takes it
    QVERIFY(m->NextFileTimer.isActive());
    QVERIFY(!m->Timer1.isActive());
    test::waitEvents([&] { return !m->NextFileTimer.isActive() && m->Timer1.isActive(); });
    // The tick that found the folder empty waits the interval again.
    QVERIFY(m->Timer1.isActive());
    QCOMPARE(m->Timer1.interval(), 24 * 60 * 60 * 1000);
    QCOMPARE(db.empCount(), kFiles);
    QCOMPARE(db.activeCount(), 1); // the last roster in name order holds only employee 5
    QCOMPARE(db.empRows(QStringLiteral("5")).value(0).value(8), QStringLiteral("1"));
    QCOMPARE(
        QDir(folder).entryList({QStringLiteral("*.csv"), QStringLiteral("*.txt")}, QDir::Files),
        QStringList{});
}

void TestImport::emptyFile_data() {
    QTest::addColumn<bool>("disableEmp");
    QTest::newRow("DisableEmp on: everyone inactive") << true;
    QTest::newRow("DisableEmp off: nothing changes") << false;
}

void TestImport::emptyFile() {
    QFETCH(bool, disableEmp);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    auto m = test::makeModule(db, kTakenAt);
    m->ProcessEmp("1,,,,,,,,1");
    m->ProcessEmp("2,,,,,,,,1");
    writeFile(folder + "/empty.txt", "");
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = disableEmp;
    m->ReadNextMessage();
    QCOMPARE(folderEntries(folder), QStringList{QString::fromLatin1(kStamped)});
    QCOMPARE(db.activeCount(), disableEmp ? 0 : 2);

    // With lines: only the file's own employees stay active.
    writeFile(folder + "/staff.csv", "2,,,,,,,,1\n3,,,,,,,,1\n");
    m->ReadNextMessage();
    QCOMPARE(db.activeCount(), disableEmp ? 2 : 3);
}

void TestImport::lineBreaksAndNul() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    static const char text[] = "1,,,,,,,,1\r2,,,,,,,,1\n3,,,,,,,,1\r\n\r\n   \n4,,,,,,,,1\0"
                               "5,,,,,,,,1\n";
    const QByteArray bytes(text, sizeof text - 1);
    writeFile(folder + "/staff.csv", bytes);
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->ReadNextMessage();
    // The line of blanks is a failed line in the report, not a row.
    QCOMPARE(folderEntries(folder), (QStringList{QString::fromLatin1(kStamped),
                                                 QString::fromLatin1(kStamped) + ".failed"}));
    for (const char* no : {"1", "2", "3", "4"})
        QCOMPARE(db.empRows(no).size(), 1);
    QCOMPARE(db.empRows("").size(), 0);
    QCOMPARE(db.empRows("5").size(), 0);
    QCOMPARE(db.empCount(), 4);
    QVERIFY(readFile(folder + "/" + kStamped + ".failed").contains("5\tno employee number\t"));
    const QByteArray events = m_logs->events();
    QVERIFY2(events.contains("6 lines read, 4 employees inserted, 0 updated, 1 lines failed"),
             events.constData());
    // What the NUL left out is said.
    QVERIFY2(events.contains("staff.csv holds a NUL byte at byte 51, which ends its text: the 11 "
                             "bytes after it (1 lines) are not imported."),
             events.constData());
}

// A file that another process holds open for writing is left for a later
// tick. With "Disable Old Employees" on it holds the files after it (a
// later roster must never go first); with the option off the tick takes the
// next file instead. The held file is the first in name order.
void TestImport::fileOpenForWriting_data() {
    QTest::addColumn<bool>("disableOld");
    QTest::newRow("option on: the queue waits") << true;
    QTest::newRow("option off: the next file goes") << false;
}

void TestImport::fileOpenForWriting() {
    QFETCH(bool, disableOld);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/a_staff.csv", "1,,,,,,,,1\n");
    writeFile(folder + "/b_later.csv", "2,,,,,,,,1\n");
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = disableOld;

    test::FileHolder writer(folder + "/a_staff.csv", test::FileHolder::Writing);
    QVERIFY(writer.ok());
    m->Timer1Timer();
    // After an import the next tick comes at once, else after the interval.
    QCOMPARE(m->NextFileTimer.isActive(), !disableOld);
    QCOMPARE(m->Timer1.isActive(), disableOld);
    if (disableOld) {
        QCOMPARE(folderEntries(folder), (QStringList{"a_staff.csv", "b_later.csv"}));
        QCOMPARE(db.empCount(), 0);
    } else {
        QCOMPARE(folderEntries(folder), (QStringList{"030511090702.old", "a_staff.csv"}));
        QCOMPARE(db.empRows("2").size(), 1);
    }
    m->Timer1Timer(); // still held: nothing more
    QCOMPARE(db.empRows("1").size(), 0);
    QVERIFY2(m_logs->reports().contains("open for writing by another process"),
             m_logs->reports().constData());
    writer.close();
    m->Timer1Timer();
    m->Timer1Timer();
    QVERIFY(!QFile::exists(folder + "/a_staff.csv"));
    QVERIFY(!QFile::exists(folder + "/b_later.csv"));
    QCOMPARE(db.empRows("1").size(), 1);
    QCOMPARE(db.empRows("2").size(), 1);
}

// File names, lines and database messages are the outside world's text:
// "%1" in them stays "%1" in every entry, the summary and the report.
void TestImport::placeholdersInNamesAndLines() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    QVERIFY(db.exec(QStringLiteral("create trigger refuse before insert on Emp when new.MyNo = "
                                   "'%5' begin select raise(abort, 'refused %1 %2 %99'); end")));
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    writeFile(folder + "/%1%2%3%10%99.csv", "%1,,%2,,%3,%4,%8,%9,1\n%5,,,,,,,,1\n");
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->ReadNextMessage();
    QCOMPARE(db.empRows("%1"),
             (QList<QStringList>{{"%1", "", "%2", "", "%3", "%4", "%8", "%9", "1"}}));
    const QByteArray events = m_logs->events();
    QVERIFY2(events.contains("Imported %1%2%3%10%99.csv as 030511090702.old: 2 lines read, 1 "
                             "employees inserted, 0 updated, 1 lines failed, 1 departments "
                             "created, "),
             events.constData());
    QVERIFY2(events.contains("%1%2%3%10%99.csv line 2 (employee %5): employee insert refused: "
                             "refused %1 %2 %99"),
             events.constData());
    QVERIFY(readFile(folder + "/030511090702.old.failed").contains("refused %1 %2 %99"));
}

// A SQLite database in WAL mode: while a file runs, the engine's automatic
// checkpoint (every 1,000 pages, about 4 MB of log) must keep working, and
// once the file's rows are durable the log is emptied. A look-up left open
// across a line's commits stops every checkpoint, and the log then grows by
// each page written (over 60 MB for this file) until the disk is full.
void TestImport::sqliteLogStaysSmall() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    QVERIFY(db.exec("pragma journal_mode = wal"));
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    // Every employee twice: the first half of the lines insert, the second
    // half update the row their look-up found.
    const int lines = 10000;
    QByteArray file;
    for (int i = 0; i < lines; ++i)
        file += "E" + QByteArray::number(i % (lines / 2)) + ",B" + QByteArray::number(i) + ",D" +
                QByteArray::number(i % 100) + ",1234,First,Last,one,two,1\n";
    writeFile(folder + "/staff.csv", file);
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);

    SizeWatch log(dir.file("import.db-wal"));
    m->Timer1Timer();
    const qint64 after = log.sizeNow(); // the module's connection is still open
    const qint64 peak = log.stop();
    QCOMPARE(folderEntries(folder), QStringList{QString::fromLatin1(kStamped)});
    QCOMPARE(db.empCount(), lines / 2);
    QCOMPARE(db.empRows("E7").value(0).value(1), QStringLiteral("B5007"));
    QVERIFY2(peak > 0, "the log was never seen: the database is not in WAL mode");
    QVERIFY2(peak < 8 * 1024 * 1024,
             qPrintable(QStringLiteral("the log grew to %1 bytes").arg(peak)));
    QCOMPARE(after, 0);
}

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"

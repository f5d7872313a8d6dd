// The deactivation guard, over a real SQLite file and the real PostgreSQL
// test server, line by line and whole-file: a roster of 1,000 active
// employees, a file of 10 held with nothing changed, a file of 990
// imported, the release from the settings folder, and what does not
// release a held file (its done file put back under the held name, a record
// forged in the import folder). The count and the setting as tables.
#include "platform/fs/LineSplit.h"
#include "platform/process/ExecutableDir.h"
#include "service/cycle/DeactivationCount.h"
#include "service/cycle/DeactivationGuard.h"
#include "service/cycle/DeactivationLimit.h"
#include "service/cycle/InProgressRecord.h"
#include "service/cycle/ReleaseRecord.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ModuleLogs.h"
#include "tests/support/ServiceCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <sys/stat.h>

using namespace rostavel;
using test::Engine;
using test::roster;
using test::seedRoster;
using test::writeFile;

namespace {

const QDateTime kTakenAt(QDate(2011, 3, 5), QTime(9, 7, 2));
const QByteArray kDone = "030511090702.old";
const QByteArray kHeld = "030511090702.old.held";

QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// What "RostavelService --release NAME" records, for the held file as it is now.
void release(const QString& folder, const QByteArray& heldName) {
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(folder + '/' + heldName).constData(), &st) == 0);
    writeRelease(Release::of(QFile::encodeName(folder), heldName, st, QStringLiteral("alice"),
                             QDateTime::currentDateTime()),
                 [](const Release&) { return true; });
}

} // namespace

class TestGuard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void countsWhatTheFileLeavesInactive_data();
    void countsWhatTheFileLeavesInactive();
    void limitSetting_data();
    void limitSetting();

    void rosterHeldImportedAndReleased_data();
    void rosterHeldImportedAndReleased();
    void releasedFileGivenBackKeepsItsRelease();
    void heldWhenTheEmployeesCannotBeCounted();
    void releaseCommand();

private:
    test::TempDir m_folder;
    std::unique_ptr<test::ModuleLogs> m_logs;
};

void TestGuard::initTestCase() {
    m_logs = std::make_unique<test::ModuleLogs>(m_folder.path());
    // Release records live beside paths.ini: here, a folder of the test's own.
    process::overrideExecutableDir(m_folder.path());
}

void TestGuard::init() {
    m_logs->clear();
}

void TestGuard::cleanupTestCase() {
    process::overrideExecutableDir({});
}

void TestGuard::countsWhatTheFileLeavesInactive_data() {
    QTest::addColumn<QStringList>("active"); // MyNo of each active row
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("inactive");
    QTest::newRow("not listed") << QStringList{"1", "2", "3"} << QByteArray("2,,,,,,,,1\n")
                                << QStringList{"1", "3"};
    QTest::newRow("listed with 0")
        << QStringList{"1", "2"} << QByteArray("1,,,,,,,,1\n2,,,,,,,,0") << QStringList{"2"};
    QTest::newRow("flag not exactly 1")
        << QStringList{"1", "2"} << QByteArray("1,,,,,,,,1 \r\n2,,,,,,,,true\n")
        << QStringList{"1", "2"};
    QTest::newRow("last line wins: 0")
        << QStringList{"1"} << QByteArray("1,,,,,,,,1\n1,,,,,,,,0\n") << QStringList{"1"};
    QTest::newRow("last line wins: 1")
        << QStringList{"1"} << QByteArray("1,,,,,,,,0\n1,,,,,,,,1\n") << QStringList{};
    QTest::newRow("number trimmed as imported")
        << QStringList{"7"} << QByteArray(" \t7 ,,,,,,,,1\n") << QStringList{};
    QTest::newRow("stored twice: one row stays")
        << QStringList{"1", "1", "2"} << QByteArray("1,,,,,,,,1\n2,,,,,,,,1\n") << QStringList{"1"};
    QTest::newRow("no number in Emp")
        << QStringList{QString(), "1"} << QByteArray("1,,,,,,,,1\n") << QStringList{QString()};
    QTest::newRow("line without a number")
        << QStringList{"1"} << QByteArray(",,,,,,,,1\n\n") << QStringList{"1"};
    QTest::newRow("empty file") << QStringList{"1", "2"} << QByteArray() << QStringList{"1", "2"};
    QTest::newRow("only new employees")
        << QStringList{} << QByteArray("9,,,,,,,,1\n") << QStringList{};
}

void TestGuard::countsWhatTheFileLeavesInactive() {
    QFETCH(QStringList, active);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, inactive);
    const QByteArrayList lines = fs::splitLines(file);
    const Deactivations d = countDeactivations(
        active, numbersKeptActive(lines, [](const QByteArray& b) { return QString::fromUtf8(b); }));
    QCOMPARE(d.active, active.size());
    QCOMPARE(d.numbers, inactive);
}

void TestGuard::limitSetting_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("active");
    QTest::addColumn<qint64>("allowed"); // employees for `active` active now
    QTest::newRow("count") << "50" << true << 1000LL << 50LL;
    QTest::newRow("count above the staff") << "5000" << true << 1000LL << 5000LL;
    QTest::newRow("zero holds anyone") << "0" << true << 1000LL << 0LL;
    QTest::newRow("blanks around") << " 7 " << true << 10LL << 7LL;
    QTest::newRow("percent") << "10%" << true << 1000LL << 100LL;
    QTest::newRow("percent rounded down") << "15%" << true << 999LL << 149LL;
    QTest::newRow("percent of few") << "10%" << true << 9LL << 0LL;
    QTest::newRow("all") << "100%" << true << 999LL << 999LL;
    QTest::newRow("negative") << "-1" << false << 0LL << 0LL;
    QTest::newRow("fraction") << "2.5%" << false << 0LL << 0LL;
    QTest::newRow("over 100%") << "101%" << false << 0LL << 0LL;
    QTest::newRow("blank before %") << "10 %" << false << 0LL << 0LL;
    QTest::newRow("% alone") << "%" << false << 0LL << 0LL;
    QTest::newRow("word") << "ten" << false << 0LL << 0LL;
    QTest::newRow("exponent") << "5e3" << false << 0LL << 0LL;
    QTest::newRow("too large") << "1000000001" << false << 0LL << 0LL;
}

void TestGuard::limitSetting() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, active);
    QFETCH(qint64, allowed);
    const std::optional<DeactivationLimit> limit = DeactivationLimit::parse(text);
    QCOMPARE(limit.has_value(), valid);
    if (limit) {
        QCOMPARE(limit->allowed(active), allowed);
        QCOMPARE(limit->text(), text.trimmed());
    }
}

void TestGuard::rosterHeldImportedAndReleased_data() {
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<bool>("wholeFile");
    QTest::newRow("sqlite") << Engine::SQLite << false;
    QTest::newRow("sqlite whole-file") << Engine::SQLite << true;
    QTest::newRow("postgres") << Engine::PostgreSQL << false;
    QTest::newRow("postgres whole-file") << Engine::PostgreSQL << true;
}

void TestGuard::rosterHeldImportedAndReleased() {
    QFETCH(Engine, engine);
    QFETCH(bool, wholeFile);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, engine, dir.path());
    QVERIFY2(seedRoster(db, 1000), qPrintable(db.error()));
    qputenv("ROSTAVEL_WHOLE_FILE", wholeFile ? "1" : "0");
    const auto restore = qScopeGuard([] { qunsetenv("ROSTAVEL_WHOLE_FILE"); });
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    m->Limits.maxDeactivations = DeactivationLimit::parse(QStringLiteral("1%")); // 10 of 1,000
    const QStringList before = db.snapshot();

    // A file of 10: it would make 990 inactive. Held, nothing changed.
    writeFile(folder + "/short.csv", roster(1, 10));
    m->ReadNextMessage();
    QCOMPARE(folderEntries(folder), QStringList{kHeld}); // and no record left
    QCOMPARE(db.snapshot(), before);
    QList<test::EventEntry> entries = m_logs->entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].type, QStringLiteral("Error"));
    QVERIFY2(entries[0].text.startsWith(
                 "short.csv would make 990 of the 1,000 active employees inactive, more than "
                 "ROSTAVEL_MAX_DEACTIVATIONS allows (1% of them: 10), so it was not imported and "
                 "is held as 030511090702.old.held; nothing was changed. If the file is right, "
                 "release it as root or a member of rostavel with \""),
             qPrintable(entries[0].text));
    QVERIFY2(entries[0].text.endsWith(" --release 030511090702.old.held\": the next poll imports "
                                      "it once, without this check. Otherwise remove it."),
             qPrintable(entries[0].text));
    QCOMPARE(entries[0].fields.value("MESSAGE_ID"), QByteArray(kHeldMessageId));
    QCOMPARE(entries[0].fields.value("ROSTAVEL_FILE"), QByteArray("short.csv"));
    QCOMPARE(entries[0].fields.value("ROSTAVEL_HELD_NAME"), kHeld);
    QCOMPARE(entries[0].fields.value("ROSTAVEL_DEACTIVATIONS"), QByteArray("990"));
    QCOMPARE(entries[0].fields.value("ROSTAVEL_ACTIVE"), QByteArray("1000"));
    QCOMPARE(entries[0].fields.value("ROSTAVEL_MAX_DEACTIVATIONS"), QByteArray("10"));

    // The cycle never takes it again by itself.
    m_logs->clear();
    m->ReadNextMessage();
    QCOMPARE(folderEntries(folder), QStringList{kHeld});
    QVERIFY(m_logs->entries().isEmpty());

    // A file of 990: exactly the 10 the limit allows. Imported.
    writeFile(folder + "/full.csv", roster(1, 990));
    m->ReadNextMessage();
    QCOMPARE(db.activeCount(), 990);
    QCOMPARE(db.empCount(), 1000);
    QCOMPARE(folderEntries(folder), (QStringList{kDone, kHeld}));
    QVERIFY(m_logs->events().contains("Imported full.csv as 030511090702.old: 990 lines read"));

    // Released from the settings folder: the next poll imports it, once,
    // without the check (it makes 980 inactive).
    release(folder, kHeld);
    m_logs->clear();
    m->ReadNextMessage();
    QCOMPARE(db.activeCount(), 10);
    const QByteArray released = "030511090702.old.old1";
    QCOMPARE(folderEntries(folder), (QStringList{kDone, released}));
    QByteArray events = m_logs->events();
    QVERIFY2(events.contains("030511090702.old.held, released by alice, is imported now as "
                             "030511090702.old.old1, without the deactivation check."),
             events.constData());
    QVERIFY2(events.contains("Imported 030511090702.old.held as 030511090702.old.old1: 10 lines "
                             "read, 0 employees inserted, 10 updated"),
             events.constData());

    // A full roster again; then the released file put back under its held
    // name: the release named the file as it was, so it is not honoured.
    writeFile(folder + "/again.csv", roster(1, 990));
    m->ReadNextMessage();
    QCOMPARE(db.activeCount(), 990);
    QVERIFY(QFile::rename(folder + '/' + released, folder + '/' + kHeld));
    m_logs->clear();
    m->ReadNextMessage();
    m->ReadNextMessage();
    QCOMPARE(db.activeCount(), 990);
    entries = m_logs->entries();
    QCOMPARE(entries.size(), 1); // once, not at every poll
    QCOMPARE(entries[0].type, QStringLiteral("Warning"));
    QVERIFY2(entries[0].text.startsWith("The release of 030511090702.old.held by alice is not "
                                        "honoured"),
             qPrintable(entries[0].text));

    // Nor does a record forged in the import folder, which anyone who may
    // drop files there could write: the file is taken up and held again.
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(folder + '/' + kHeld).constData(), &st) == 0);
    InProgress forged;
    forged.original = kHeld;
    forged.takenAt = kTakenAt;
    forged.device = st.st_dev;
    forged.inode = st.st_ino;
    forged.importing = false;
    writeFile(folder + "/.rostavel-inprogress.forged", forged.encode());
    m_logs->clear();
    m->ReadNextMessage();
    QCOMPARE(db.activeCount(), 990);
    entries = m_logs->entries();
    QCOMPARE(entries.size(), 1);
    QVERIFY2(entries[0].text.startsWith("030511090702.old.held would make 980 of the 990 active "
                                        "employees inactive"),
             qPrintable(entries[0].text));
    QVERIFY(!folderEntries(folder).contains(".rostavel-inprogress.forged"));
}

// A released file whose import is given back (here: the SQLite file moved
// away under the connection) keeps its release: it is imported when the
// database is back, not held again.
void TestGuard::releasedFileGivenBackKeepsItsRelease() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    QVERIFY2(seedRoster(db, 1000), qPrintable(db.error()));
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    m->Limits.maxDeactivations = DeactivationLimit::parse(QStringLiteral("0"));
    writeFile(folder + "/short.csv", roster(1, 10));
    m->ReadNextMessage();
    QCOMPARE(folderEntries(folder), QStringList{kHeld});
    release(folder, kHeld);

    const QString database = dir.file("import.db");
    QVERIFY(QFile::rename(database, dir.file("away.db")));
    m_logs->clear();
    m->ReadNextMessage();
    QVERIFY2(m_logs->events().contains("030511090702.old.held was not imported: the database "
                                       "file"),
             m_logs->events().constData());
    QVERIFY(folderEntries(folder).contains(kHeld)); // back under the name it was taken by

    QVERIFY(QFile::rename(dir.file("away.db"), database));
    m_logs->clear();
    m->ReadNextMessage();
    QVERIFY2(m_logs->events().contains("Imported 030511090702.old.held as"),
             m_logs->events().constData());
    QCOMPARE(db.activeCount(), 10);
}

// A database that refuses the guard's query (here: Emp without Active):
// nothing says the file is safe, so it is held, with the database's answer.
void TestGuard::heldWhenTheEmployeesCannotBeCounted() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    QVERIFY(db.exec(QStringLiteral("alter table Emp drop column Active")));
    const QString folder = dir.file("in");
    QVERIFY(QDir().mkdir(folder));
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    m->Limits.maxDeactivations = DeactivationLimit::parse(QStringLiteral("10%"));
    writeFile(folder + "/staff.csv", roster(1, 3));
    m->ReadNextMessage();
    QCOMPARE(folderEntries(folder), QStringList{kHeld});
    QCOMPARE(db.empCount(), 0);
    const QList<test::EventEntry> entries = m_logs->entries();
    QCOMPARE(entries.size(), 1);
    QVERIFY2(entries[0].text.startsWith("staff.csv could not be checked against "
                                        "ROSTAVEL_MAX_DEACTIVATIONS (the active employees could "
                                        "not be counted: no such column: Active"),
             qPrintable(entries[0].text));
    QVERIFY(
        entries[0].text.contains("so it was not imported and is held as 030511090702.old.held"));
    QVERIFY(!entries[0].fields.contains("ROSTAVEL_DEACTIVATIONS"));
}

// "RostavelService --release", the real program, in the installed layout
// (paths.ini beside it a link into settings/): root lists and releases, and
// the record goes to the settings folder, where the service finds it; a
// user who is neither root nor an operator may not; a new release clears
// away the records that match nothing any more.
void TestGuard::releaseCommand() {
    test::ServiceCopy copy(QStringLiteral(ROSTAVEL_SERVICE_EXE));
    const QString settings = copy.dir.file(QStringLiteral("settings"));
    const QString folder = copy.dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkdir(settings) && QDir().mkdir(folder));
    writeFile(settings + "/paths.ini", "[Tavrella]\nPath=" + QFile::encodeName(folder) + "\n");
    QVERIFY(QFile::link(QStringLiteral("settings/paths.ini"), copy.ini));
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, copy.dir.path());
    QVERIFY2(seedRoster(db, 1000), qPrintable(db.error()));
    process::overrideExecutableDir(copy.dir.path()); // the module reads the same settings
    const auto restore = qScopeGuard([this] { process::overrideExecutableDir(m_folder.path()); });
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    m->Limits.maxDeactivations = DeactivationLimit::parse(QStringLiteral("0"));
    writeFile(folder + "/short.csv", roster(1, 10));
    m->ReadNextMessage();
    QCOMPARE(folderEntries(folder), QStringList{kHeld});
    const auto records = [&settings] {
        return QDir(settings).entryList({QStringLiteral(".rostavel-release.*")},
                                        QDir::Files | QDir::Hidden);
    };

    // Neither root nor in the group: refused, nothing written.
    QVERIFY(QFile::setPermissions(copy.dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ExeOther));
    test::ProgramRun r = test::runProgram(
        QStringLiteral("setpriv"),
        {"--reuid=61004", "--regid=61004", "--clear-groups", copy.exe, "--release", kHeld},
        copy.env);
    QCOMPARE(r.status, 77);
    QCOMPARE(r.err, QByteArray("RostavelService --release: only root or a member of the group "
                               "rostavel may release a held file.\n"));
    QVERIFY(records().isEmpty());

    r = copy.run({"--release"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, "Held in " + QFile::encodeName(folder) +
                        ":\n  030511090702.old.held\nRelease one with: RostavelService "
                        "--release NAME\n");
    r = copy.run({"--release", "staff.old1.held"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("is not a held file of the import folder " + QFile::encodeName(folder) +
                            " (held: 030511090702.old.held)."),
             r.err.constData());
    QVERIFY(records().isEmpty());

    r = copy.run({"--release", kHeld});
    QCOMPARE(r.status, 0);
    const QByteArray said = "030511090702.old.held in the import folder " +
                            QFile::encodeName(folder) +
                            " was released by root: the service imports it at its next poll, "
                            "once, without the deactivation check.";
    QCOMPARE(r.out, said + '\n');
    QCOMPARE(records().size(), 1);
    const QList<test::EventEntry> entries = copy.entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].type, QStringLiteral("Information"));
    QCOMPARE(entries[0].text, QString::fromLocal8Bit(said));
    m->ReadNextMessage();
    QCOMPARE(db.activeCount(), 10);

    // Another file held and released: the first record, which matches
    // nothing any more, goes.
    writeFile(folder + "/next.csv", roster(1, 5));
    m->ReadNextMessage();
    QCOMPARE(db.activeCount(), 10);
    QVERIFY(folderEntries(folder).contains("next.old1.held"));
    const QStringList first = records();
    QCOMPARE(copy.run({"--release", "next.old1.held"}).status, 0);
    QCOMPARE(records().size(), 1);
    QVERIFY(records() != first);
    m->ReadNextMessage();
    QCOMPARE(db.activeCount(), 5);
}

QTEST_GUILESS_MAIN(TestGuard)
#include "tst_guard.moc"

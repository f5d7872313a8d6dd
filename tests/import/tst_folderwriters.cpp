// The import folder written by someone less trusted than the service: links
// named like the service's own files, forged in-progress records, records
// whose file was lost or came back under another device number. Through
// the real cycle on a real SQLite database, each case checks that nothing
// outside the folder changed, and that no record goes without an entry.
#include "service/TRostavel.h"
#include "service/cycle/InProgressRecord.h"
#include "service/report/FailedLinesReport.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ModuleLogs.h"
#include "tests/settings/Refusal.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rostavel;
using test::Engine;
using test::readFile;
using test::writeFile;

namespace {

const QDateTime kTakenAt(QDate(2011, 3, 5), QTime(9, 7, 2));

// Every entry below `root` but the import folder and the database, with its
// kind and content: what a case may not change.
QMap<QString, QByteArray> outside(const QString& root, const QString& folder) {
    QMap<QString, QByteArray> seen;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The import's own database changes by design; the logs too.
        if (path == folder || path.startsWith(folder + QLatin1Char('/')) ||
            path.endsWith(QLatin1String(".log")) ||
            QFileInfo(path).fileName().startsWith(QLatin1String("import.db")))
            continue;
        const QFileInfo info(path);
        seen[path] = info.isSymLink() ? "link " + QFile::encodeName(info.symLinkTarget())
                     : info.isDir()   ? QByteArray("folder")
                                      : readFile(path);
    }
    return seen;
}

struct FileId {
    quint64 device = 0, inode = 0;
    qint64 size = 0, modifiedNs = 0;
};

FileId idOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

QByteArray recordOf(const QByteArray& original, const FileId& id, bool importing = true) {
    InProgress p;
    p.original = original;
    p.takenAt = kTakenAt;
    p.device = id.device;
    p.inode = id.inode;
    p.size = id.size;
    p.modifiedNs = id.modifiedNs;
    p.importing = importing;
    return p.encode();
}

} // namespace

class TestFolderWriters : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_logs = std::make_unique<test::ModuleLogs>(m_logFolder.path());
        m_logs->clear(); // each case reads its own entries only
    }
    void cleanup() { m_logs.reset(); }

    void forgedRecords_data();
    void forgedRecords();
    void reportLinkIsReplacedNotFollowed();
    void recordFindsItsFileUnderAnotherDevice_data();
    void recordFindsItsFileUnderAnotherDevice();
    void leftoverTemporariesGoAtStart();
    void queueMovesPastFilesItCannotTake_data();
    void queueMovesPastFilesItCannotTake();
    void passedOverFilesGiveBoundedEntries();
    void sharedFolderFileTakenOnceSettled();
    void fileChangedAfterItWasTakenIsImportedAgain();
    void halfDoneRenameLeavesOneDoneName();

private:
    test::TempDir m_logFolder;
    std::unique_ptr<test::ModuleLogs> m_logs;
};

// kind: "record" (the text below, with %DEV/%INO/%SIZE/%MTIME of the
// outside file), "link" (a link to the outside file), "fifo", "folder".
void TestFolderWriters::forgedRecords_data() {
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("entry"); // what the event log must say, if anything
    const QString notOurs = QStringLiteral("is not an in-progress record of this service");
    QTest::newRow("original leads out of the folder")
        << QByteArray("record")
        << QByteArray("Rostavel import in progress\noriginal=..%2Fsecret%2Fstaff.csv\n"
                      "taken=2011-03-05T09:07:02\nfile=%DEV:%INO\nstamp=%SIZE:%MTIME\n"
                      "state=importing\ninterrupted=0\n")
        << notOurs;
    QTest::newRow("original is an absolute path")
        << QByteArray("record")
        << QByteArray("Rostavel import in progress\noriginal=%2Ftmp%2Fstaff.csv\n"
                      "taken=2011-03-05T09:07:02\nfile=%DEV:%INO\nstate=importing\n")
        << notOurs;
    QTest::newRow("original is not an import file")
        << QByteArray("record")
        << QByteArray("Rostavel import in progress\noriginal=import.db\n"
                      "taken=2011-03-05T09:07:02\nfile=%DEV:%INO\nstate=importing\n")
        << notOurs;
    QTest::newRow("original is ..") << QByteArray("record")
                                    << QByteArray("Rostavel import in progress\noriginal=..\n"
                                                  "taken=2011-03-05T09:07:02\nfile=1:2\n")
                                    << notOurs;
    QTest::newRow("garbage") << QByteArray("record") << QByteArray("\x01\x02 not a record\n")
                             << notOurs;
    QTest::newRow("oversize")
        << QByteArray("record")
        << QByteArray("Rostavel import in progress\noriginal=staff.csv\ntaken=2011-03-05T09:07:02\n"
                      "file=1:2\n") +
               QByteArray(8192, '#')
        << notOurs;
    QTest::newRow("another file's inode")
        << QByteArray("record")
        << QByteArray("Rostavel import in progress\noriginal=staff.csv\n"
                      "taken=2011-03-05T09:07:02\nfile=%DEV:%INO\nstamp=%SIZE:%MTIME\n"
                      "state=importing\n")
        << QStringLiteral("is no longer in the import folder");
    QTest::newRow("a link named like a record")
        << QByteArray("link") << QByteArray() << QStringLiteral("symbolic link");
    QTest::newRow("a FIFO named like a record") << QByteArray("fifo") << QByteArray() << QString();
    QTest::newRow("a folder named like a record")
        << QByteArray("folder") << QByteArray() << QString();
}

void TestFolderWriters::forgedRecords() {
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, text);
    QFETCH(QString, entry);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(dir.file(QStringLiteral("secret"))));
    const QString secret = dir.file(QStringLiteral("secret/staff.csv"));
    writeFile(secret, "66,,,,,,,,1\n");
    const FileId id = idOf(secret);
    const QString record = folder + QStringLiteral("/.rostavel-inprogress.forged");
    if (kind == "record") {
        text.replace("%DEV", QByteArray::number(id.device))
            .replace("%INO", QByteArray::number(id.inode))
            .replace("%SIZE", QByteArray::number(id.size))
            .replace("%MTIME", QByteArray::number(id.modifiedNs));
        writeFile(record, text);
    } else if (kind == "link") {
        QVERIFY(QFile::link(secret, record));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkdir(record));
    }
    writeFile(folder + QStringLiteral("/staff.csv"), "1,,,,,,,,1\n");
    const QMap<QString, QByteArray> before = outside(dir.path(), folder);

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->ReadNextMessage();
    m->ReadNextMessage();

    QCOMPARE(outside(dir.path(), folder), before);
    // The folder's own waiting file went in, and nothing else.
    QCOMPARE(db.empCount(), 1);
    QCOMPARE(db.empRows(QStringLiteral("66")).size(), 0);
    const QString events = QString::fromUtf8(m_logs->events());
    if (kind == "record") {
        QVERIFY2(!QFileInfo::exists(record), "a forged record stays");
        QVERIFY2(events.contains(entry) &&
                     events.contains(QLatin1String(".rostavel-inprogress.forged")),
                 qPrintable(events));
    } else {
        QVERIFY2(entry.isEmpty() || events.contains(entry), qPrintable(events));
    }
}

// A refused line makes a report; a link put under the report's name beforehand
// (aimed at the database itself) is replaced by it, not written through.
void TestFolderWriters::reportLinkIsReplacedNotFollowed() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    QVERIFY(db.exec(QStringLiteral("create trigger refuse9 before insert on Emp when new.MyNo = "
                                   "'9' begin select raise(abort, 'employee 9 is refused'); end")));
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    const QString database = dir.file(QStringLiteral("import.db"));
    const QString report = folder + QLatin1Char('/') +
                           QString::fromLatin1(FailedLinesReport::reportName("030511090702.old"));
    QVERIFY(QFile::link(database, report));
    writeFile(folder + QStringLiteral("/staff.csv"), "1,,,,,,,,1\n9,,,,,,,,1\n");
    const QByteArray databaseBefore = readFile(database);

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->ReadNextMessage();

    QVERIFY(!QFileInfo(report).isSymLink());
    QVERIFY(readFile(report).contains("employee 9 is refused"));
    QCOMPARE(db.empCount(), 1);
    QVERIFY2(readFile(database).startsWith("SQLite format 3"), "the database was overwritten");
    QVERIFY(!databaseBefore.isEmpty());
}

// A file taken and interrupted (the record says "importing"), after which its
// file system came back under another device number: it is found by inode,
// size and modification time, and imported again. A record that names the
// inode but not the size and time finds nothing, and says so.
void TestFolderWriters::recordFindsItsFileUnderAnotherDevice_data() {
    QTest::addColumn<bool>("stampMatches");
    QTest::newRow("same inode, size and time") << true;
    QTest::newRow("same inode, another size") << false;
}

void TestFolderWriters::recordFindsItsFileUnderAnotherDevice() {
    QFETCH(bool, stampMatches);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    const QString done = folder + QStringLiteral("/030511090702.old");
    writeFile(done, "1,,,,,,,,1\n2,,,,,,,,1\n");
    FileId id = idOf(done);
    id.device += 1; // where the file was when it was taken
    if (!stampMatches)
        id.size += 1;
    writeFile(folder + QStringLiteral("/.rostavel-inprogress.x"), recordOf("staff.csv", id));

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->ReadNextMessage();

    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.rostavel-inprogress.x")));
    const QString events = QString::fromUtf8(m_logs->events());
    if (stampMatches) {
        QCOMPARE(db.empCount(), 2);
        QVERIFY2(events.contains(QLatin1String("was interrupted before its last line")),
                 qPrintable(events));
    } else {
        QCOMPARE(db.empCount(), 0);
        QVERIFY2(events.contains(QLatin1String("is no longer in the import folder")),
                 qPrintable(events));
    }
}

// Temporaries that a killed process left go at the first tick; one that a
// living process holds (locked) stays.
void TestFolderWriters::leftoverTemporariesGoAtStart() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    writeFile(folder + QStringLiteral("/.rostavel-writing.left"), "half a record");
    const QString held = folder + QStringLiteral("/.rostavel-writing.held");
    writeFile(held, "being written");
    QFile holder(held);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->ReadNextMessage();
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral(".rostavel-writing.held")});
}

// With "Disable Old Employees" off, files the tick cannot take hold nobody
// up: each keeps its name and gets an error entry at every tick, and the
// file after it is imported at the same tick. (With the option on every file
// is a full roster, and such a file holds the ones after it: tst_rosterorder.)
void TestFolderWriters::queueMovesPastFilesItCannotTake_data() {
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("entry");
    QTest::newRow("larger than the limit")
        << "large"
        << "is larger than the largest import file, 1 MiB (ROSTAVEL_MAX_FILE_MB)";
    QTest::newRow("may not be renamed") << "immutable"
                                        << "Operation not permitted";
    QTest::newRow("every done name taken") << "done names"
                                           << "every done name it may have is taken";
}

void TestFolderWriters::queueMovesPastFilesItCannotTake() {
    QFETCH(QString, why);
    QFETCH(QString, entry);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    const QString blocked = folder + QStringLiteral("/a_first.csv");
    QByteArray text = "1,,,,,,,,1\n";
    if (why == QLatin1String("large"))
        text += QByteArray(1024 * 1024, '\n');
    writeFile(blocked, text);
    writeFile(folder + QStringLiteral("/b_next.csv"), "2,,,,,,,,1\n3,,,,,,,,1\n");
    if (why == QLatin1String("done names")) {
        writeFile(folder + QStringLiteral("/030511090702.old"), "earlier");
        for (int n = 1; n < 1001; ++n)
            writeFile(folder + QStringLiteral("/a_first.old%1").arg(n), "earlier");
    }
    std::optional<test::Immutable> frozen;
    if (why == QLatin1String("immutable")) {
        frozen.emplace(blocked);
        ROSTAVEL_REQUIRE(*frozen);
    }

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = false;
    m->Limits.maxFileBytes = 1024 * 1024;
    m->ReadNextMessage();
    QCOMPARE(db.empRows("2").size(), 1);
    QCOMPARE(db.empRows("3").size(), 1);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/b_next.csv")));
    m->ReadNextMessage();
    QVERIFY(QFileInfo::exists(blocked));
    QCOMPARE(db.empRows("1").size(), 0);
    // One entry per tick for the file, naming it, beside any outage entry.
    int perTick = 0;
    for (const test::EventEntry& e : m_logs->entries())
        perTick += e.text.contains(entry) && e.text.contains(QLatin1String("a_first.csv")) &&
                   !e.text.startsWith(QLatin1String("The service may not"));
    QVERIFY2(perTick == 2, m_logs->events().constData());
}

// A folder full of files that cannot be taken gives a bounded number of
// entries per tick, and one that counts the rest.
void TestFolderWriters::passedOverFilesGiveBoundedEntries() {
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < 25; ++i)
        writeFile(folder + QStringLiteral("/junk%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                  QByteArray(2048, '\n'));
    writeFile(folder + QStringLiteral("/staff.csv"), "1,,,,,,,,1\n");
    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->Limits.maxFileBytes = 1024;
    m->ReadNextMessage();
    QCOMPARE(db.empCount(), 1); // the file after them
    QVERIFY2(m_logs->events().contains("is larger than the largest import file, 1024 bytes"),
             m_logs->events().constData());
    const QString events = QString::fromUtf8(m_logs->events());
    QCOMPARE(events.count(QLatin1String("is larger than the largest import file")), 10);
    QVERIFY2(events.contains(QLatin1String("15 more waiting files")), qPrintable(events));
}

namespace {

// A folder seen through a FUSE mount of another one (bindfs): no read lease
// keeps out a writer there, as on a share that another machine writes. The
// writer of a test writes the backing folder, as a writer elsewhere would.
class SharedFolder {
public:
    explicit SharedFolder(const QString& root)
        : m_backing(root + QStringLiteral("/backing")), m_seen(root + QStringLiteral("/seen")) {
        QDir().mkpath(m_backing);
        QDir().mkpath(m_seen);
        m_mounted = QProcess::execute(QStringLiteral("bindfs"), {m_backing, m_seen}) == 0;
    }
    ~SharedFolder() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_seen});
    }
    bool ok() const { return m_mounted; }
    QString backing(const QString& name) const { return m_backing + QLatin1Char('/') + name; }
    const QString& seen() const { return m_seen; }

private:
    QString m_backing, m_seen;
    bool m_mounted = false;
};

#define REQUIRE_SHARED(shared)                                                                     \
    do {                                                                                           \
        if (!(shared).ok()) {                                                                      \
            if (test::inCi())                                                                      \
                QFAIL("cannot mount a FUSE folder (bindfs, /dev/fuse)");                           \
            QSKIP("cannot mount a FUSE folder here (bindfs, /dev/fuse)");                          \
        }                                                                                          \
    } while (0)

QByteArray employees(int from, int to) {
    QByteArray text;
    for (int i = from; i < to; ++i)
        text += "E" + QByteArray::number(i) + ",,,,,,,,1\n";
    return text;
}

void append(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// A writer on another machine writes half its file, pauses and writes the
// rest. The service takes the file only once its size and time stayed the
// same for the settle time across polls, so all of it is imported; with
// "Disable Old Employees" on, the later file waits behind it.
void TestFolderWriters::sharedFolderFileTakenOnceSettled() {
    test::TempDir dir;
    SharedFolder shared(dir.path());
    REQUIRE_SHARED(shared);
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    writeFile(shared.backing(QStringLiteral("a_staff.csv")), employees(0, 1000));
    writeFile(shared.backing(QStringLiteral("b_later.csv")), "B1,,,,,,,,1\n");

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(shared.seen());
    m->DisableEmp = true;
    m->Limits.settleMs = 1000;
    m->ReadNextMessage(); // first look
    append(shared.backing(QStringLiteral("a_staff.csv")), employees(1000, 2000));
    QTest::qWait(1100);
    m->ReadNextMessage(); // it changed since
    QCOMPARE(db.empCount(), 0);
    QCOMPARE(QDir(shared.seen()).entryList(QDir::Files),
             (QStringList{QStringLiteral("a_staff.csv"), QStringLiteral("b_later.csv")}));
    QTest::qWait(1100);
    m->ReadNextMessage(); // unchanged for the settle time
    QCOMPARE(db.empCount(), 2000);
    QCOMPARE(db.empRows("B1").size(), 0);
    m->ReadNextMessage(); // the later file's first look
    QTest::qWait(1100);
    m->ReadNextMessage();
    QCOMPARE(db.empCount(), 2001);
    QCOMPARE(db.activeCount(), 1); // the later roster came last
    QVERIFY2(!m_logs->events().contains("not imported"), m_logs->events().constData());
}

// A file written on after it was read (a writer that no lease kept out)
// goes back under its own name with a warning and is imported again whole.
void TestFolderWriters::fileChangedAfterItWasTakenIsImportedAgain() {
    test::TempDir dir;
    SharedFolder shared(dir.path());
    REQUIRE_SHARED(shared);
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString file = shared.backing(QStringLiteral("staff.csv"));
    writeFile(file, employees(0, 1000));

    TRostavelHost host;
    bool appended = false;
    host.now = [&] {
        if (!std::exchange(appended, true))
            append(file, employees(1000, 1500)); // after the read, before the lines run
        return kTakenAt;
    };
    host.eventSource = QStringLiteral("RostavelService");
    TRostavel m(host);
    m.dbData.setConnectionString(db.connectionString());
    m.dbData.open();
    m.Tavrellaath = QFile::encodeName(shared.seen());
    m.Limits.settleMs = 0;
    m.ReadNextMessage();
    QCOMPARE(db.empCount(), 1000);
    QVERIFY(QFileInfo::exists(file)); // back under its own name
    QVERIFY2(m_logs->events().contains("staff.csv was not imported: it changed while it was "
                                       "imported"),
             m_logs->events().constData());
    m.ReadNextMessage();
    QCOMPARE(db.empCount(), 1500);
    QCOMPARE(QDir(shared.seen()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("030511090702.old")});
}

// A process that ended inside the link-and-unlink rename (a file system
// without an atomic no-replace rename, as this FUSE mount is) left the file
// under its own name and its first done name, with its record. The file is
// imported again once and ends under that one done name, not two.
void TestFolderWriters::halfDoneRenameLeavesOneDoneName() {
    test::TempDir dir;
    SharedFolder shared(dir.path());
    REQUIRE_SHARED(shared);
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString own = shared.backing(QStringLiteral("staff.csv"));
    const QString done = shared.backing(QStringLiteral("030511090702.old"));
    writeFile(own, "1,,,,,,,,1\n2,,,,,,,,1\n");
    QCOMPARE(::link(QFile::encodeName(own).constData(), QFile::encodeName(done).constData()), 0);
    const FileId id = idOf(shared.seen() + QStringLiteral("/staff.csv"));
    writeFile(shared.backing(QStringLiteral(".rostavel-inprogress.x")), recordOf("staff.csv", id));

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(shared.seen());
    m->Limits.settleMs = 0;
    m->ReadNextMessage();
    m->ReadNextMessage();
    QCOMPARE(db.empCount(), 2);
    QCOMPARE(QDir(shared.seen()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("030511090702.old")});
}

QTEST_GUILESS_MAIN(TestFolderWriters)
#include "tst_folderwriters.moc"

// The import folder written by someone less trusted than the service: links
// named like the service's own files, forged in-progress records, records
// whose file was lost or came back under another device number. Through
// the real cycle on a real SQLite database, each case checks that nothing
// outside the folder changed, and that no record goes without an entry.
#include "service/FailedLinesReport.h"
#include "service/InProgressRecord.h"
#include "service/TRostavel.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ModuleLogs.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>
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
    void init() { m_logs = std::make_unique<test::ModuleLogs>(m_logFolder.path()); }
    void cleanup() { m_logs.reset(); }

    void forgedRecords_data();
    void forgedRecords();
    void reportLinkIsReplacedNotFollowed();
    void recordFindsItsFileUnderAnotherDevice_data();
    void recordFindsItsFileUnderAnotherDevice();
    void leftoverTemporariesGoAtStart();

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
        QVERIFY2(events.contains(entry) && events.contains(QLatin1String(".rostavel-inprogress.forged")),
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

QTEST_GUILESS_MAIN(TestFolderWriters)
#include "tst_folderwriters.moc"

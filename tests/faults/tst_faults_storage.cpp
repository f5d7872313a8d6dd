// The database's storage under the import: a SQLite file moved away or
// replaced while the service has it open, and a file system that fills up
// part-way through a file. Through the real cycle, in this process, on real
// SQLite files: on a size-limited tmpfs for the full disk, moved with
// rename(2) by a SQL function that a trigger calls at a chosen row. In
// every case the file goes back under its own name and is imported again,
// whole, once the storage is back: no line lost, none reported failed.
#include "service/TRostavel.h"
#include "shared/EnvironmentSettings.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ModuleLogs.h"
#include "tests/support/EnvOverride.h"
#include "tests/support/RowHold.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <cstdio>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rostavel;
using test::Engine;
using test::writeFile;

namespace {

const QDateTime kTakenAt(QDate(2011, 3, 5), QTime(9, 7, 2));

// `count` employees; each custom field holds `width` bytes (at most the
// columns' 50), to fill a small disk quickly.
QByteArray staffFile(int count, int width = 8) {
    const QByteArray filler(width, 'c');
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "E" + QByteArray::number(i) + ",B,D" + QByteArray::number(i % 5) + ",,First,Last," +
                filler + "," + filler + ",1\n";
    return text;
}

// Rows of the database file the path names now (not the file some
// connection still has open).
int empCountAt(const QString& path, const QString& where = QString()) {
    const QString name = QUuid::createUuid().toString();
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("select count(*) from Emp") + where) && q.next())
            count = q.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

// Puts the database file into write-ahead-log mode, as the README sets it up.
bool walMode(const QString& path) {
    const QString name = QUuid::createUuid().toString();
    bool wal = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery q(db);
        wal = db.open() && q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) && q.next() &&
              q.value(0).toString() == QLatin1String("wal");
    }
    QSqlDatabase::removeDatabase(name);
    return wal;
}

// A tmpfs of its own size, for a file system that fills up.
class SmallDisk {
public:
    SmallDisk(const QString& at, const QString& size) : m_at(at) {
        QDir().mkpath(at);
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                       QStringLiteral("-o"), QStringLiteral("size=") + size,
                                       QStringLiteral("rostavel-small"), at}) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_at});
    }
    bool ok() const { return m_mounted; }
    bool grow(const QString& size) const {
        return QProcess::execute(
                   QStringLiteral("mount"),
                   {QStringLiteral("-o"), QStringLiteral("remount,size=") + size, m_at}) == 0;
    }

private:
    QString m_at;
    bool m_mounted = false;
};

} // namespace

class TestFaultsStorage : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_logs = std::make_unique<test::ModuleLogs>(m_logFolder.path());
        m_logs->clear();
    }
    void cleanup() { m_logs.reset(); }

    void databaseMovedAway_data();
    void databaseMovedAway();
    void fullDiskIsAnOutage_data();
    void fullDiskIsAnOutage();
    void fullServerDiskIsAnOutage();

private:
    test::TempDir m_logFolder;
    std::unique_ptr<test::ModuleLogs> m_logs;
};

void TestFaultsStorage::databaseMovedAway_data() {
    QTest::addColumn<QString>("atRow");
    QTest::newRow("before the first line") << "";
    QTest::newRow("in the middle of the file") << "E500";
}

// The database file is moved away while the service has it open (before
// the file's first line, or in its middle, where writes into the moved file
// still succeed). The file goes back unfinished with one entry that says
// so; while the path names nothing the database cannot be reached; once
// an administrator puts a database there (a restored copy), the next poll
// opens that one and imports the whole file into it.
void TestFaultsStorage::databaseMovedAway() {
    QFETCH(QString, atRow);
    test::TempDir dir;
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    const QString path = dir.file(QStringLiteral("import.db"));
    QVERIFY(walMode(path));
    const QString moved = dir.file(QStringLiteral("moved.db"));
    const QString backup = dir.file(QStringLiteral("backup.db"));
    QVERIFY(QFile::copy(path, backup)); // the empty database, as restored later
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    writeFile(folder + QStringLiteral("/staff.csv"), staffFile(1000));

    TRostavelHost host;
    host.environment = EnvironmentSettings::fromEnvironment(); // the import path among them
    host.now = [&] {
        if (atRow.isEmpty()) // the file is taken: move the database now
            QFile::rename(path, moved);
        return kTakenAt;
    };
    host.eventSource = QStringLiteral("RostavelService");
    TRostavel m(host);
    m.dbData.setConnectionString(db.connectionString());
    m.dbData.open();
    m.Tavrellaath = QFile::encodeName(folder);
    m.DisableEmp = true;
    if (!atRow.isEmpty())
        QVERIFY(test::sqlitehold::callAt(m.dbData.database(), atRow, QStringLiteral("First"),
                                         [&] { QFile::rename(path, moved); }));

    m.Timer1Timer();
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/staff.csv"))); // back, unfinished
    QVERIFY2(m_logs->events().contains("was moved, removed or replaced while the service had it "
                                       "open"),
             m_logs->events().constData());
    QVERIFY2(!m_logs->events().contains("Imported staff.csv"), m_logs->events().constData());
    m.Timer1Timer(); // nothing at the path: the database cannot be reached
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/staff.csv")));
    QVERIFY2(m_logs->events().contains("The database cannot be reached"),
             m_logs->events().constData());

    QVERIFY(QFile::copy(backup, path)); // the administrator restores it
    m.Timer1Timer();
    QCOMPARE(empCountAt(path), 1000);
    QCOMPARE(empCountAt(path, QStringLiteral(" where Active = 1")), 1000);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("030511090702.old")});
}

void TestFaultsStorage::fullDiskIsAnOutage_data() {
    QTest::addColumn<bool>("wholeFile");
    QTest::newRow("line by line") << false;
    QTest::newRow("whole file") << true;
}

// The SQLite database sits on a file system that fills up part-way through
// a file. The file goes back under its own name, no line is reported failed
// (nor written to a failed-lines report), one error entry names the
// database and says what failed, however many polls the outage lasts;
// whole-file import does not fall back to the lines. Once space is freed,
// the next poll imports the whole file.
void TestFaultsStorage::fullDiskIsAnOutage() {
    QFETCH(bool, wholeFile);
    const test::EnvOverride importPath("ROSTAVEL_WHOLE_FILE", wholeFile ? "1" : "0");
    test::TempDir dir;
    SmallDisk disk(dir.file(QStringLiteral("disk")), QStringLiteral("1m"));
    if (!disk.ok()) {
        if (test::inCi())
            QFAIL("cannot mount a size-limited tmpfs (needs root)");
        QSKIP("cannot mount a size-limited tmpfs here (needs root)");
    }
    const QString dbFolder = dir.file(QStringLiteral("disk"));
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dbFolder);
    const QString path = dbFolder + QStringLiteral("/import.db");
    QVERIFY(walMode(path));
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    constexpr int kLines = 10000;
    writeFile(folder + QStringLiteral("/staff.csv"), staffFile(kLines, 48)); // over 1 MiB

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->DisableEmp = true;
    m->Timer1Timer();
    m->Timer1Timer(); // still full
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("staff")),
             QStringList{QStringLiteral("staff.csv")});
    const QList<test::EventEntry> entries = m_logs->entries();
    int storageEntries = 0;
    for (const test::EventEntry& e : entries) {
        QVERIFY2(!e.text.contains(QLatin1String("lines failed")) ||
                     e.text.contains(QLatin1String(", 0 lines failed")),
                 qPrintable(e.text));
        // Whole-file import commits nothing of a file it cannot finish.
        storageEntries += e.text.startsWith(
            QLatin1String("staff.csv was not imported: the database's storage (") + path +
            QLatin1String(") failed (database or disk is full) ") +
            (wholeFile ? QLatin1String("before its first line") : QLatin1String("after line ")));
    }
    QVERIFY2(storageEntries == 1, m_logs->events().constData());
    // A full disk fails every line the same way: whole-file import gives the
    // file back itself rather than leaving it to the lines.
    QVERIFY2(!m_logs->events().contains("runs line by line, not as a whole file"),
             m_logs->events().constData());
    QVERIFY(!QDir(folder).entryList(QDir::Files).join(u' ').contains(QLatin1String(".failed")));

    QVERIFY(disk.grow(QStringLiteral("512m")));
    m->Timer1Timer();
    QCOMPARE(empCountAt(path), kLines);
    QCOMPARE(empCountAt(path, QStringLiteral(" where Active = 1")), kLines);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("030511090702.old")});
    QVERIFY2(m_logs->events().contains("takes writes again"), m_logs->events().constData());
}

// The same on PostgreSQL: Emp lives in a tablespace on a small tmpfs, and
// the server answers "could not extend file" (SQLSTATE 53100) part-way
// through the file. The file goes back with one entry and no line failed,
// and is imported whole once the tablespace has room.
void TestFaultsStorage::fullServerDiskIsAnOutage() {
    ROSTAVEL_REQUIRE_POSTGRES();
    test::TempDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString space = dir.file(QStringLiteral("space"));
    SmallDisk disk(space, QStringLiteral("256k"));
    const passwd* postgres = ::getpwnam("postgres");
    if (!disk.ok() || !postgres) {
        if (test::inCi())
            QFAIL("cannot mount a size-limited tmpfs for the server (needs root, user postgres)");
        QSKIP("cannot mount a size-limited tmpfs for the server here");
    }
    QCOMPARE(::chown(QFile::encodeName(space).constData(), postgres->pw_uid, postgres->pw_gid), 0);
    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::PostgreSQL, dir.path());
    const QString tablespace = QStringLiteral("rostavel_small_%1").arg(::getpid());
    QVERIFY(db.exec(QStringLiteral("CREATE TABLESPACE %1 LOCATION '%2'").arg(tablespace, space)));
    const auto dropSpace = qScopeGuard([&] {
        db.exec(QStringLiteral("DROP TABLE Emp"));
        db.exec(QStringLiteral("DROP TABLESPACE %1").arg(tablespace));
    });
    QVERIFY(db.exec(QStringLiteral("ALTER TABLE Emp SET TABLESPACE %1").arg(tablespace)));
    const QString folder = dir.file(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(folder));
    constexpr int kLines = 3000;
    writeFile(folder + QStringLiteral("/staff.csv"), staffFile(kLines, 48)); // over 256 KiB

    auto m = test::makeModule(db, kTakenAt);
    m->Tavrellaath = QFile::encodeName(folder);
    m->Timer1Timer();
    m->Timer1Timer(); // still full
    QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/staff.csv")),
             m_logs->events().constData());
    const QByteArray events = m_logs->events();
    QCOMPARE(events.count("staff.csv was not imported: the database's storage (the database "
                          "server) failed ("),
             1);
    QVERIFY2(events.contains("could not extend file"), events.constData());
    QVERIFY2(!events.contains("lines failed") ||
                 !QRegularExpression(QStringLiteral(", [1-9][0-9]* lines failed"))
                      .match(QString::fromUtf8(events))
                      .hasMatch(),
             events.constData());

    QVERIFY(disk.grow(QStringLiteral("512m")));
    m->Timer1Timer();
    QCOMPARE(db.empCount(), kLines);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("030511090702.old")});
}

QTEST_GUILESS_MAIN(TestFaultsStorage)
#include "tst_faults_storage.moc"

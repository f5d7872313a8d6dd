// Bad input and races in the import folder, against the real module and a
// real SQLite file: garbage, huge lines and files, many files, odd names,
// links, FIFOs, sockets and devices, a folder that turns read-only, a file
// replaced between loading and renaming. Every case ends with the tick
// returning (nothing blocks), no crash, and no file lost.
#include "platform/fs/FileLoad.h"
#include "platform/fs/LineSplit.h"
#include "service/TRostavel.h"
#include "tests/settings/Refusal.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace rostavel;
using test::kUnreadable;
using test::peakKib;
using test::readFile;
using test::resetPeak;
using test::writeFile;

namespace {

// Raw names of a folder (bytes, any encoding), sorted.
QByteArrayList entries(const QByteArray& folder) {
    QByteArrayList names;
    for (const QString& n :
         QDir(QString::fromLocal8Bit(folder))
             .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        names << QFile::encodeName(n);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class TestFaultsInput : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void garbageFilesAreTakenWhole();
    void oddNamesAreImported_data();
    void oddNamesAreImported();
    void onlyRegularFilesAreTaken();
    void linksInTheFolder();
    void nameSwappedForALinkAfterListing();
    void bothPatternsInEveryCase();
    void hundredThousandWaitingFiles();
#ifndef ROSTAVEL_SANITIZED_BUILD
    // Left out of a sanitized build, whose allocator's own bookkeeping makes
    // the figures meaningless: not built there, rather than counted as passed.
    void memoryOfHugeInput_data();
    void memoryOfHugeInput();
#endif
    void folderTurnsReadOnly();
    void filesTheServiceMayNotRead();
    void fileReplacedBetweenLoadingAndRenaming();

private:
    std::unique_ptr<test::TempDir> m_dir;
    std::unique_ptr<test::EventLogToFile> m_events;
    QByteArray m_folder;
    QString m_connection;
    std::unique_ptr<TRostavel> m_module;
    std::function<void()> m_atRename; // runs when the module takes the time
    int empCount();
};

void TestFaultsInput::init() {
    m_dir = std::make_unique<test::TempDir>();
    m_folder = QFile::encodeName(m_dir->file(QStringLiteral("in")));
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(m_folder)));
    const QString file = m_dir->file(QStringLiteral("import.db"));
    m_connection = QUuid::createUuid().toString();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(file);
    QVERIFY(db.open());
    QSqlQuery q(db);
    // The reference schema's widths and CHECKs: over-long garbage is refused.
    QVERIFY(
        q.exec(QStringLiteral("create table Dept (MyNo varchar(12) check (length(MyNo) <= 12))")));
    QVERIFY(q.exec(QStringLiteral(
        "create table Emp (MyNo varchar(12) check (length(MyNo) <= 12), Badge varchar(12) check "
        "(length(Badge) <= 12), Dept varchar(12) check (length(Dept) <= 12), Pin varchar(4) "
        "check (length(Pin) <= 4), FirstName varchar(20) check (length(FirstName) <= 20), "
        "LastName varchar(20) check (length(LastName) <= 20), CField1 varchar(50) check "
        "(length(CField1) <= 50), CField2 varchar(50) check (length(CField2) <= 50), Active "
        "smallint)")));
    TRostavelHost host;
    host.now = [this] {
        if (m_atRename)
            std::exchange(m_atRename, nullptr)();
        return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    };
    host.eventSource = QStringLiteral("RostavelService");
    m_module = std::make_unique<TRostavel>(host);
    m_module->dbData.setConnectionString(QStringLiteral("Provider=SQLOLEDB.1;Data Source=") + file);
    m_module->dbData.open();
    m_module->Tavrellaath = m_folder;
    m_events = std::make_unique<test::EventLogToFile>(m_dir->file(QStringLiteral("events.log")));
}

void TestFaultsInput::cleanup() {
    m_module.reset();
    m_events.reset();
    QSqlDatabase::removeDatabase(m_connection);
    m_dir.reset();
}

int TestFaultsInput::empCount() {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    return q.exec(QStringLiteral("select count(*) from Emp")) && q.next() ? q.value(0).toInt() : -1;
}

// Random bytes, NULs, overlong fields, lone CRs: the file is taken, renamed,
// and what lines it has before the first NUL are imported or refused.
void TestFaultsInput::garbageFilesAreTakenWhole() {
    QRandomGenerator random(8);
    for (int i = 0; i < 20; ++i) {
        QByteArray bytes(4096 + i * 997, Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random.bounded(256));
        if (i % 2)
            bytes.replace('\0', ','); // no early end: every line reaches the parser
        writeFile(QFile::decodeName(m_folder + "/garbage.csv"), bytes);
        m_module->ReadNextMessage();
        QVERIFY2(!QFile::exists(QString::fromLocal8Bit(m_folder + "/garbage.csv")),
                 "the garbage file was not taken");
        QByteArrayList done = entries(m_folder); // the done file and maybe its report
        done.removeIf([](const QByteArray& name) { return name.endsWith(".failed"); });
        QCOMPARE(done.size(), 1);
        QCOMPARE(readFile(QFile::decodeName(m_folder + "/" + done.first()), kUnreadable),
                 bytes); // renamed, not changed
        for (const QByteArray& name : entries(m_folder))
            QVERIFY(QFile::remove(QString::fromLocal8Bit(m_folder + "/" + name)));
    }
    QVERIFY(empCount() > 0);
}

void TestFaultsInput::oddNamesAreImported_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("blanks") << QByteArray(" staff list .csv");
    QTest::newRow("newline") << QByteArray("staff\nlist.txt");
    QTest::newRow("not UTF-8") << QByteArray("st\xe4\xff\x80"
                                             "ff.csv");
    QTest::newRow("leading dash") << QByteArray("-rf.txt");
    QTest::newRow("only the extension") << QByteArray(".csv");
}

void TestFaultsInput::oddNamesAreImported() {
    QFETCH(QByteArray, name);
    const QByteArray path = m_folder + "/" + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "7,,D7,,,,,,1\n", 13), ssize_t(13));
    ::close(fd);
    m_module->ReadNextMessage();
    QCOMPARE(empCount(), 1);
    QCOMPARE(entries(m_folder), QByteArrayList{"050624070809.old"});
}

// A FIFO, a socket and a device named like a waiting file: never taken,
// never opened, and the tick returns at once; the real file behind them is
// imported.
void TestFaultsInput::onlyRegularFilesAreTaken() {
    QVERIFY(::mkfifo((m_folder + "/staff.csv").constData(), 0644) == 0);
    QVERIFY(::mknod((m_folder + "/dev.txt").constData(), S_IFCHR | 0644, makedev(1, 5)) == 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const QByteArray socketPath = m_folder + "/sock.csv";
    QVERIFY(size_t(socketPath.size()) < sizeof a.sun_path);
    std::memcpy(a.sun_path, socketPath.constData(), size_t(socketPath.size()));
    QVERIFY(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    QByteArrayList listed;
    ListFileDir(m_folder, listed);
    QVERIFY(listed.isEmpty());

    // Loading one by name (a file that became a FIFO after the listing)
    // refuses it for its kind, before any read: opening the FIFO to read
    // would wait for a writer (this call would never return), and the
    // device's endless bytes would end on the size limit instead.
    for (const char* name : {"/staff.csv", "/dev.txt"}) {
        try {
            fs::loadUnlessBeingWritten(m_folder + name);
            QFAIL(name);
        } catch (const fs::FsError& e) {
            QVERIFY2(e.message().contains(QLatin1String("not a regular file")),
                     qPrintable(e.message()));
        }
    }

    writeFile(QFile::decodeName(m_folder + "/real.txt"), "1,,,,,,,,1\n");
    m_module->ReadNextMessage();
    m_module->ReadNextMessage();
    ::close(s);
    QCOMPARE(empCount(), 1);
    QCOMPARE(entries(m_folder),
             (QByteArrayList{"050624070809.old", "dev.txt", "sock.csv", "staff.csv"}));
}

// A symbolic link is never a waiting file, whatever it leads to: a writer
// of the folder could otherwise hand the service a file it may not read
// itself. A link to a file outside, to a folder and a dangling link are all
// passed over and never renamed; the outside file stays where and as it is;
// each link is named in one error entry per run, however many ticks pass.
// The import folder's own path may be a link.
void TestFaultsInput::linksInTheFolder() {
    const QByteArray outside = QFile::encodeName(m_dir->file(QStringLiteral("outside.csv")));
    writeFile(QFile::decodeName(outside), "5,,,,,,,,1\n");
    QVERIFY(QDir().mkpath(m_dir->file(QStringLiteral("folder"))));
    QVERIFY(::symlink(QFile::encodeName(m_dir->file(QStringLiteral("folder"))).constData(),
                      (m_folder + "/x.txt").constData()) == 0);
    QVERIFY(::symlink("/nonexistent/rostavel", (m_folder + "/dangling.csv").constData()) == 0);
    QVERIFY(::symlink(outside.constData(), (m_folder + "/link.csv").constData()) == 0);
    QByteArrayList listed;
    ListFileDir(m_folder, listed);
    QVERIFY(listed.isEmpty());
    m_module->ReadNextMessage();
    m_module->ReadNextMessage();
    QCOMPARE(empCount(), 0);
    QCOMPARE(entries(m_folder), (QByteArrayList{"dangling.csv", "link.csv", "x.txt"}));
    QCOMPARE(readFile(QFile::decodeName(outside), kUnreadable), QByteArray("5,,,,,,,,1\n"));
    const QByteArray events = readFile(m_events->file(), kUnreadable);
    for (const QByteArray name : {"link.csv", "dangling.csv", "x.txt"})
        QVERIFY2(events.count(name + " in the import folder " + m_folder + " is a symbolic link") ==
                     1,
                 events.constData());

    // A real file beside the links is imported, also through a folder path
    // that is itself a link.
    const QByteArray via = QFile::encodeName(m_dir->file(QStringLiteral("via")));
    QVERIFY(::symlink(m_folder.constData(), via.constData()) == 0);
    m_module->Tavrellaath = via;
    writeFile(QFile::decodeName(m_folder + "/staff.csv"), "1,,,,,,,,1\n");
    m_module->ReadNextMessage();
    QCOMPARE(empCount(), 1);
    QCOMPARE(entries(m_folder),
             (QByteArrayList{"050624070809.old", "dangling.csv", "link.csv", "x.txt"}));
}

// A name swapped for a link between the listing and the load is refused,
// not followed: the link's target is not imported and nothing is renamed.
void TestFaultsInput::nameSwappedForALinkAfterListing() {
    const QByteArray outside = QFile::encodeName(m_dir->file(QStringLiteral("outside.csv")));
    writeFile(QFile::decodeName(outside), "5,,,,,,,,1\n");
    writeFile(QFile::decodeName(m_folder + "/staff.csv"), "1,,,,,,,,1\n");
    QByteArrayList listed;
    ListFileDir(m_folder, listed);
    QCOMPARE(listed, QByteArrayList{"staff.csv"});
    QVERIFY(::unlink((m_folder + "/staff.csv").constData()) == 0);
    QVERIFY(::symlink(outside.constData(), (m_folder + "/staff.csv").constData()) == 0);
    QVERIFY_THROWS_EXCEPTION(fs::FsError, fs::loadUnlessBeingWritten(m_folder + "/staff.csv"));
    m_module->ReadNextMessage();
    QCOMPARE(empCount(), 0);
    QCOMPARE(entries(m_folder), QByteArrayList{"staff.csv"});
    QVERIFY(QFileInfo(QString::fromLocal8Bit(m_folder + "/staff.csv")).isSymLink());
}

// Names in every letter case match, and a name is listed only once even
// when it could be read as matching both patterns.
void TestFaultsInput::bothPatternsInEveryCase() {
    for (const char* name : {"A.TXT", "b.Txt", "C.CSV", "d.cSv", "e.txt.csv", "f.csv.TXT"})
        writeFile(QFile::decodeName(m_folder + "/" + name), "");
    QByteArrayList listed;
    ListFileDir(m_folder, listed);
    std::sort(listed.begin(), listed.begin() + 3);
    std::sort(listed.begin() + 3, listed.end());
    QCOMPARE(listed,
             (QByteArrayList{"A.TXT", "b.Txt", "f.csv.TXT", "C.CSV", "d.cSv", "e.txt.csv"}));
}

// 100,000 waiting files: one tick lists them all and takes one file only.
void TestFaultsInput::hundredThousandWaitingFiles() {
    constexpr int kFiles = 100000;
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray path = m_folder + "/f" + QByteArray::number(i) + ".csv";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QByteArrayList listed;
    ListFileDir(m_folder, listed);
    QCOMPARE(listed.size(), kFiles);
    m_module->ReadNextMessage();
    ListFileDir(m_folder, listed);
    QCOMPARE(listed.size(), kFiles - 1);
    QVERIFY(QFile::exists(QString::fromLocal8Bit(m_folder + "/050624070809.old")));
}

#ifndef ROSTAVEL_SANITIZED_BUILD
// A file of 1,000,000 lines and a line of 100 MB: loading and cutting into
// lines (and, for the long line, the whole tick) stays within three times
// the file's size plus a few MB.
void TestFaultsInput::memoryOfHugeInput_data() {
    QTest::addColumn<bool>("manyLines");
    QTest::newRow("1,000,000 lines") << true;
    QTest::newRow("100 MB line") << false;
}

void TestFaultsInput::memoryOfHugeInput() {
    QFETCH(bool, manyLines);
    const QByteArray path = m_folder + "/big.csv";
    qint64 size = 0;
    {
        QByteArray content;
        if (manyLines) {
            content.reserve(80 * 1000000);
            for (int i = 0; i < 1000000; ++i)
                content += "E" + QByteArray::number(100000 + i) + ",B" + QByteArray::number(i) +
                           ",D" + QByteArray::number(i % 50) +
                           ",1234,Firstname,Lastname,Custom field one,Custom two,1\r\n";
        } else {
            content = "1,,,,,,,," + QByteArray(100 * 1024 * 1024, 'x');
        }
        writeFile(QFile::decodeName(path), content);
        size = content.size();
    } // the test's own copy is gone before measuring
    QVERIFY2(resetPeak(), "cannot reset the peak memory figure");
    const qint64 base = peakKib();
    QElapsedTimer clock;
    clock.start();
    qsizetype lines = 0;
    if (manyLines) {
        // The database work of a million lines is the benchmark's; the
        // memory is taken here, where the tick takes it.
        fs::LoadedFile loaded = std::get<fs::LoadedFile>(fs::loadUnlessBeingWritten(path));
        const QByteArrayList cut = fs::splitLines(loaded.bytes);
        loaded.bytes.clear();
        lines = cut.size();
    } else {
        m_module->ReadNextMessage();
        lines = empCount();
    }
    const qint64 growthKib = peakKib() - base;
    const qint64 limitKib = 3 * size / 1024 + 8 * 1024;
    qInfo("%s: %lld bytes, peak growth %lld KiB (limit %lld KiB), %lld ms", QTest::currentDataTag(),
          size, growthKib, limitKib, qint64(clock.elapsed()));
    QCOMPARE(lines, manyLines ? 1000000 : 1);
    QVERIFY2(growthKib < limitKib, "the import took more memory than its target");
}
#endif

// The folder turns read-only (immutable) while the service runs: the file
// cannot be renamed, so it is not imported and stays whole; the outage
// gives one error entry however many ticks it lasts. Once the folder is
// writable again, the next tick imports it and says so.
void TestFaultsInput::folderTurnsReadOnly() {
    writeFile(QFile::decodeName(m_folder + "/staff.csv"), "1,,,,,,,,1\n2,,,,,,,,1\n");
    {
        test::Immutable frozen(QString::fromLocal8Bit(m_folder));
        ROSTAVEL_REQUIRE(frozen);
        m_module->ReadNextMessage();
        m_module->ReadNextMessage();
        QCOMPARE(empCount(), 0);
        QCOMPARE(entries(m_folder), QByteArrayList{"staff.csv"});
        QCOMPARE(readFile(QFile::decodeName(m_folder + "/staff.csv"), kUnreadable),
                 QByteArray("1,,,,,,,,1\n2,,,,,,,,1\n"));
    }
    m_module->ReadNextMessage();
    QCOMPARE(empCount(), 2);
    QCOMPARE(entries(m_folder), QByteArrayList{"050624070809.old"});
    const QByteArray events = readFile(m_events->file(), kUnreadable);
    QCOMPARE(events.count("may not take files from the import folder"), 1);
    QCOMPARE(events.count("are taken from the import folder " + m_folder + " again"), 1);
}

// The service's user may list the folder but not read the files in it (as
// the unprivileged user it runs as; root reads everything): nothing is
// imported and nothing in the folder changes, with one error entry for the
// outage. Once the file may be read, it is imported.
void TestFaultsInput::filesTheServiceMayNotRead() {
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const QString events = m_events->file();
    writeFile(events, "");
    QCOMPARE(::chmod(QFile::encodeName(events).constData(), 0666), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(m_folder.constData(), 0777), 0);
    writeFile(QFile::decodeName(m_folder + "/staff.csv"), "1,,,,,,,,1\n");
    QCOMPARE(::chmod((m_folder + "/staff.csv").constData(), 0600), 0);
    {
        QVERIFY(::seteuid(nobody->pw_uid) == 0);
        const auto back = qScopeGuard([] { QVERIFY(::seteuid(0) == 0); });
        m_module->ReadNextMessage();
        m_module->ReadNextMessage();
    }
    QCOMPARE(empCount(), 0);
    QCOMPARE(entries(m_folder), QByteArrayList{"staff.csv"});
    QCOMPARE(readFile(events, kUnreadable).count("may not take files from the import folder"), 1);
    QCOMPARE(::chmod((m_folder + "/staff.csv").constData(), 0644), 0);
    m_module->ReadNextMessage();
    QCOMPARE(empCount(), 1);
    QCOMPARE(readFile(events, kUnreadable).count("are taken from the import folder"), 1);
}

// Between loading and renaming, a writer replaces the file by renaming a
// new one over it. The new file must not be renamed away unimported: it
// keeps its name, and the next tick imports it.
void TestFaultsInput::fileReplacedBetweenLoadingAndRenaming() {
    writeFile(QFile::decodeName(m_folder + "/staff.csv"), "1,,,,,,,,1\n");
    writeFile(QFile::decodeName(m_folder + "/.new"), "2,,,,,,,,1\n");
    m_atRename = [this] {
        QVERIFY(::rename((m_folder + "/.new").constData(), (m_folder + "/staff.csv").constData()) ==
                0);
    };
    m_module->ReadNextMessage();
    QCOMPARE(entries(m_folder), QByteArrayList{"staff.csv"});
    QCOMPARE(readFile(QFile::decodeName(m_folder + "/staff.csv"), kUnreadable),
             QByteArray("2,,,,,,,,1\n"));
    m_module->ReadNextMessage();
    QCOMPARE(entries(m_folder), QByteArrayList{"050624070809.old"});
    QSqlQuery q(QSqlDatabase::database(m_connection));
    QVERIFY(q.exec(QStringLiteral("select MyNo from Emp")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("2")); // the new file's employee
}

QTEST_GUILESS_MAIN(TestFaultsInput)
#include "tst_faults_input.moc"

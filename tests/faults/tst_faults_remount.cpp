// The import folder's file system comes back under another device number
// after the service died in the middle of a file (a power cut, then a boot
// that numbers the disks anew): the in-progress record still finds its file
// by inode, size and modification time, and the file is imported again,
// whole.
//
// A real ext4 image on a real loop device holds the import folder; the
// SQLite database lives outside it. A child process (this program, see
// main) runs the import cycle with "Disable Old Employees" on and is held
// at a row in the middle of the file (tests/support/RowHold.h), then
// killed with SIGKILL. The image is unmounted, detached, attached to
// another loop device and mounted again at the same place; a new child
// then runs the import cycle on it.
#include "tests/faults/ChildImporter.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/RowHold.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace rostavel;
using test::ChildImporter;
using test::Engine;
using test::EventEntry;
using test::inProgressRecords;
using test::readEventLog;
using test::runProgram;
using test::waitingFiles;
using test::writeWhole;

namespace {

// The file lists E0..E2999; the even ones are in Emp before it comes, all
// active, so the deactivate-all statement has rows to take back and the odd
// ones are inserted by the file.
constexpr int kEmployees = 3000;
constexpr int kHeldAt = kEmployees / 2; // lines before it are in when the child is held

const QString kReader = QStringLiteral("remount-reader");

int scalar(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(kReader));
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

// The device number of a path, -1 when it cannot be read.
qint64 deviceOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_dev) : -1;
}

QString shownDevice(qint64 device) {
    return device < 0 ? QStringLiteral("none")
                      : QStringLiteral("%1:%2").arg(major(dev_t(device))).arg(minor(dev_t(device)));
}

// A program of the system, also where root's PATH has it but the test's
// PATH may not.
QString systemProgram(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    return !found.isEmpty() ? found
                            : QStandardPaths::findExecutable(
                                  name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

// The loop devices and the mount the test made: whatever happens to the
// test, the mount goes and every device it attached is detached again.
class LoopDisks {
public:
    LoopDisks()
        : m_losetup(systemProgram(QStringLiteral("losetup"))),
          m_mkfs(systemProgram(QStringLiteral("mkfs.ext4"))),
          m_mount(systemProgram(QStringLiteral("mount"))),
          m_umount(systemProgram(QStringLiteral("umount"))) {}
    ~LoopDisks() {
        unmount();
        while (!m_attached.isEmpty())
            detach(m_attached.constLast()); // a copy: detach() takes it out of the list
    }
    LoopDisks(const LoopDisks&) = delete;
    LoopDisks& operator=(const LoopDisks&) = delete;

    // Why loop devices cannot be used here; empty when they can.
    QString missing() const {
        if (::geteuid() != 0)
            return QStringLiteral("not root");
        if (!QFile::exists(QStringLiteral("/dev/loop-control")))
            return QStringLiteral("no /dev/loop-control");
        for (const QString& p : {m_losetup, m_mkfs, m_mount, m_umount})
            if (p.isEmpty())
                return QStringLiteral("losetup, mkfs.ext4, mount or umount not found");
        return {};
    }

    // Attaches the image to `device`, or to the first free device when none
    // is named; the device, or empty with error() saying why.
    QString attach(const QString& image, const QString& device = {}) {
        const test::ProgramRun run =
            runProgram(m_losetup, device.isEmpty() ? QStringList{QStringLiteral("--find"),
                                                                 QStringLiteral("--show"), image}
                                                   : QStringList{device, image});
        if (run.status != 0) {
            fail(QStringLiteral("losetup"), run);
            return {};
        }
        const QString attached =
            device.isEmpty() ? QString::fromLocal8Bit(run.out).trimmed() : device;
        m_attached << attached;
        return attached;
    }

    bool detach(QString device) {
        m_attached.removeAll(device);
        return succeeds(QStringLiteral("losetup -d"),
                        runProgram(m_losetup, {QStringLiteral("-d"), device}));
    }

    bool makeFileSystem(const QString& device) {
        return succeeds(QStringLiteral("mkfs.ext4"),
                        runProgram(m_mkfs, {QStringLiteral("-q"), QStringLiteral("-F"), device}));
    }

    bool mount(const QString& device, const QString& at) {
        if (!succeeds(
                QStringLiteral("mount"),
                runProgram(m_mount, {QStringLiteral("-t"), QStringLiteral("ext4"), device, at})))
            return false;
        m_mountedAt = at;
        return true;
    }

    // Unmounts what mount() mounted (lazily when something still holds it,
    // so that its device can go).
    bool unmount() {
        if (m_mountedAt.isEmpty())
            return true;
        const bool unmounted =
            succeeds(QStringLiteral("umount"), runProgram(m_umount, {m_mountedAt}));
        if (!unmounted)
            runProgram(m_umount, {QStringLiteral("-l"), m_mountedAt});
        m_mountedAt.clear();
        return unmounted;
    }

    const QString& error() const { return m_error; }

private:
    void fail(const QString& what, const test::ProgramRun& run) {
        m_error = QStringLiteral("%1 failed (%2): %3")
                      .arg(what)
                      .arg(run.status)
                      .arg(QString::fromLocal8Bit(run.err).trimmed());
    }
    // True when the run succeeded; else error() says why.
    bool succeeds(const QString& what, const test::ProgramRun& run) {
        if (run.status != 0)
            fail(what, run);
        return run.status == 0;
    }

    QString m_losetup, m_mkfs, m_mount, m_umount;
    QStringList m_attached;
    QString m_mountedAt;
    QString m_error;
};

} // namespace

// Skips (locally) or fails (in CI) when the loop devices cannot be used.
#define REQUIRE_LOOP_DISKS(why)                                                                    \
    do {                                                                                           \
        const QString reason = (why);                                                              \
        if (!reason.isEmpty()) {                                                                   \
            if (test::inCi())                                                                      \
                QFAIL(qPrintable(QStringLiteral("loop devices needed: ") + reason));               \
            QSKIP(qPrintable(QStringLiteral("loop devices needed: ") + reason));                   \
        }                                                                                          \
    } while (0)

class TestFaultsRemount : public QObject {
    Q_OBJECT
private slots:
    void interruptedFileFoundUnderAnotherDevice();
};

void TestFaultsRemount::interruptedFileFoundUnderAnotherDevice() {
    test::TempDir dir;
    LoopDisks disks;
    REQUIRE_LOOP_DISKS(disks.missing());

    ROSTAVEL_OPEN_IMPORT_DB(db, Engine::SQLite, dir.path());
    QVERIFY(db.exec(QStringLiteral("pragma journal_mode=wal")));
    QVERIFY(db.exec(QStringLiteral("begin")));
    for (int i = 0; i < kEmployees; i += 2)
        QVERIFY(db.exec(
            QStringLiteral("insert into Emp (MyNo, FirstName, Active) values ('E%1', 'OLD', 1)")
                .arg(i)));
    QVERIFY(db.exec(QStringLiteral("commit")));
    {
        QSqlDatabase r = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kReader);
        r.setDatabaseName(dir.file(QStringLiteral("import.db")));
        QVERIFY(r.open());
    }
    const auto closeReader = qScopeGuard([] {
        QSqlDatabase::database(kReader, false).close();
        QSqlDatabase::removeDatabase(kReader);
    });
    const QString events = dir.file(QStringLiteral("events.log"));

    // The disk: an ext4 image on a loop device, the import folder on it.
    const QString image = dir.file(QStringLiteral("disk.img"));
    const QString spare = dir.file(QStringLiteral("spare.img"));
    for (const auto& [path, size] : {std::pair{image, 64 << 20}, std::pair{spare, 1 << 20}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(size));
    }
    const QString mountPoint = dir.file(QStringLiteral("mnt"));
    QVERIFY(QDir().mkpath(mountPoint));
    const QString first = disks.attach(image);
    REQUIRE_LOOP_DISKS(first.isEmpty() ? disks.error() : QString());
    QVERIFY2(disks.makeFileSystem(first), qPrintable(disks.error()));
    QVERIFY2(disks.mount(first, mountPoint), qPrintable(disks.error()));
    const QString folder = mountPoint + QStringLiteral("/in");
    QVERIFY(QDir().mkpath(folder));

    QByteArray text;
    for (int i = 0; i < kEmployees; ++i)
        text += "E" + QByteArray::number(i) + ",B,D" + QByteArray::number(i % 7) + ",,R1,L,,,1\r\n";
    writeWhole(folder + QStringLiteral("/staff.csv"), text);

    // Killed in the middle of the file, after the deactivate-all statement.
    {
        ChildImporter importer(folder, db.connectionString(), events, 0,
                               QStringLiteral("E%1|R1").arg(kHeldAt));
        QVERIFY2(importer.waitStopped(), importer.process().readAllStandardError().constData());
        importer.kill();
    }
    // Line by line, the rows before the held one are in and the even
    // employees after it were taken back by the deactivate-all; whole, the
    // file's one transaction left nothing.
    const bool whole = test::wholeFileImport();
    QCOMPARE(scalar(QStringLiteral("select count(*) from Emp where FirstName = 'R1'")),
             whole ? 0 : kHeldAt);
    QCOMPARE(scalar(QStringLiteral("select count(*) from Emp where Active = 0")),
             whole ? 0 : kHeldAt / 2);
    QCOMPARE(waitingFiles(folder), QStringList());
    const QStringList recordsLeft = inProgressRecords(folder);
    QCOMPARE(recordsLeft.size(), 1);
    const QStringList doneBefore = QDir(folder).entryList(QDir::Files);
    QCOMPARE(doneBefore.size(), 1);
    const qint64 deviceBefore = deviceOf(folder);

    // The same disk under another device: the first one stays taken by a
    // spare image while the disk is attached again.
    QVERIFY2(disks.unmount(), qPrintable(disks.error()));
    QVERIFY2(disks.detach(first), qPrintable(disks.error()));
    if (disks.attach(spare, first).isEmpty())
        qInfo("%s was taken by another process meanwhile: %s", qPrintable(first),
              qPrintable(disks.error()));
    const QString second = disks.attach(image);
    QVERIFY2(!second.isEmpty(), qPrintable(disks.error()));
    QVERIFY2(disks.mount(second, mountPoint), qPrintable(disks.error()));
    const qint64 deviceAfter = deviceOf(folder);
    QVERIFY2(deviceAfter >= 0 && deviceAfter != deviceBefore,
             qPrintable(QStringLiteral("the import folder's device did not change: %1 then %2")
                            .arg(shownDevice(deviceBefore), shownDevice(deviceAfter))));
    // The record still names the device the file was taken on.
    const QByteArray record = test::readFile(folder + QLatin1Char('/') + recordsLeft.first());
    QVERIFY2(record.contains("\nfile=" + QByteArray::number(deviceBefore) + ':'),
             record.constData());
    qInfo("import folder on %s (%s), then on %s (%s)", qPrintable(first),
          qPrintable(shownDevice(deviceBefore)), qPrintable(second),
          qPrintable(shownDevice(deviceAfter)));

    // The service again, on the disk as it came back.
    {
        ChildImporter again(folder, db.connectionString(), events, 0);
        QVERIFY2(again.finished(), again.process().readAllStandardError().constData());
    }
    const QString log = test::eventLogText(events);
    QVERIFY2(inProgressRecords(folder).isEmpty(), qPrintable(log));
    QCOMPARE(QDir(folder).entryList(QDir::Files), doneBefore);
    QCOMPARE(scalar(QStringLiteral("select count(*) from Emp")), kEmployees);
    QCOMPARE(scalar(QStringLiteral("select count(distinct MyNo) from Emp")), kEmployees);
    QCOMPARE(scalar(QStringLiteral("select count(*) from Emp where FirstName = 'R1'")), kEmployees);
    QCOMPARE(scalar(QStringLiteral("select count(*) from Emp where Active = 1")), kEmployees);
    QCOMPARE(scalar(QStringLiteral("select count(*) from Dept")), 7);
    int warnings = 0;
    for (const EventEntry& e : readEventLog(events)) {
        QVERIFY2(e.type.compare(QLatin1String("error"), Qt::CaseInsensitive) != 0, qPrintable(log));
        warnings += e.text.contains(QLatin1String("staff.csv")) &&
                    e.text.contains(QLatin1String("was interrupted before its last line")) &&
                    e.text.contains(QLatin1String("imported again"));
    }
    QVERIFY2(warnings == 1, qPrintable(log));
}

int main(int argc, char** argv) {
    if (test::isChildImporter())
        return test::runChildImporter(argc, argv);
    QCoreApplication app(argc, argv);
    TestFaultsRemount tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_faults_remount.moc"

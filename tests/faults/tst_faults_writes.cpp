// Every write path under a real failure: the WinAuth write-back to paths.ini
// and to the key file (a full disk in a tiny tmpfs, I/O errors and a full
// disk injected by strace into the real service program), ExcMagic.Log on a
// full disk, the rename of an import file failing (strace on a child run of
// the import cycle), rostavel-provision-key's writes failing or writing
// nothing, and the event log's file refusing its appends. Each case asserts
// the error text, that the file written is byte for byte what it was, and
// that no temporary file is left behind.
#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/AtomicWrite.h"
#include "service/TRostavel.h"
#include "tests/import/ImportFixture.h"
#include "tests/service/EventLogFile.h"
#include "tests/settings/Refusal.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <cerrno>
#include <csignal>

using namespace rostavel;

namespace {

QByteArray readAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

bool haveStrace() {
    QProcess p;
    p.start(QStringLiteral("strace"), {QStringLiteral("-V")});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

#define REQUIRE_STRACE()                                                                           \
    do {                                                                                           \
        if (!haveStrace()) {                                                                       \
            if (rostavel::test::inCi())                                                            \
                QFAIL("strace is missing");                                                        \
            QSKIP("strace is missing");                                                            \
        }                                                                                          \
    } while (0)

// The environment of a child run, traced or not. LeakSanitizer cannot work
// under a tracer (it stops the world with ptrace itself), so a sanitized
// build's children check no leaks here; the module suites check them.
QProcessEnvironment childEnvironment(QProcessEnvironment env) {
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    return env;
}

// Runs `program args` (under strace with `inject` when given) until the
// event log holds an entry with `expected` or 20 s pass; then stops it.
QString runUntilEntry(const QStringList& inject, const QString& program, const QStringList& args,
                      const QProcessEnvironment& env, const QString& events,
                      const QString& expected) {
    QProcess p;
    p.setProcessEnvironment(childEnvironment(env));
    QStringList command;
    if (!inject.isEmpty())
        command << QStringLiteral("-f") << QStringLiteral("-qq") << QStringLiteral("-o")
                << QStringLiteral("/dev/null") << inject << QStringLiteral("--");
    command << program << args;
    if (inject.isEmpty())
        p.start(program, args);
    else
        p.start(QStringLiteral("strace"), command);
    p.waitForStarted(10000);
    QElapsedTimer clock;
    clock.start();
    auto found = [&] {
        for (const EventEntry& e : readEventLog(events))
            if (e.text.contains(expected))
                return true;
        return false;
    };
    while (p.state() == QProcess::Running && !found() && clock.elapsed() < 20000)
        p.waitForFinished(50);
    if (p.state() == QProcess::Running) {
        // strace stays while its tracee runs: stop the service itself.
        const QString pid = QString::number(p.processId());
        for (const QByteArray& child :
             readAll(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).split(' '))
            if (child.toInt() > 0)
                ::kill(pid_t(child.toInt()), SIGTERM);
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    QStringList texts;
    for (const EventEntry& e : readEventLog(events))
        texts << e.text;
    return texts.join(QLatin1Char('\n'));
}

// One installation of the real service program, with a working SQLite
// database, so that the start-up tick reaches the WinAuth write-back.
struct Installation {
    test::TempDir dir;
    QString exe = dir.file(QStringLiteral("RostavelService"));
    QString events = dir.file(QStringLiteral("events.log"));
    QString ini = dir.file(QStringLiteral("paths.ini"));
    QString dbFile = dir.file(QStringLiteral("staff.db"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Installation() {
        QFile::copy(QStringLiteral(ROSTAVEL_SERVICE_EXE), exe);
        writeFile(dbFile, QByteArray());
        env.insert(QStringLiteral("ROSTAVEL_EVENTLOG_FILE"), events);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
    }
    // The settings come from paths.ini: the key store's root lies below a
    // regular file, so the key can be neither opened nor made.
    void settingsFromFile() {
        writeFile(dir.file(QStringLiteral("blocker")), "x");
        env.insert(QStringLiteral("ROSTAVEL_REGISTRY_ROOT"),
                   dir.file(QStringLiteral("blocker/registry")));
    }
    QByteArray iniText() const {
        return "; kept as it is\r\n[Paths]\r\nSERVER=" + QFile::encodeName(dbFile) +
               "\r\nLOGIN=sa\r\n[Tavrella]\r\nDisableEmp=0\r\n";
    }
    QString keyFileIn(const QString& root) const {
        return root + QStringLiteral("/HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg");
    }
    QByteArray keyText() const {
        return "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Brennark\\Paths]\r\n\"SERVER\"=\"" +
               QFile::encodeName(dbFile) + "\"\r\n\"LOGIN\"=\"sa\"\r\n";
    }
    void writeKey(const QString& root) {
        QDir().mkpath(QFileInfo(keyFileIn(root)).absolutePath());
        writeFile(keyFileIn(root), keyText());
        env.insert(QStringLiteral("ROSTAVEL_REGISTRY_ROOT"), root);
    }
    QString run(const QStringList& inject, const QString& expected) {
        return runUntilEntry(inject, exe, {QStringLiteral("CONSOLE")}, env, events, expected);
    }
};

} // namespace

class TestFaultsWrites : public QObject {
    Q_OBJECT
private slots:
    void pathsIniWriteBackFails_data();
    void pathsIniWriteBackFails();
    void keyFileWriteBackFails_data();
    void keyFileWriteBackFails();
    void excMagicLogOnFullDisk();
    void importRenameFails_data();
    void importRenameFails();
    void importFolderFaults_data();
    void importFolderFaults();
    void provisionKeyWriteFails_data();
    void provisionKeyWriteFails();
    void eventLogAppendFails_data();
    void eventLogAppendFails();
    void settingsWriterGivesUpOnWritesThatWriteNothing();
};

void TestFaultsWrites::pathsIniWriteBackFails_data() {
    QTest::addColumn<QStringList>("inject"); // empty: the full tmpfs
    QTest::newRow("full disk") << QStringList();
    QTest::newRow("I/O error on flush")
        << QStringList{QStringLiteral("-e"), QStringLiteral("inject=fsync:error=EIO")};
    QTest::newRow("no space on flush")
        << QStringList{QStringLiteral("-e"), QStringLiteral("inject=fsync:error=ENOSPC")};
    QTest::newRow("I/O error on the rename")
        << QStringList{QStringLiteral("-e"), QStringLiteral("inject=rename:error=EIO")};
}

// The start-up tick writes WinAuth "0" back to paths.ini; the write fails:
// the event log says "Unable to write to <full name>", paths.ini is as it
// was, and no temporary file is left beside it.
void TestFaultsWrites::pathsIniWriteBackFails() {
    QFETCH(QStringList, inject);
    Installation inst;
    inst.settingsFromFile();
    QString target = inst.ini;
    std::unique_ptr<test::TinyDisk> disk;
    if (inject.isEmpty()) {
        // paths.ini is a link into a full disk: the file it leads to is
        // the one replaced, so the temporary file is made there.
        disk = std::make_unique<test::TinyDisk>(inst.dir.file(QStringLiteral("disk")), 64);
        ROSTAVEL_REQUIRE(*disk);
        target = inst.dir.file(QStringLiteral("disk/paths.ini"));
        writeFile(target, inst.iniText());
        QVERIFY(QFile::link(target, inst.ini));
        disk->fill();
    } else {
        REQUIRE_STRACE();
        writeFile(target, inst.iniText());
    }
    const QString expected = QStringLiteral("Unable to write to %1").arg(inst.ini);
    const QString text = inst.run(inject, expected);
    QVERIFY2(text.contains(expected), qPrintable(text));
    QCOMPARE(readAll(target), inst.iniText());
    const QString folder = QFileInfo(target).absolutePath();
    for (const QString& name : entriesOf(folder))
        QVERIFY2(!name.startsWith(QLatin1String(".paths.ini")), qPrintable(name));
}

void TestFaultsWrites::keyFileWriteBackFails_data() {
    QTest::addColumn<QStringList>("inject");
    QTest::newRow("full disk") << QStringList();
    QTest::newRow("I/O error on flush")
        << QStringList{QStringLiteral("-e"), QStringLiteral("inject=fsync:error=EIO")};
    QTest::newRow("I/O error on the rename")
        << QStringList{QStringLiteral("-e"), QStringLiteral("inject=rename:error=EIO")};
}

// The same write-back to the key file: "Failed to set data for 'WinAuth'",
// the key file unchanged, no temporary file.
void TestFaultsWrites::keyFileWriteBackFails() {
    QFETCH(QStringList, inject);
    Installation inst;
    QString root = inst.dir.file(QStringLiteral("registry"));
    std::unique_ptr<test::TinyDisk> disk;
    if (inject.isEmpty()) {
        disk = std::make_unique<test::TinyDisk>(root, 64);
        ROSTAVEL_REQUIRE(*disk);
        inst.writeKey(root);
        disk->fill();
    } else {
        REQUIRE_STRACE();
        inst.writeKey(root);
    }
    const QString keyFile = inst.keyFileIn(root);
    const QString expected = QStringLiteral("Failed to set data for 'WinAuth'");
    const QString text = inst.run(inject, expected);
    QVERIFY2(text.contains(expected), qPrintable(text));
    QCOMPARE(readAll(keyFile), inst.keyText());
    QCOMPARE(entriesOf(QFileInfo(keyFile).absolutePath()),
             QStringList{QStringLiteral("Paths.reg")});
}

// ExcMagic.Log on a full disk: a report that does not fit is lost, nothing
// else is (the log keeps what it held, the program goes on); once there is
// space again, the next report is written.
void TestFaultsWrites::excMagicLogOnFullDisk() {
    test::TempDir dir;
    const QString mount = dir.file(QStringLiteral("disk"));
    const QString log = mount + QStringLiteral("/ExcMagic.Log");
    excmagic::TExcMagic* reporter = excmagic::ExcMagic();
    QVERIFY(reporter);
    const QString oldLog = reporter->LogFile;
    const bool oldHandled = reporter->LogHandled;
    const auto restore = qScopeGuard([&] {
        reporter->LogFile = oldLog;
        reporter->LogHandled = oldHandled;
    });
    test::TinyDisk disk(mount, 64);
    ROSTAVEL_REQUIRE(disk);
    reporter->LogFile = log;
    reporter->LogHandled = true;
    excmagic::reportHandled(std::runtime_error("first report"));
    const QByteArray before = readAll(log);
    QVERIFY2(before.contains("first report"), before.constData());
    disk.fill();
    for (int i = 0; i < 50; ++i) // far more than the space left can take
        excmagic::reportHandled(std::runtime_error("while the disk is full"));
    QVERIFY(readAll(log).startsWith(before));
    QVERIFY(QFile::remove(mount + QStringLiteral("/filler")));
    excmagic::reportHandled(std::runtime_error("space is back"));
    const QByteArray after = readAll(log);
    QVERIFY(after.startsWith(before));
    QVERIFY2(after.contains("space is back"), after.right(400).constData());
}

void TestFaultsWrites::importRenameFails_data() {
    QTest::addColumn<QStringList>("inject");
    QTest::newRow("I/O error on the rename")
        << QStringList{QStringLiteral("-e"), QStringLiteral("inject=renameat2:error=EIO")};
    QTest::newRow("no space on the rename")
        << QStringList{QStringLiteral("-e"), QStringLiteral("inject=renameat2:error=ENOSPC")};
    // A file system without RENAME_NOREPLACE: the link and unlink way, whose
    // link fails, then whose unlink fails (the link must be undone).
    QTest::newRow("link fails") << QStringList{
        QStringLiteral("-e"), QStringLiteral("inject=renameat2:error=EINVAL"), QStringLiteral("-e"),
        QStringLiteral("inject=link:error=EIO")};
    QTest::newRow("unlink fails") << QStringList{
        QStringLiteral("-e"), QStringLiteral("inject=renameat2:error=EINVAL"), QStringLiteral("-e"),
        QStringLiteral("inject=unlink:error=EIO:when=1")};
}

// A folder holding one two-line file, and the environment of a child that
// runs one import tick over it (see main) into db, with its own event log
// and crash log in dir.
static void prepareTick(const test::TempDir& dir, const test::ImportDb& db, const QString& folder,
                 QProcessEnvironment& env) {
    QVERIFY(QDir().mkpath(folder));
    writeFile(folder + QStringLiteral("/staff.csv"), "1,,,,,,,,1\n2,,,,,,,,1\n");
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROSTAVEL_EVENTLOG_FILE"), dir.file(QStringLiteral("events.log")));
    env.insert(QStringLiteral("ROSTAVEL_FAULTS_CYCLE"), folder);
    env.insert(QStringLiteral("ROSTAVEL_FAULTS_DB"), db.connectionString());
    env.insert(QStringLiteral("ROSTAVEL_FAULTS_REPORTS"), dir.file(QStringLiteral("ExcMagic.Log")));
}

// One import tick in a child process (this program, see main) under strace:
// the rename fails, so the file keeps its own name, nothing is imported and
// the failure is reported; a second tick without the fault imports it.
void TestFaultsWrites::importRenameFails() {
    QFETCH(QStringList, inject);
    REQUIRE_STRACE();
    test::TempDir dir;
    test::ImportDb db(test::Engine::SQLite, dir.path());
    QVERIFY2(db.ok(), qPrintable(db.error()));
    const QString folder = dir.file(QStringLiteral("in"));
    QProcessEnvironment env;
    prepareTick(dir, db, folder, env);
    if (QTest::currentTestFailed())
        return;
    const QString self = QCoreApplication::applicationFilePath();

    auto tick = [&](const QStringList& faults) {
        QProcess p;
        p.setProcessEnvironment(childEnvironment(env));
        if (faults.isEmpty())
            p.start(self, {});
        else
            p.start(QStringLiteral("strace"),
                    QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                                QStringLiteral("/dev/null")} +
                        faults + QStringList{self});
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                 p.readAllStandardError().constData());
    };
    tick(inject);
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("staff.csv")});
    QCOMPARE(readAll(folder + QStringLiteral("/staff.csv")),
             QByteArray("1,,,,,,,,1\n2,,,,,,,,1\n"));
    QCOMPARE(db.empCount(), 0);
    const QByteArray reports = readAll(dir.file(QStringLiteral("ExcMagic.Log")));
    QVERIFY2(reports.contains("Cannot rename"), reports.constData());

    tick({});
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("050624070809.old")});
    QCOMPARE(db.empCount(), 2);
}

// A traced path that is the import file's bare name, as the load gives it
// to openat below the folder's descriptor (strace matches it as given).
constexpr char kBareFileName[] = "staff.csv";

void TestFaultsWrites::importFolderFaults_data() {
    QTest::addColumn<QString>("traced"); // the path the fault is limited to
    QTest::addColumn<QString>("inject");
    // The file is gone by the time it is opened (removed after the listing).
    // It is opened by its bare name below the folder's descriptor, and
    // strace matches a bare name as the call gives it.
    QTest::newRow("file removed between listing and loading")
        << QStringLiteral("staff.csv") << QStringLiteral("inject=openat:error=ENOENT");
    QTest::newRow("file unreadable")
        << QStringLiteral("staff.csv") << QStringLiteral("inject=openat:error=EACCES");
    QTest::newRow("I/O error reading the file")
        << QStringLiteral("in/staff.csv") << QStringLiteral("inject=read:error=EIO");
    // The folder itself can no longer be read.
    QTest::newRow("folder unreadable")
        << QStringLiteral("in") << QStringLiteral("inject=openat:error=EACCES");
}

// A tick whose file or folder fails under it (strace limits the fault to
// that one path): nothing is imported, renamed or lost, the child ends
// normally, and the next tick imports the file.
void TestFaultsWrites::importFolderFaults() {
    QFETCH(QString, traced);
    QFETCH(QString, inject);
    REQUIRE_STRACE();
    test::TempDir dir;
    test::ImportDb db(test::Engine::SQLite, dir.path());
    QVERIFY2(db.ok(), qPrintable(db.error()));
    const QString folder = dir.file(QStringLiteral("in"));
    QProcessEnvironment env;
    prepareTick(dir, db, folder, env);
    if (QTest::currentTestFailed())
        return;
    const QString self = QCoreApplication::applicationFilePath();
    for (const bool faulty : {true, false}) {
        QProcess p;
        p.setProcessEnvironment(childEnvironment(env));
        if (faulty)
            p.start(QStringLiteral("strace"),
                    {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                     QStringLiteral("/dev/null"), QStringLiteral("-P"),
                     traced == QLatin1String(kBareFileName) ? traced : dir.file(traced),
                     QStringLiteral("-e"), inject, self});
        else
            p.start(self, {});
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                 p.readAllStandardError().constData());
        if (faulty) {
            QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("staff.csv")});
            QCOMPARE(db.empCount(), 0);
        }
    }
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("050624070809.old")});
    QCOMPARE(readAll(folder + QStringLiteral("/050624070809.old")),
             QByteArray("1,,,,,,,,1\n2,,,,,,,,1\n"));
    QCOMPARE(db.empCount(), 2);
}

void TestFaultsWrites::provisionKeyWriteFails_data() {
    QTest::addColumn<QString>("inject");
    QTest::addColumn<QString>("expected"); // on standard error
    // The first write is the key's new content; the message after it must
    // still be written.
    QTest::newRow("no space on a write")
        << QStringLiteral("inject=write:error=ENOSPC:when=1") << QStringLiteral("Failed to set data");
    QTest::newRow("I/O error on flush")
        << QStringLiteral("inject=fsync:error=EIO") << QStringLiteral("Failed to set data");
    QTest::newRow("I/O error on the rename")
        << QStringLiteral("inject=rename:error=EIO") << QStringLiteral("Failed to set data");
    // Writes that write nothing are the child run's (settingsWriterGivesUp):
    // the C library's own stream would loop on them writing the message.
}

// rostavel-provision-key over a key provisioned before, with its writes
// failing: it fails (status 1) in good time, says so, leaves the key file
// byte for byte as it was and no temporary file beside it.
void TestFaultsWrites::provisionKeyWriteFails() {
    QFETCH(QString, inject);
    QFETCH(QString, expected);
    REQUIRE_STRACE();
    test::TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROSTAVEL_REGISTRY_ROOT"), dir.file(QStringLiteral("registry")));
    const QString keyFile =
        dir.file(QStringLiteral("registry/HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg"));
    const QStringList args{QStringLiteral("--server"), QStringLiteral("db1"),
                           QStringLiteral("--login"), QStringLiteral("sa"),
                           QStringLiteral("--database"), QStringLiteral("Staff")};
    const test::ProgramRun first =
        test::runProgram(QStringLiteral(ROSTAVEL_PROVISION_EXE), args, env, "old-pw\n", 20000);
    QCOMPARE(first.status, 0);
    const QByteArray before = readAll(keyFile);
    QVERIFY(before.contains("\"SERVER\"=\"db1\""));

    const test::ProgramRun failed = test::runProgram(
        QStringLiteral("strace"),
        QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                    QStringLiteral("/dev/null"), QStringLiteral("-e"), inject,
                    QStringLiteral(ROSTAVEL_PROVISION_EXE)} +
            QStringList{QStringLiteral("--server"), QStringLiteral("db2"),
                        QStringLiteral("--login"), QStringLiteral("op"),
                        QStringLiteral("--database"), QStringLiteral("Other")},
        childEnvironment(env), "new-pw\n", 30000);
    QVERIFY2(failed.status != -1, "the tool did not end within 30 s");
    QCOMPARE(failed.status, 1);
    QVERIFY2(failed.err.contains(expected.toUtf8()), failed.err.constData());
    QCOMPARE(readAll(keyFile), before);
    QCOMPARE(entriesOf(QFileInfo(keyFile).absolutePath()),
             QStringList{QStringLiteral("Paths.reg")});
}

void TestFaultsWrites::eventLogAppendFails_data() {
    QTest::addColumn<QString>("inject");
    QTest::newRow("no space") << QStringLiteral("inject=write:error=ENOSPC");
    QTest::newRow("I/O error") << QStringLiteral("inject=write:error=EIO");
    QTest::newRow("a write that writes nothing") << QStringLiteral("inject=write:retval=0");
}

// An import tick in a child whose event-log file cannot be written (strace
// limits the fault to that file): the import is not held up by its log -
// the child ends normally in good time, the file is imported and renamed -
// and the log file holds no part of an entry.
void TestFaultsWrites::eventLogAppendFails() {
    QFETCH(QString, inject);
    REQUIRE_STRACE();
    test::TempDir dir;
    test::ImportDb db(test::Engine::SQLite, dir.path());
    QVERIFY2(db.ok(), qPrintable(db.error()));
    const QString folder = dir.file(QStringLiteral("in"));
    QProcessEnvironment env;
    prepareTick(dir, db, folder, env);
    if (QTest::currentTestFailed())
        return;
    const QString events = dir.file(QStringLiteral("events.log"));
    writeFile(events, QByteArray());
    const test::ProgramRun run = test::runProgram(
        QStringLiteral("strace"),
        {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
         QStringLiteral("/dev/null"), QStringLiteral("-P"), events, QStringLiteral("-e"), inject,
         QCoreApplication::applicationFilePath()},
        childEnvironment(env), {}, 30000);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("050624070809.old")});
    QCOMPARE(db.empCount(), 2);
    QCOMPARE(readAll(events), QByteArray());
}

// Every write of the settings writer (the replacement of paths.ini and of
// the key file) writes nothing, in a child run (see main): it gives up with
// an I/O error in good time instead of trying again for ever, and the file
// is as it was, with no temporary file beside it.
void TestFaultsWrites::settingsWriterGivesUpOnWritesThatWriteNothing() {
    REQUIRE_STRACE();
    test::TempDir dir;
    const QString file = dir.file(QStringLiteral("paths.ini"));
    writeFile(file, "[Tavrella]\r\nPath=/srv/in\r\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROSTAVEL_FAULTS_REPLACE"), file);
    const test::ProgramRun run = test::runProgram(
        QStringLiteral("strace"),
        {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
         QStringLiteral("/dev/null"), QStringLiteral("-e"), QStringLiteral("inject=write:retval=0"),
         QCoreApplication::applicationFilePath()},
        childEnvironment(env), {}, 30000);
    QVERIFY2(run.status != -1, "the writer did not give up within 30 s");
    QCOMPARE(run.status, EIO);
    QCOMPARE(readAll(file), QByteArray("[Tavrella]\r\nPath=/srv/in\r\n"));
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("paths.ini")});
}

// The child run of importRenameFails: one tick of the import cycle on the
// folder and database the environment names.
static int runOneCycle(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    excmagic::ExcMagic()->LogFile = qEnvironmentVariable("ROSTAVEL_FAULTS_REPORTS");
    TRostavelHost host;
    host.now = [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); };
    host.eventSource = QStringLiteral("RostavelService");
    TRostavel module(host);
    module.SetupExcMagic();
    module.dbData.setConnectionString(qEnvironmentVariable("ROSTAVEL_FAULTS_DB"));
    module.dbData.open();
    module.Tavrellaath = qgetenv("ROSTAVEL_FAULTS_CYCLE");
    module.ReadNextMessage();
    return 0;
}

int main(int argc, char** argv) {
    // The child run of settingsWriterGivesUpOnWritesThatWriteNothing: one
    // replacement, its errno as the exit status, nothing else written.
    if (!qEnvironmentVariableIsEmpty("ROSTAVEL_FAULTS_REPLACE"))
        return fs::atomicReplace(qgetenv("ROSTAVEL_FAULTS_REPLACE"), "[Tavrella]\r\nPath=/x\r\n");
    if (!qEnvironmentVariableIsEmpty("ROSTAVEL_FAULTS_CYCLE"))
        return runOneCycle(argc, argv);
    QCoreApplication app(argc, argv);
    TestFaultsWrites tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_faults_writes.moc"

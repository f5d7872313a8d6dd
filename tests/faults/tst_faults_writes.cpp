// Every write path under a real failure: the WinAuth write-back to paths.ini
// and to the key file (a full disk in a tiny tmpfs, I/O errors and a full
// disk injected by strace into the real service program), ExcMagic.Log on a
// full disk, the rename or the reading of an import file or its folder
// failing (strace on a child run of the import cycle), the provisioning
// tool's writes failing or writing nothing, and the event log's file
// refusing its appends. Each case asserts the error text, that the file
// written is byte for byte what it was, and that no temporary file is left
// behind.
#include "platform/excmagic/ExcMagic.h"
#include "platform/fs/AtomicWrite.h"
#include "service/TRostavel.h"
#include "tests/import/ImportFixture.h"
#include "tests/import/ModuleLogs.h"
#include "tests/settings/Refusal.h"
#include "tests/support/KeyFile.h"
#include "tests/support/ServiceCopy.h"
#include "tests/support/Strace.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <cerrno>
#include <memory>

using namespace rostavel;
using test::kUnreadable;
using test::readFile;
using test::writeFile;

namespace {

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Runs `program args` to its end: under strace with `faults`, or as it is
// when there are none. A program that would try again for ever runs into
// ctest's limit of the suite.
test::ProgramRun runWithFaults(const QStringList& faults, const QString& program,
                               const QStringList& args, const QProcessEnvironment& env,
                               const QByteArray& input = {}) {
    if (faults.isEmpty())
        return test::runProgram(program, args, env, input);
    return test::runUnderStrace(faults, program, args, env, input);
}

// One installation of the real service program, with a working SQLite
// database, so that the start-up tick reaches the WinAuth write-back.
struct Installation : test::ServiceCopy {
    QString dbFile = dir.file(QStringLiteral("staff.db"));

    Installation() : ServiceCopy(QStringLiteral(ROSTAVEL_SERVICE_EXE)) { writeFile(dbFile, {}); }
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
    QByteArray keyValues() const {
        return "\"SERVER\"=" + test::regString(QFile::encodeName(dbFile)) +
               "\r\n\"LOGIN\"=\"sa\"\r\n";
    }
    // Runs the copy in the foreground (under strace with `inject`, when
    // given) until the event log holds an entry with `expected` or it ends
    // by itself; then stops it. Returns the entries.
    QString run(const QStringList& inject, const QString& expected) {
        const auto logged = [&] { return eventText().contains(expected); };
        const QStringList args{QStringLiteral("CONSOLE")};
        if (inject.isEmpty())
            test::runUntil(exe, args, env, logged);
        else
            test::runUntil(QStringLiteral("strace"), test::straceArgs(inject, exe, args),
                           test::traceableEnvironment(env), logged);
        return eventText();
    }
};

} // namespace

class TestFaultsWrites : public QObject {
    Q_OBJECT
private slots:
    void winAuthWriteBackFails_data();
    void winAuthWriteBackFails();
    void excMagicLogOnFullDisk();
    void importTickFaults_data();
    void importTickFaults();
    void provisionKeyWriteFails_data();
    void provisionKeyWriteFails();
    void eventLogAppendFails_data();
    void eventLogAppendFails();
    void settingsWriterGivesUpOnWritesThatWriteNothing();
};

void TestFaultsWrites::winAuthWriteBackFails_data() {
    QTest::addColumn<bool>("toKey");         // the key file, else paths.ini
    QTest::addColumn<QStringList>("inject"); // empty: the full tmpfs
    const QList<std::pair<const char*, QStringList>> faults = {
        {"full disk", {}},
        {"I/O error on flush", {QStringLiteral("-e"), QStringLiteral("inject=fsync:error=EIO")}},
        {"no space on flush", {QStringLiteral("-e"), QStringLiteral("inject=fsync:error=ENOSPC")}},
        {"I/O error on the rename",
         {QStringLiteral("-e"), QStringLiteral("inject=rename,renameat,renameat2:error=EIO")}},
    };
    for (const bool toKey : {false, true})
        for (const auto& [name, inject] : faults)
            QTest::addRow("%s: %s", toKey ? "key file" : "paths.ini", name) << toKey << inject;
}

// The start-up tick writes WinAuth "0" back to where the settings came from,
// and the write fails: the event log says so ("Unable to write to <full
// name>" for paths.ini, "Failed to set data for 'WinAuth'" for the key),
// the file is byte for byte as it was, and no temporary file is left beside
// it. On the full disk paths.ini is a link into it: the file it leads to is
// the one replaced, so the temporary file is made there.
void TestFaultsWrites::winAuthWriteBackFails() {
    QFETCH(bool, toKey);
    QFETCH(QStringList, inject);
    Installation inst;
    std::unique_ptr<test::TinyDisk> disk;
    if (inject.isEmpty()) {
        disk = std::make_unique<test::TinyDisk>(
            toKey ? inst.registry : inst.dir.file(QStringLiteral("disk")), 64);
        ROSTAVEL_REQUIRE(*disk);
    } else {
        ROSTAVEL_REQUIRE_STRACE();
    }
    QString file; // the file written back
    QByteArray before;
    QString expected;
    if (toKey) {
        file = inst.keyFile;
        before = test::keyFileText(inst.keyValues());
        inst.writeKey(inst.keyValues());
        expected = QStringLiteral("Failed to set data for 'WinAuth'");
    } else {
        inst.settingsFromFile();
        file = disk ? inst.dir.file(QStringLiteral("disk/paths.ini")) : inst.ini;
        before = inst.iniText();
        writeFile(file, before);
        if (disk)
            QVERIFY(QFile::link(file, inst.ini));
        expected = QStringLiteral("Unable to write to %1").arg(inst.ini);
    }
    if (disk)
        disk->fill();

    const QString text = inst.run(inject, expected);
    QVERIFY2(text.contains(expected), qPrintable(text));
    QCOMPARE(readFile(file, kUnreadable), before);
    const QString folder = QFileInfo(file).absolutePath();
    const QString temporary = QLatin1Char('.') + QFileInfo(file).fileName();
    for (const QString& name : entriesOf(folder))
        QVERIFY2(!name.startsWith(temporary), qPrintable(name));
    if (toKey) // the key's folder holds nothing else
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("Paths.reg")});
}

// ExcMagic.Log on a full disk: a report that does not fit is lost, nothing
// else is (the log keeps what it held, the program goes on); once there is
// space again, the next report is written.
void TestFaultsWrites::excMagicLogOnFullDisk() {
    test::TempDir dir;
    const QString mount = dir.file(QStringLiteral("disk"));
    test::TinyDisk disk(mount, 64);
    ROSTAVEL_REQUIRE(disk);
    const test::ModuleLogs logs(mount);
    excmagic::reportHandled(std::runtime_error("first report"));
    const QByteArray before = logs.reports();
    QVERIFY2(before.contains("first report"), before.constData());
    disk.fill();
    for (int i = 0; i < 50; ++i) // far more than the space left can take
        excmagic::reportHandled(std::runtime_error("while the disk is full"));
    QVERIFY(logs.reports().startsWith(before));
    QVERIFY(QFile::remove(mount + QStringLiteral("/filler")));
    excmagic::reportHandled(std::runtime_error("space is back"));
    const QByteArray after = logs.reports();
    QVERIFY(after.startsWith(before));
    QVERIFY2(after.contains("space is back"), after.right(400).constData());
}

namespace {

// The import file of the child ticks.
const QByteArray kTickLines = "1,,,,,,,,1\n2,,,,,,,,1\n";

// A fresh folder with an import folder holding one two-line file, a SQLite
// database, and the environment of a child that runs one import tick over
// them (this program, see main), with its own event log and crash log.
struct Tick {
    test::TempDir dir;
    test::ImportDb db{test::Engine::SQLite, dir.path()};
    QString folder = dir.file(QStringLiteral("in"));
    QString events = dir.file(QStringLiteral("events.log"));
    QString reports = dir.file(QStringLiteral("ExcMagic.Log"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Tick() {
        writeFile(folder + QStringLiteral("/staff.csv"), kTickLines);
        env.insert(QStringLiteral("ROSTAVEL_EVENTLOG_FILE"), events);
        env.insert(QStringLiteral("ROSTAVEL_FAULTS_CYCLE"), folder);
        env.insert(QStringLiteral("ROSTAVEL_FAULTS_DB"), db.connectionString());
        env.insert(QStringLiteral("ROSTAVEL_FAULTS_REPORTS"), reports);
    }
    // Runs the tick to its end, under strace with `faults` when given.
    test::ProgramRun run(const QStringList& faults) const {
        return runWithFaults(faults, QCoreApplication::applicationFilePath(), {}, env);
    }
};

// A traced path that is the import file's bare name, as the load gives it
// to openat below the folder's descriptor (strace matches it as given).
constexpr char kBareFileName[] = "staff.csv";

} // namespace

void TestFaultsWrites::importTickFaults_data() {
    QTest::addColumn<QString>("traced");      // the path the fault is limited to; empty: all
    QTest::addColumn<QStringList>("inject");  // strace's -e options
    QTest::addColumn<QByteArray>("reported"); // in ExcMagic.Log; empty: not checked
    const auto e = [](const char* first, const char* second = nullptr) {
        QStringList options{QStringLiteral("-e"), QLatin1String(first)};
        if (second)
            options << QStringLiteral("-e") << QLatin1String(second);
        return options;
    };
    // The rename fails.
    QTest::newRow("I/O error on the rename")
        << QString() << e("inject=renameat2:error=EIO") << QByteArray("Cannot rename");
    QTest::newRow("no space on the rename")
        << QString() << e("inject=renameat2:error=ENOSPC") << QByteArray("Cannot rename");
    // A file system without RENAME_NOREPLACE: the link and unlink way, whose
    // link fails, then whose unlink fails (the link must be undone).
    QTest::newRow("link fails") << QString()
                                << e("inject=renameat2:error=EINVAL", "inject=linkat:error=EIO")
                                << QByteArray("Cannot rename");
    QTest::newRow("unlink fails") << QString()
                                  << e("inject=renameat2:error=EINVAL",
                                       "inject=unlinkat:error=EIO:when=1")
                                  << QByteArray("Cannot rename");
    // The file is gone by the time it is opened (removed after the listing).
    // It is opened by its bare name below the folder's descriptor, and
    // strace matches a bare name as the call gives it.
    QTest::newRow("file removed between listing and loading")
        << QStringLiteral("staff.csv") << e("inject=openat:error=ENOENT") << QByteArray();
    QTest::newRow("file unreadable")
        << QStringLiteral("staff.csv") << e("inject=openat:error=EACCES") << QByteArray();
    QTest::newRow("I/O error reading the file")
        << QStringLiteral("in/staff.csv") << e("inject=read:error=EIO") << QByteArray();
    // The folder itself can no longer be read.
    QTest::newRow("folder unreadable")
        << QStringLiteral("in") << e("inject=openat:error=EACCES") << QByteArray();
}

// One import tick in a child process (this program, see main) under strace,
// with the rename of the import file, its reading or the folder's failing:
// the child ends normally, the file keeps its own name and its bytes,
// nothing is imported, and a failed rename is reported. A second tick
// without the fault imports the file.
void TestFaultsWrites::importTickFaults() {
    QFETCH(QString, traced);
    QFETCH(QStringList, inject);
    QFETCH(QByteArray, reported);
    ROSTAVEL_REQUIRE_STRACE();
    Tick tick;
    QVERIFY2(tick.db.ok(), qPrintable(tick.db.error()));
    if (QTest::currentTestFailed())
        return;
    QStringList faults = inject;
    if (!traced.isEmpty())
        faults =
            QStringList{QStringLiteral("-P"),
                        traced == QLatin1String(kBareFileName) ? traced : tick.dir.file(traced)} +
            inject;

    const test::ProgramRun faulty = tick.run(faults);
    QVERIFY2(faulty.status == 0, faulty.err.constData());
    QCOMPARE(entriesOf(tick.folder), QStringList{QStringLiteral("staff.csv")});
    QCOMPARE(readFile(tick.folder + QStringLiteral("/staff.csv"), kUnreadable), kTickLines);
    QCOMPARE(tick.db.empCount(), 0);
    const QByteArray reports = readFile(tick.reports);
    QVERIFY2(reports.contains(reported), reports.constData());

    const test::ProgramRun again = tick.run({});
    QVERIFY2(again.status == 0, again.err.constData());
    QCOMPARE(entriesOf(tick.folder), QStringList{QStringLiteral("050624070809.old")});
    QCOMPARE(readFile(tick.folder + QStringLiteral("/050624070809.old"), kUnreadable), kTickLines);
    QCOMPARE(tick.db.empCount(), 2);
}

void TestFaultsWrites::provisionKeyWriteFails_data() {
    QTest::addColumn<QString>("inject");
    QTest::addColumn<QString>("expected"); // on standard error
    // The first write is the key's new content; the message after it must
    // still be written.
    QTest::newRow("no space on a write") << QStringLiteral("inject=write:error=ENOSPC:when=1")
                                         << QStringLiteral("Failed to set data");
    QTest::newRow("I/O error on flush")
        << QStringLiteral("inject=fsync:error=EIO") << QStringLiteral("Failed to set data");
    QTest::newRow("I/O error on the rename")
        << QStringLiteral("inject=rename,renameat,renameat2:error=EIO")
        << QStringLiteral("Failed to set data");
    // Writes that write nothing are the child run's (settingsWriterGivesUp):
    // the C library's own stream would loop on them writing the message.
}

// rostavel-provision-key over a key provisioned before, with its writes
// failing: it fails (status 1) rather than trying again, says so, leaves
// the key file byte for byte as it was and no temporary file beside it.
void TestFaultsWrites::provisionKeyWriteFails() {
    QFETCH(QString, inject);
    QFETCH(QString, expected);
    ROSTAVEL_REQUIRE_STRACE();
    test::TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROSTAVEL_REGISTRY_ROOT"), dir.file(QStringLiteral("registry")));
    const QString keyFile = test::keyFileIn(dir.file(QStringLiteral("registry")));
    const QStringList args{QStringLiteral("--server"),   QStringLiteral("db1"),
                           QStringLiteral("--login"),    QStringLiteral("sa"),
                           QStringLiteral("--database"), QStringLiteral("Staff")};
    const test::ProgramRun first =
        test::runProgram(QStringLiteral(ROSTAVEL_PROVISION_EXE), args, env, "old-pw\n");
    QCOMPARE(first.status, 0);
    const QByteArray before = readFile(keyFile, kUnreadable);
    QVERIFY(before.contains("\"SERVER\"=\"db1\""));

    const test::ProgramRun failed =
        runWithFaults({QStringLiteral("-e"), inject}, QStringLiteral(ROSTAVEL_PROVISION_EXE),
                      {QStringLiteral("--server"), QStringLiteral("db2"), QStringLiteral("--login"),
                       QStringLiteral("op"), QStringLiteral("--database"), QStringLiteral("Other")},
                      env, "new-pw\n");
    QCOMPARE(failed.status, 1);
    QVERIFY2(failed.err.contains(expected.toUtf8()), failed.err.constData());
    QCOMPARE(readFile(keyFile, kUnreadable), before);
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
// the child ends normally, the file is imported and renamed - and the log
// file holds no part of an entry.
void TestFaultsWrites::eventLogAppendFails() {
    QFETCH(QString, inject);
    ROSTAVEL_REQUIRE_STRACE();
    Tick tick;
    QVERIFY2(tick.db.ok(), qPrintable(tick.db.error()));
    if (QTest::currentTestFailed())
        return;
    writeFile(tick.events, QByteArray());
    const test::ProgramRun run =
        tick.run({QStringLiteral("-P"), tick.events, QStringLiteral("-e"), inject});
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(entriesOf(tick.folder), QStringList{QStringLiteral("050624070809.old")});
    QCOMPARE(tick.db.empCount(), 2);
    QCOMPARE(readFile(tick.events, kUnreadable), QByteArray());
}

// Every write of the settings writer (the replacement of paths.ini and of
// the key file) writes nothing, in a child run (see main): it gives up with
// an I/O error instead of trying again for ever, and the file is as it
// was, with no temporary file beside it.
void TestFaultsWrites::settingsWriterGivesUpOnWritesThatWriteNothing() {
    ROSTAVEL_REQUIRE_STRACE();
    test::TempDir dir;
    const QString file = dir.file(QStringLiteral("paths.ini"));
    writeFile(file, "[Tavrella]\r\nPath=/srv/in\r\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROSTAVEL_FAULTS_REPLACE"), file);
    const test::ProgramRun run =
        runWithFaults({QStringLiteral("-e"), QStringLiteral("inject=write:retval=0")},
                      QCoreApplication::applicationFilePath(), {}, env);
    QCOMPARE(run.status, EIO);
    QCOMPARE(readFile(file, kUnreadable), QByteArray("[Tavrella]\r\nPath=/srv/in\r\n"));
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("paths.ini")});
}

// The child run of importTickFaults: one tick of the import cycle on the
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

// TRostavel's settings sources on real files: the key store's root and the
// executable's folder point into a temporary folder.
#include "platform/process/ExecutableDir.h"
#include "platform/registry/Registry.h"
#include "service/TRostavel.h"
#include "shared/PasswordOffset.h"
#include "tests/service/NotifySocket.h"
#include "tests/settings/Refusal.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/KeyFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <sysexits.h>

using namespace rostavel;

namespace {

// What the tests put in place of ending the process.
struct ProcessEnded {
    // The argument of endProcess, carried out by the exception so that a test can compare it after
    // the call that wanted to end the process.
    int status;
};

// A marker rather than an empty array, because an empty file is a state of its own: a key created
// without values must be told apart from no key file.
const QByteArray kNone = "<none>"; // no such file
// The clear password of the fixtures; compared, never printed.
const QByteArray kClear = "Pa\xdf-w\xf6rd 1";

// A settings file's bytes, or kNone when there is none.
QByteArray readSettings(const QString& name) {
    return test::readFile(name, kNone);
}

// Puts a settings file of a table in place; kNone puts none.
void placeSettings(const QString& name, const QByteArray& content) {
    if (content != kNone)
        test::writeFile(name, content);
}

// A key file with the given values ("Name"=data lines).
QByteArray key(const QByteArray& lines) {
    return test::keyFileText(lines);
}

// A key with four filled values and the caller's WinAuth line after them. That line goes in as it
// stands, so it brings its own CRLF, and "" leaves WinAuth out. Its place at the end matters:
// tests compare whole files, and a WinAuth that the service adds is expected last. The four
// backslashes of SERVER are two in the file and one in the value read, db01\SQL.
QByteArray provisioned(const QByteArray& winAuthLine) {
    return key("\"SERVER\"=\"db01\\\\SQL\"\r\n\"LOGIN\"=\"imp\"\r\n\"DATABASENAME\"=\"Staff\"\r\n"
               "\"PASSWORD\"=" +
               test::regString(obfuscatePassword(kClear)) + "\r\n" + winAuthLine);
}

// ReadOnly means that the key file exists but is held by test::Immutable during the call; its
// values are there and still must not be used.
enum class KeyState { Writable, ReadOnly };

} // namespace

// Lets addColumn and QFETCH carry the enum in a table. The macro has to stand outside any
// namespace, hence after the unnamed one.
Q_DECLARE_METATYPE(KeyState)

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() and cleanup() around each row of a table, not just around each function,
    // so rows share no files. A _data function runs before init(), when m_dir is not set: tables
    // must not call keyFile(), iniFile() or host().
    void init();
    void cleanup();

    void readConnectionSettings_data();
    void readConnectionSettings();
    void failedWinAuthWriteToKey();
    void unusableKeyEndsTheStartUp_data();
    void unusableKeyEndsTheStartUp();
    void stopDuringTheStartUpEndsAsAStop_data();
    void stopDuringTheStartUpEndsAsAStop();
    void startUpWarnsAboutFilesEveryoneReads_data();
    void startUpWarnsAboutFilesEveryoneReads();
    void readImportOptions_data();
    void readImportOptions();
    void deCrypt();
    void unusableCodePageEndsTheStartUp_data();
    void unusableCodePageEndsTheStartUp();
    void unusableImportLimitEndsTheStartUp_data();
    void unusableImportLimitEndsTheStartUp();
    void importLimitsFromTheEnvironment();

private:
    // Lies under the same folder that init() gives the key store as its root, so what a test
    // writes here is what the module opens.
    QString keyFile() const { return test::keyFileIn(m_dir->file("registry")); }
    QString iniFile() const { return m_dir->file("bin/paths.ini"); }
    TRostavelHost host() const {
        TRostavelHost h;
        // Throwing, unlike returning, also keeps the code after the endProcess call from running,
        // as the real end of the process would. The exception passes through the module up to the
        // test's catch.
        h.endProcess = [](int status) { throw ProcessEnded{status}; };
        h.eventSource = QStringLiteral("tst_settings");
        // Read at each call of host(), so a test must set its variables before it builds the
        // module.
        h.environment = EnvironmentSettings::fromEnvironment(); // as the program at start
        return h;
    }

    // Declared before m_events, whose log file lies in this folder: members are destroyed in
    // reverse order, so the log goes first, as in cleanup().
    std::unique_ptr<test::TempDir> m_dir;
    std::unique_ptr<test::EventLogToFile> m_events;
};

// The folder comes first because each later step takes a path inside it. The root and the
// executable's folder are set anew for each row, since the previous row's folder is gone.
void TestSettings::init() {
    m_dir = std::make_unique<test::TempDir>();
    QDir().mkpath(m_dir->file("bin"));
    registry::TRegistry::useRootFolder(m_dir->file("registry"));
    qputenv("ROSTAVEL_REGISTRY_ROOT", QFile::encodeName(m_dir->file("registry"))); // and children's
    process::overrideExecutableDir(m_dir->file("bin"));
    m_events = std::make_unique<test::EventLogToFile>(m_dir->file("events.log"));
}

// Qt Test calls this after a failed row too. The event log is released before the folder that
// holds its file.
void TestSettings::cleanup() {
    m_events.reset();
    process::overrideExecutableDir(QString());
    m_dir.reset();
}

// Each row gives the two files before the call, the outcome and the two files after it. A row has
// one of three outcomes: the process ends, an error is thrown, or settings are returned. The
// settings columns count only for the last.
void TestSettings::readConnectionSettings_data() {
    QTest::addColumn<KeyState>("keyState");
    QTest::addColumn<QByteArray>("keyBefore"); // kNone: no key file
    QTest::addColumn<QByteArray>("iniBefore"); // kNone: no paths.ini
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<QByteArray>("password"); // in clear
    QTest::addColumn<bool>("winAuth");
    QTest::addColumn<QString>("error");
    // Null, not merely empty, stands for "as before" in these two columns. QByteArray("") is empty
    // but not null and expects a file that exists with no content.
    QTest::addColumn<QByteArray>("keyAfter"); // empty: as before
    QTest::addColumn<QByteArray>("iniAfter"); // empty: as before

    // Ends with a line break and has no WinAuth, so that a row can append its own. The password is
    // stored as raw bytes, each raised by the offset and wrapped at 256: with 127, 'P' (0x50)
    // becomes 0xcf and 0xdf becomes 0x5e.
    const QByteArray paths = "[Paths]\nSERVER=filedb\nLOGIN=flogin\nDATABASENAME=fdb\nPASSWORD=" +
                             obfuscatePassword(kClear) + "\n";
    const auto W = KeyState::Writable;
    // Default-constructed and therefore null: "as before" in the last two columns, and simply an
    // empty value in the columns for server, login, database and password.
    const QByteArray same;

    // Opening a writable key creates it, and from then on the key decides: paths.ini is complete
    // here and still not used. The QByteArray("") expects the new, empty key file to stay behind.
    QTest::newRow("key created empty ends, paths.ini unused")
        << W << kNone << paths + "WinAuth=1\n"
        << true << same << same << same << same << false << QString() << QByteArray("") << same;
    QTest::newRow("key SERVER empty ends")
        << W << key("\"SERVER\"=\"\"\r\n") << kNone << true << same << same << same << same << false
        << QString() << same << same;
    QTest::newRow("key WinAuth 1")
        << W << provisioned("\"WinAuth\"=\"1\"\r\n") << kNone << false << QByteArray("db01\\SQL")
        << QByteArray("imp") << QByteArray("Staff") << kClear << true << QString() << same << same;
    // The missing value is written back as "0", after the values already there.
    QTest::newRow("key WinAuth missing is added as 0")
        << W << provisioned("") << kNone << false << QByteArray("db01\\SQL") << QByteArray("imp")
        << QByteArray("Staff") << kClear << false << QString()
        << provisioned("\"WinAuth\"=\"0\"\r\n") << same;
    // In the key, exactly "1" means true. Blanks are not trimmed, so " 1" and "1 " count as other
    // text and are overwritten with "0"; compare the ' 1 ' row for paths.ini below.
    for (const char* text : {"0", "true", "01", "yes", " 1", "1 "})
        QTest::newRow(qPrintable(QStringLiteral("key WinAuth '%1' becomes 0").arg(text)))
            << W << provisioned("\"WinAuth\"=\"" + QByteArray(text) + "\"\r\n") << kNone << false
            << QByteArray("db01\\SQL") << QByteArray("imp") << QByteArray("Staff") << kClear
            << false << QString() << provisioned("\"WinAuth\"=\"0\"\r\n") << same;
    // A value of the wrong type is an error and not a "0": the call throws before it writes, so
    // the key keeps its dword.
    QTest::newRow("key WinAuth as a number")
        << W << provisioned("\"WinAuth\"=dword:00000001\r\n") << kNone << false << same << same
        << same << same << false << QStringLiteral("Invalid data type for 'WinAuth'") << same
        << same;
    // The bytes are UTF-16, low byte first: 64,00 is 'd', 62,00 is 'b' and 00,00 the terminator.
    // Values missing from the key read as empty, whereas those missing from paths.ini read as
    // "ERROR".
    QTest::newRow("key SERVER as expandable text")
        << W << key("\"SERVER\"=hex(2):64,00,62,00,00,00\r\n\"WinAuth\"=\"1\"\r\n") << kNone
        << false << QByteArray("db") << same << same << same << true << QString() << same << same;
    QTest::newRow("key PASSWORD empty")
        << W << key("\"SERVER\"=\"db\"\r\n\"PASSWORD\"=\"\"\r\n\"WinAuth\"=\"1\"\r\n") << kNone
        << false << QByteArray("db") << same << same << same << true << QString() << same << same;
    QTest::newRow("key PASSWORD missing")
        << W << key("\"SERVER\"=\"db\"\r\n\"WinAuth\"=\"1\"\r\n") << kNone << false
        << QByteArray("db") << same << same << same << true << QString() << same << same;

    const auto R = KeyState::ReadOnly;
    // The key is fully filled with db01\SQL, yet filedb is expected: a key that cannot be opened
    // for writing is passed over as a whole, not read for what it has.
    QTest::newRow("read-only key falls back to paths.ini")
        << R << provisioned("\"WinAuth\"=\"1\"\r\n") << paths + "WinAuth=1\n"
        << false << QByteArray("filedb") << QByteArray("flogin") << QByteArray("fdb") << kClear
        << true << QString() << same << same;
    QTest::newRow("read-only key, no paths.ini ends")
        << R << provisioned("") << kNone << true << same << same << same << same << false
        << QString() << same << same;
    QTest::newRow("file: no [Paths] ends")
        << R << provisioned("") << QByteArray("[Tavrella]\nPath=/srv\n") << true << same << same
        << same << same << false << QString() << same << same;
    // The literal text ERROR ends the start-up just as a missing [Paths] does. It is also the text
    // that a missing LOGIN or DATABASENAME reads as.
    QTest::newRow("file: SERVER 'ERROR' ends")
        << R << provisioned("") << QByteArray("[Paths]\nSERVER=ERROR\n") << true << same << same
        << same << same << false << QString() << same << same;
    // Differs from the key, where an empty SERVER ends the start-up. In paths.ini an empty SERVER
    // is accepted as a value, and the absent entries read as "ERROR".
    QTest::newRow("file: SERVER empty goes on")
        << R << provisioned("") << QByteArray("[Paths]\nSERVER=\nWinAuth=1\n") << false
        << QByteArray("") << QByteArray("ERROR") << QByteArray("ERROR")
        << QByteArray("ERROR") /* DeCrypt'ed below */ << true << QString() << same << same;
    // The new line goes to the end of its own section, before the blank line that parts it from
    // [Tavrella], and takes the CRLF of the file. Other lines stay byte for byte.
    QTest::newRow("file: WinAuth missing is added as 0")
        << R << provisioned("") << QByteArray("[Paths]\r\nSERVER=s\r\n\r\n[Tavrella]\r\nPath=p\r\n")
        << false << QByteArray("s") << QByteArray("ERROR") << QByteArray("ERROR")
        << QByteArray("ERROR") << false << QString() << same
        << QByteArray("[Paths]\r\nSERVER=s\r\nWinAuth=0\r\n\r\n[Tavrella]\r\nPath=p\r\n");
    // Blanks around a value of paths.ini are dropped before the comparison, so this counts as "1"
    // and nothing is written back.
    QTest::newRow("file: WinAuth ' 1 ' is 1")
        << R << provisioned("") << paths + "WinAuth= 1 \n"
        << false << QByteArray("filedb") << QByteArray("flogin") << QByteArray("fdb") << kClear
        << true << QString() << same << same;
    for (const char* text : {"true", "01", "yes", "0"})
        QTest::newRow(qPrintable(QStringLiteral("file: WinAuth '%1' becomes 0").arg(text)))
            << R << provisioned("") << paths + "WinAuth=" + text + "\n"
            << false << QByteArray("filedb") << QByteArray("flogin") << QByteArray("fdb") << kClear
            << false << QString() << same << paths + "WinAuth=0\n";
    // PASSWORD is present but empty, so it stays empty; the "ERROR" text stands in only for an
    // entry that is missing.
    QTest::newRow("file: PASSWORD empty")
        << R << provisioned("") << QByteArray("[Paths]\nSERVER=s\nPASSWORD=\nWinAuth=1\n") << false
        << QByteArray("s") << QByteArray("ERROR") << QByteArray("ERROR") << QByteArray() << true
        << QString() << same << same;
}

// Puts the files of the row in place, makes one call and sorts its outcome into ended, thrown or
// returned. Event log and both files are checked after each outcome, so an unexpected write shows
// up even where the call failed.
void TestSettings::readConnectionSettings() {
    QFETCH(KeyState, keyState);
    QFETCH(QByteArray, keyBefore);
    QFETCH(QByteArray, iniBefore);
    QFETCH(bool, ends);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, database);
    QFETCH(QByteArray, password);
    QFETCH(bool, winAuth);
    QFETCH(QString, error);
    QFETCH(QByteArray, keyAfter);
    QFETCH(QByteArray, iniAfter);
    // A missing [Paths] PASSWORD reads as "ERROR" and is de-obfuscated: each
    // byte less the offset 127.
    static_assert(kPasswordOffset == 127, "the literal bytes are for the default offset");
    // 'E' is 69, and 69 - 127 = -58 wraps to 198, which is 0xc6. In the same way 'R' (82) gives
    // 0xd3 and 'O' (79) gives 0xd0.
    if (password == "ERROR")
        password = QByteArray("\xc6\xd3\xd3\xd0\xd3");

    placeSettings(keyFile(), keyBefore);
    placeSettings(iniFile(), iniBefore);
    // Held by pointer because only some rows lock the key. It has to come after placeSettings(),
    // which could not write the file otherwise, and it lives to the end of the function, so the
    // lock is gone before cleanup() removes the folder.
    std::unique_ptr<test::Immutable> readOnly;
    if (keyState == KeyState::ReadOnly) {
        readOnly = std::make_unique<test::Immutable>(keyFile());
        ROSTAVEL_REQUIRE(*readOnly);
    }

    TRostavel module(host());
    bool ended = false;
    QString thrown;
    ConnectionSettings s;
    try {
        s = module.ReadConnectionSettings();
    } catch (const ProcessEnded& e) {
        ended = true;
        // A configuration mistake, not a clean stop: the unit reads failed.
        QCOMPARE(e.status, EX_CONFIG);
    } catch (const Exception& e) {
        thrown = e.message();
    }
    QCOMPARE(ended, ends);
    QCOMPARE(thrown, error);
    // Ending names the cause and the fix in one error entry; nothing else
    // here writes one.
    const QList<test::EventEntry> entries = m_events->entries();
    // Must stay ahead of the lines that read entries[0]: QCOMPARE returns from the function on a
    // mismatch, so an empty list is not indexed.
    QCOMPARE(entries.size(), ends ? 1 : 0);
    if (ends) {
        QCOMPARE(entries[0].type, QStringLiteral("Error"));
        QVERIFY2(entries[0].text.startsWith(QLatin1String("No database server is configured")) &&
                     entries[0].text.contains(QLatin1String("rostavel-provision-key")),
                 qPrintable(entries[0].text));
        // It names the file to mend: the key's, or paths.ini when that was used.
        QVERIFY2(entries[0].text.contains(keyState == KeyState::Writable ? keyFile() : iniFile()),
                 qPrintable(entries[0].text));
    }
    // After an end or an error, s still holds its initial values, which say nothing about the
    // call.
    if (!ends && error.isEmpty()) {
        QCOMPARE(s.SERVERNAME, server);
        QCOMPARE(s.SLOGIN, login);
        QCOMPARE(s.DATABASENAME, database);
        // QVERIFY2 on purpose: a failing QCOMPARE would print both passwords into the test log.
        QVERIFY2(s.password == password, "the clear password differs (not shown)");
        QCOMPARE(s.WinAuth, winAuth);
    }
    QCOMPARE(readSettings(keyFile()), keyAfter.isNull() ? keyBefore : keyAfter);
    QCOMPARE(readSettings(iniFile()), iniAfter.isNull() ? iniBefore : iniAfter);
}

// The key opens, but the disk is full when WinAuth is written back.
void TestSettings::failedWinAuthWriteToKey() {
    // Takes the place of the key store's folder before the key file is written, so that the file
    // lies on the small disk. The disk is filled only afterwards, since the fixture itself needs
    // room.
    test::TinyDisk disk(m_dir->file("registry"), 64);
    ROSTAVEL_REQUIRE(disk);
    // The 3000 characters are not "1", so the call has to write "0" back, although the new text
    // would be shorter than the old.
    const QByteArray before = provisioned("\"WinAuth\"=\"" + QByteArray(3000, 'x') + "\"\r\n");
    test::writeFile(keyFile(), before);
    disk.fill();
    TRostavel module(host());
    try {
        module.ReadConnectionSettings();
        QFAIL("the write-back went through on a full disk");
    } catch (const Exception& e) {
        QCOMPARE(e.message(), QStringLiteral("Failed to set data for 'WinAuth'"));
    }
    // The failed write must leave the old key whole, neither cut short nor half replaced.
    QCOMPARE(readSettings(keyFile()), before);
}

void TestSettings::unusableKeyEndsTheStartUp_data() {
    QTest::addColumn<QByteArray>("keyText"); // empty: a link in the key file's place
    QTest::addColumn<QString>("because");
    QTest::newRow("malformed") << key("\"SERVER\"=\"db\r\n") << QStringLiteral("line 4");
    // The filler alone is 65536 bytes, so the SERVER line and the lines around it push the file
    // over the limit. SERVER itself is filled, which leaves the size as the reason for the
    // refusal.
    QTest::newRow("over 64 KiB") << key("\"SERVER\"=\"db\"\r\n" + QByteArray(64 * 1024, ';'))
                                 << QStringLiteral("Cannot read key file");
    // The link leads to a complete, well-formed key, so it is refused for being a link and not for
    // what it holds.
    QTest::newRow("a link in its place") << QByteArray() << QStringLiteral("is a symbolic link");
}

// A key that is there but cannot be used is a configuration mistake like a
// key without SERVER: one error entry naming the key file, why, and the
// command that mends it; "configuration error"; the status says why. It is
// never taken for a missing key (paths.ini stays unused).
void TestSettings::unusableKeyEndsTheStartUp() {
    QFETCH(QByteArray, keyText);
    QFETCH(QString, because);
    if (keyText.isEmpty()) {
        test::writeFile(m_dir->file("provisioned.reg"), provisioned("\"WinAuth\"=\"1\"\r\n"));
        // QFile::link() makes no folders, so the key's folder has to exist first.
        QVERIFY(QDir().mkpath(QFileInfo(keyFile()).path()));
        QVERIFY(QFile::link(m_dir->file("provisioned.reg"), keyFile()));
    } else {
        test::writeFile(keyFile(), keyText);
    }
    // Names a server and would do as a fallback; if the key were taken for missing or read-only,
    // the call would return and reach QFAIL.
    test::writeFile(iniFile(), "[Paths]\nSERVER=filedb\nWinAuth=1\n");
    // Created before the module, so that it is already listening when the status is sent.
    NotifySocket manager(m_dir->path());
    TRostavel module(host());
    try {
        module.ReadConnectionSettings();
        QFAIL("the start-up went on with a key it cannot use");
    } catch (const ProcessEnded& e) {
        QCOMPARE(e.status, EX_CONFIG);
    }
    const QList<test::EventEntry> entries = m_events->entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].type, QStringLiteral("Error"));
    for (const QString& part : {keyFile(), because, QStringLiteral("rostavel-provision-key")})
        QVERIFY2(entries[0].text.contains(part), qPrintable(entries[0].text));
    QCOMPARE(manager.next(), QByteArray("STATUS=Stopped: the database key cannot be used"));
    QCOMPARE(readSettings(iniFile()), QByteArray("[Paths]\nSERVER=filedb\nWinAuth=1\n"));
}

// A stop that came while the start-up tick ran has been answered when the
// tick ends the process: the end is a stop (0), which the service manager
// does not start again, not the failure's status; the entry says why all
// the same.
void TestSettings::stopDuringTheStartUpEndsAsAStop_data() {
    QTest::addColumn<bool>("stopAsked");
    QTest::addColumn<int>("status");
    QTest::newRow("no stop") << false << EX_CONFIG;
    QTest::newRow("stop under way") << true << 0;
}

// Both rows fail for the same reason, a key without SERVER, and differ only in whether a stop was
// asked for first. The single log entry is expected in both.
void TestSettings::stopDuringTheStartUpEndsAsAStop() {
    QFETCH(bool, stopAsked);
    QFETCH(int, status);
    test::writeFile(keyFile(), key("\"LOGIN\"=\"imp\"\r\n")); // no SERVER
    servicehost::TService framework(QStringLiteral("Rostavel"), QStringLiteral("Rostavel"));
    if (stopAsked) {
        // The stop is sent and then processed before the tick runs. The check for StopPending
        // makes sure that the row tests a stop under way and not one still waiting.
        framework.Controller(servicehost::ControlStop);
        framework.ProcessRequests(false);
        QCOMPARE(framework.Status(), servicehost::CurrentState::StopPending);
    }
    setRunningService(&framework);
    // The framework is a local object, so the global pointer to it must be cleared on each way
    // out, including a failed check. Declared after it, the guard runs before it is destroyed.
    const auto unset = qScopeGuard([] { setRunningService(nullptr); });
    TRostavel module(host());
    try {
        module.Timer2Timer();
        QFAIL("the start-up went on without a server");
    } catch (const ProcessEnded& e) {
        QCOMPARE(e.status, status);
    }
    QCOMPARE(m_events->entries().size(), 1);
}

// What counts is the read bit for others (0004): 0640 and 0750 pass, 0644, 0604 and 0755 are
// named. 0751 gives others only the right to enter the folder, not to list it, and passes.
void TestSettings::startUpWarnsAboutFilesEveryoneReads_data() {
    QTest::addColumn<int>("databaseMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("keyMode");
    QTest::addColumn<bool>("walLeftOpen");  // a -wal of mode 0644 beside the database
    QTest::addColumn<QStringList>("named"); // the files the warnings name, in order
    const QString db = QStringLiteral("data/staff.db");
    const QString folder = QStringLiteral("data");
    const QString key = QStringLiteral("key");
    QTest::newRow("private") << 0600 << 0750 << 0600 << false << QStringList();
    QTest::newRow("readable by a group") << 0640 << 0750 << 0640 << false << QStringList();
    QTest::newRow("database made by sqlite3 (0644)")
        << 0644 << 0750 << 0600 << false << QStringList{db};
    QTest::newRow("a -wal left readable")
        << 0600 << 0750 << 0600 << true << QStringList{db + QStringLiteral("-wal")};
    QTest::newRow("folder 0755") << 0600 << 0755 << 0600 << false << QStringList{folder};
    QTest::newRow("folder others may only enter") << 0600 << 0751 << 0600 << false << QStringList();
    QTest::newRow("key 0604") << 0600 << 0750 << 0604 << false << QStringList{key};
    QTest::newRow("all open") << 0644 << 0755 << 0644 << false << QStringList{db, folder, key};
}

// The whole start-up tick over a real SQLite file: a warning entry for each
// file that every local user may read, naming it and the command that
// closes it; the service starts all the same.
void TestSettings::startUpWarnsAboutFilesEveryoneReads() {
    QFETCH(int, databaseMode);
    QFETCH(int, folderMode);
    QFETCH(int, keyMode);
    QFETCH(bool, walLeftOpen);
    QFETCH(QStringList, named);
    const QString db = m_dir->file("data/staff.db");
    test::writeFile(db, QByteArray()); // an empty file is an empty SQLite database
    if (walLeftOpen)
        test::writeFile(db + QStringLiteral("-wal"), QByteArray());
    // SERVER is the path of the SQLite file itself, and WinAuth is already "1", so the start-up
    // has no need to write the key back.
    test::writeFile(keyFile(), key("\"SERVER\"=" + test::regString(QFile::encodeName(db)) +
                                   "\r\n\"WinAuth\"=\"1\"\r\n"));
    test::writeFile(iniFile(), "[Tavrella]\nPath=" + QFile::encodeName(m_dir->path()) + "\n");
    const auto setMode = [](const QString& path, int mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
    };
    // Modes are set after the files are written and by chmod, which the umask does not alter, so
    // the bits are exactly those of the row. The owner keeps full access to the folder in each
    // row.
    QVERIFY(setMode(db, databaseMode) && setMode(m_dir->file("data"), folderMode) &&
            setMode(keyFile(), keyMode));
    if (walLeftOpen)
        QVERIFY(setMode(db + QStringLiteral("-wal"), 0644));

    TRostavel module(host());
    // No catch here: if the tick ended the process, the exception would leave the test and fail
    // it. The connection and the running Timer1 then show that the warnings did not hold up the
    // start.
    module.Timer2Timer();
    QVERIFY(module.dbData.connected());
    QVERIFY(module.Timer1.isActive());
    QStringList warned;
    for (const test::EventEntry& e : m_events->entries()) {
        // Also fails on an error entry, so the list that follows holds warnings only.
        QCOMPARE(e.type, QStringLiteral("Warning"));
        warned << e.text;
    }
    // Makes sure that the loop below can index warned with the positions of named.
    QCOMPARE(warned.size(), named.size());
    for (qsizetype i = 0; i < named.size(); ++i) {
        const QString path = named[i] == QLatin1String("key") ? keyFile() : m_dir->file(named[i]);
        QVERIFY2(warned[i].contains(path + QLatin1String(" can be read by every local user")) &&
                     warned[i].contains(QStringLiteral("\"chmod o-rwx %1\"").arg(path)),
                 qPrintable(warned[i]));
    }
}

void TestSettings::readImportOptions_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("disableEmp");
    // Read as a number, unlike WinAuth: any integer other than zero switches it on, negative ones
    // included, and hexadecimal may be written with 0x or $.
    for (const char* on : {"1", "2", "-1", "0x10", "$1"})
        QTest::newRow(qPrintable(QStringLiteral("DisableEmp %1").arg(on)))
            << "[Tavrella]\nPath=/srv/in\nDisableEmp=" + QByteArray(on) + "\n"
            << QByteArray("/srv/in") << true;
    // Text that is not an integer as a whole counts as 0, so "1a" does not pass as 1, and words
    // such as "true" switch nothing on.
    for (const char* off : {"0", "", "true", "yes", "1a"})
        QTest::newRow(qPrintable(QStringLiteral("DisableEmp '%1'").arg(off)))
            << "[Tavrella]\nPath=/srv/in\nDisableEmp=" + QByteArray(off) + "\n"
            << QByteArray("/srv/in") << false;
    QTest::newRow("DisableEmp missing")
        << QByteArray("[Tavrella]\nPath=/srv/in\n") << QByteArray("/srv/in") << false;
    QTest::newRow("Path missing") << QByteArray("[Tavrella]\nDisableEmp=1\n") << QByteArray()
                                  << true;
    // Section and key are found whatever their case. The blank after the closing quote is dropped
    // with the quotes, while those inside them belong to the path: one before /srv and one after
    // "in".
    QTest::newRow("Path as read: quotes dropped, inner blanks kept")
        << QByteArray("[tavrella]\npath = \" /srv/my in \" \n") << QByteArray(" /srv/my in ")
        << false;
    QTest::newRow("no paths.ini") << kNone << QByteArray() << false;
}

void TestSettings::readImportOptions() {
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, path);
    QFETCH(bool, disableEmp);
    placeSettings(iniFile(), ini);
    // A paths.ini in the current folder must play no part.
    const QString cwd = QDir::currentPath();
    QDir().mkpath(m_dir->file("cwd"));
    test::writeFile(m_dir->file("cwd/paths.ini"), "[Tavrella]\nPath=wrong\nDisableEmp=1\n");
    QDir::setCurrent(m_dir->file("cwd"));
    TRostavel module(host());
    // Set beforehand so that the rows without a Path prove that the call clears the old value and
    // does not just leave it alone.
    module.Tavrellaath = "stale";
    module.ReadImportOptions();
    // Restored before the comparisons, because a failing one returns at once and would leave the
    // process in a folder that cleanup() removes.
    QDir::setCurrent(cwd);
    QCOMPARE(module.Tavrellaath, path);
    QCOMPARE(module.DisableEmp, disableEmp);
    QCOMPARE(readSettings(iniFile()), ini); // reading writes nothing
}

void TestSettings::deCrypt() {
    QCOMPARE(TRostavel::DeCrypt(QByteArray()), QByteArray());
    // Stored forms written out by hand for the default offset 127.
    static_assert(kPasswordOffset == 127, "the literal bytes are for the default offset");
    // 0xcf is 207, and 207 - 127 = 80 is 'P'; 0x9f is 159 and gives 32, the blank.
    QCOMPARE(TRostavel::DeCrypt("\xcf\xe0\xf2\xf2\x9f\xb0"), QByteArray("Pass 1"));
    // The length is given because the data begins with a zero byte, which would otherwise end the
    // string. Around the offset, 0x7e wraps to 0xff, 0x7f gives 0 and 0x80 gives 1.
    QCOMPARE(TRostavel::DeCrypt(QByteArray("\x00\x7e\x7f\x80\xff", 5)),
             QByteArray("\x81\xff\x00\x01\x80", 5));
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QByteArray clear = TRostavel::DeCrypt(all);
    QCOMPARE(clear.size(), all.size());
    // Adding 256 keeps the left side of % from going negative, where C++ would give a negative
    // remainder: b = 0 gives 129, and b = 200 gives 329 % 256 = 73.
    for (int b = 0; b < 256; ++b)
        QCOMPARE(uchar(clear[b]), uchar((b - kPasswordOffset + 256) % 256));
    // Codes below the offset wrap to the top of the range.
    QCOMPARE(uchar(TRostavel::DeCrypt(QByteArray(1, char(kPasswordOffset - 1)))[0]), uchar(255));
    // The two directions undo each other for each of the 256 byte values, so a password may hold
    // any byte.
    QVERIFY(TRostavel::DeCrypt(obfuscatePassword(all)) == all);
    const QByteArray in = "abc";
    (void)TRostavel::DeCrypt(in);
    QCOMPARE(in, QByteArray("abc"));
}

void TestSettings::unusableCodePageEndsTheStartUp_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("unknown") << QByteArray("windows-9999");
    QTest::newRow("not 8-bit") << QByteArray("UTF-16");
}

// The start-up tick refuses the setting before it reads any other: one
// error entry naming the setting and its value, the service manager's status
// says why it stopped, and the process ends with "configuration error".
void TestSettings::unusableCodePageEndsTheStartUp() {
    QFETCH(QByteArray, name);
    // Set before host(), which copies the environment into the module's settings.
    qputenv("ROSTAVEL_CODEPAGE", name);
    // A failed check returns early; without the guard the variable would stay set and end the
    // start-up in later tests as well.
    const auto restore = qScopeGuard([] { qunsetenv("ROSTAVEL_CODEPAGE"); });
    NotifySocket manager(m_dir->path());
    TRostavel m(host());
    try {
        m.Timer2Timer();
        QFAIL("the start-up went on");
    } catch (const ProcessEnded& e) {
        QCOMPARE(e.status, 78); // EX_CONFIG
    }
    const QList<test::EventEntry> entries = m_events->entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].type, QStringLiteral("Error"));
    QVERIFY2(entries[0].text.startsWith(QStringLiteral("ROSTAVEL_CODEPAGE: The code page \"%1\"")
                                            .arg(QString::fromLatin1(name))),
             qPrintable(entries[0].text));
    QVERIFY(!QFile::exists(keyFile())); // the key store was never opened
    QVERIFY(!m.Timer1.isActive());
    QCOMPARE(manager.next(),
             QByteArray("STATUS=Stopped: ROSTAVEL_CODEPAGE names no usable code page"));
}

void TestSettings::unusableImportLimitEndsTheStartUp_data() {
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("size zero") << QByteArray("ROSTAVEL_MAX_FILE_MB") << QByteArray("0");
    QTest::newRow("size with a unit") << QByteArray("ROSTAVEL_MAX_FILE_MB") << QByteArray("10MB");
    QTest::newRow("size negative") << QByteArray("ROSTAVEL_MAX_FILE_MB") << QByteArray("-5");
    // Twenty digits are more than 64 bits can hold; the value has to be refused and not wrapped
    // into some other limit.
    QTest::newRow("size overflowing")
        << QByteArray("ROSTAVEL_MAX_FILE_MB") << QByteArray("99999999999999999999");
    QTest::newRow("settle fraction") << QByteArray("ROSTAVEL_SETTLE_SECONDS") << QByteArray("1.5");
    // A day is 24 * 60 * 60 = 86400 seconds, so this is the first value beyond it.
    QTest::newRow("settle over a day")
        << QByteArray("ROSTAVEL_SETTLE_SECONDS") << QByteArray("86401");
    QTest::newRow("deactivations negative")
        << QByteArray("ROSTAVEL_MAX_DEACTIVATIONS") << QByteArray("-1");
    // The percent form as such is accepted, as "10%" in importLimitsFromTheEnvironment() shows;
    // here the fraction is what is refused.
    QTest::newRow("deactivations fraction")
        << QByteArray("ROSTAVEL_MAX_DEACTIVATIONS") << QByteArray("2.5%");
    QTest::newRow("deactivations over 100%")
        << QByteArray("ROSTAVEL_MAX_DEACTIVATIONS") << QByteArray("101%");
    QTest::newRow("deactivations a word")
        << QByteArray("ROSTAVEL_MAX_DEACTIVATIONS") << QByteArray("ten");
    // Only 1 and 0 choose how files are imported; empty is no choice.
    QTest::newRow("whole file empty") << QByteArray("ROSTAVEL_WHOLE_FILE") << QByteArray("");
    QTest::newRow("whole file a word") << QByteArray("ROSTAVEL_WHOLE_FILE") << QByteArray("yes");
    // Blanks are not forgiven here, though " 5 " is a good file size and " 0 " a good limit of
    // deactivations.
    QTest::newRow("whole file spaced") << QByteArray("ROSTAVEL_WHOLE_FILE") << QByteArray(" 0");
}

// A limit that is set but cannot be read ends the start-up like a code
// page that cannot serve: one entry naming the setting and its value, the
// status says why, "configuration error".
void TestSettings::unusableImportLimitEndsTheStartUp() {
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, value);
    qputenv(setting.constData(), value);
    // Captures the name by value, so the guard has its own copy to unset when it runs.
    const auto restore = qScopeGuard([setting] { qunsetenv(setting.constData()); });
    NotifySocket manager(m_dir->path());
    TRostavel m(host());
    try {
        m.Timer2Timer();
        QFAIL("the start-up went on");
    } catch (const ProcessEnded& e) {
        QCOMPARE(e.status, 78); // EX_CONFIG
    }
    const QList<test::EventEntry> entries = m_events->entries();
    QCOMPARE(entries.size(), 1);
    QVERIFY2(entries[0].text.startsWith(
                 QStringLiteral("%1 is \"%2\"")
                     .arg(QString::fromLatin1(setting), QString::fromLatin1(value))),
             qPrintable(entries[0].text));
    // The import timer was not started, so no file is handled under a limit that could not be
    // read.
    QVERIFY(!m.Timer1.isActive());
    QCOMPARE(manager.next(), QByteArray("STATUS=Stopped: an import setting has a value the service "
                                        "cannot take"));
}

// Calls fromSettings() directly, without a module. The variables build up from step to step, and
// the first checks expect them to be unset when the test begins.
void TestSettings::importLimitsFromTheEnvironment() {
    QString error;
    ImportLimits limits =
        ImportLimits::fromSettings(EnvironmentSettings::fromEnvironment(), &error);
    QVERIFY(error.isEmpty());
    // The default is 1024 MB, counted in units of 1024 * 1024 bytes: 1073741824 bytes.
    QCOMPARE(limits.maxFileBytes, 1024LL * 1024 * 1024);
    QVERIFY(!limits.settleMs); // one poll interval
    qputenv("ROSTAVEL_MAX_FILE_MB", "");
    limits = ImportLimits::fromSettings(EnvironmentSettings::fromEnvironment(), &error);
    QVERIFY(error.isEmpty()); // empty is unset
    QCOMPARE(limits.maxFileBytes, 1024LL * 1024 * 1024);
    // Blanks around the number are dropped: 5 * 1024 * 1024 = 5242880 bytes.
    qputenv("ROSTAVEL_MAX_FILE_MB", " 5 ");
    qputenv("ROSTAVEL_SETTLE_SECONDS", "0");
    const auto restore = qScopeGuard([] {
        qunsetenv("ROSTAVEL_MAX_FILE_MB");
        qunsetenv("ROSTAVEL_SETTLE_SECONDS");
    });
    limits = ImportLimits::fromSettings(EnvironmentSettings::fromEnvironment(), &error);
    QVERIFY(error.isEmpty());
    QCOMPARE(limits.maxFileBytes, 5LL * 1024 * 1024);
    // A zero that was set is a value of its own, no waiting, and differs from the empty optional
    // that stands for one poll interval.
    QCOMPARE(limits.settleMs, std::optional<int>(0));
    QVERIFY(!limits.maxDeactivations); // unset: no guard

    // A share and a plain count are both accepted. Zero is a limit that was set, so the optional
    // must hold it and not look like "no guard".
    for (const char* value : {"10%", " 0 "}) {
        qputenv("ROSTAVEL_MAX_DEACTIVATIONS", value);
        limits = ImportLimits::fromSettings(EnvironmentSettings::fromEnvironment(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(limits.maxDeactivations);
        QCOMPARE(limits.maxDeactivations->text(), QString::fromLatin1(value).trimmed());
    }
    qunsetenv("ROSTAVEL_MAX_DEACTIVATIONS");
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

// The service module's connection: the connection string in both forms, and
// a failed open at start-up (an event-log error entry, then the end of the
// process, with no secret anywhere).
#include "platform/db/ConnectionString.h"
#include "service/TRostavel.h"
#include "tests/db/DbFixture.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QTest>

using namespace rostavel;

namespace {

// Stands in for the end of the process. The host's endProcess hook throws it, so control leaves
// ConnectDatabase at the point where the service would have ended, and the test reads the exit
// code from it.
struct ProcessEnded {
    int code;
};

using Attributes = QList<QPair<QString, QString>>;

// The attributes of a login by name and password, in the order written.
Attributes login(const char* password, const char* user, const char* catalog) {
    // The order counts, since the test compares whole lists. The parameters go through fromLatin1
    // because the data rows hold single 8-bit bytes, which are not valid UTF-8.
    return {{"Provider", "SQLOLEDB.1"},
            {"Password", QString::fromLatin1(password)},
            {"Persist Security Info", "True"},
            {"User ID", QString::fromLatin1(user)},
            {"Initial Catalog", QString::fromLatin1(catalog)}};
}

// The same for Windows authentication: no password, a fixed user.
Attributes windows(const char* catalog) {
    // Takes no login or password, so a row that passes "sa" and "secret" still expects the user
    // "admin" and no Password attribute at all.
    return {{"Provider", "SQLOLEDB.1"},
            {"Integrated Security", "SSPI"},
            {"Persist Security Info", "False"},
            {"User ID", "admin"},
            {"Initial Catalog", QString::fromLatin1(catalog)}};
}

// What follows in every string: the server, the fixed options, the
// workstation.
Attributes rest(const char* server, const char* workstation) {
    // Appended to login() or windows(), each five attributes long. With these eight, every
    // expected list has 13 entries.
    return {{"Data Source", QString::fromLatin1(server)},
            {"Use Procedure for Prepare", "1"},
            {"Auto Translate", "True"},
            {"Packet Size", "4096"},
            {"Application Name", "Tavrella"},
            {"Workstation ID", QString::fromLatin1(workstation)},
            {"Use Encryption for Data", "False"},
            {"Tag with column collation when possible", "False"}};
}

// All four texts have the same type, so a swapped pair still compiles. The order here is server,
// login, database, password, while login() above takes password, user, catalog.
ConnectionSettings settings(QByteArray server, QByteArray login, QByteArray database,
                            QByteArray password, bool winAuth) {
    return {server, login, database, password, winAuth};
}

} // namespace

class TestRostavelConnection : public QObject {
    Q_OBJECT
private slots:
    // The string is read back by the connection-string reader: every value
    // arrives whole, in its place, whatever it holds.
    void buildsBothForms_data() {
        QTest::addColumn<ConnectionSettings>("s");
        QTest::addColumn<QByteArray>("workstation");
        QTest::addColumn<Attributes>("expected");
        QTest::newRow("windows authentication, login and password unused")
            << settings("db1\\HR", "sa", "HR", "secret", true) << QByteArray("WS1")
            << windows("HR") + rest("db1\\HR", "WS1");
        QTest::newRow("windows authentication, empty login and password")
            << settings("db1", "", "HR", "", true) << QByteArray("WS1")
            << windows("HR") + rest("db1", "WS1");
        QTest::newRow("SQL login")
            << settings("db1,1433", "importer", "HR", "pw!1", false) << QByteArray("WS1")
            << login("pw!1", "importer", "HR") + rest("db1,1433", "WS1");
        QTest::newRow("empty database and workstation")
            << settings("db1", "u", "", "p", false) << QByteArray()
            << login("p", "u", "") + rest("db1", "");
        // An empty setting does not drop its attribute: all 13 are still expected, with empty
        // values where the settings are empty.
        QTest::newRow("everything empty")
            << settings("", "", "", "", false) << QByteArray() << login("", "", "") + rest("", "");
        // Values that would add or change attributes arrive whole.
        QTest::newRow("password with ; and quote")
            << settings("db1", "u", "HR", "a;Data Source=evil\"x", false) << QByteArray("WS1")
            << login("a;Data Source=evil\"x", "u", "HR") + rest("db1", "WS1");
        QTest::newRow("login and names with quotes")
            << settings("db'1", "O'Brien", "H;R", "p", false) << QByteArray(" ws")
            << login("p", "O'Brien", "H;R") + rest("db'1", " ws");
        // Blanks and the tab belong to the password, so a reader or writer that trims values fails
        // here.
        QTest::newRow("password with blanks around it")
            << settings("db1", "u", "HR", "  pw\t", false) << QByteArray("WS1")
            << login("  pw\t", "u", "HR") + rest("db1", "WS1");
        // Each byte must become one Latin-1 character: \xfc is ü, \xe4 is ä and \xc4 is Ä.
        QTest::newRow("8-bit text")
            << settings("srv", "M\xfcller", "Personal", "p\xe4ss", false) << QByteArray("PC-\xc4")
            << login("p\xe4ss", "M\xfcller", "Personal") + rest("srv", "PC-\xc4");
    }
    void buildsBothForms() {
        QFETCH(ConnectionSettings, s);
        QFETCH(QByteArray, workstation);
        QFETCH(Attributes, expected);
        // The test reads the text back instead of comparing it literally, so the way values are
        // quoted may change as long as the reader gets the same attributes.
        const QString text = TRostavel::BuildConnectionString(s, workstation);
        const db::ConnectionString read = db::ConnectionString::parse(text);
        Attributes parsed;
        for (const auto& [name, value] : read.attributes())
            parsed.append({name, value});
        // List equality covers names, values, order and number. A password cut at its semicolon
        // would leave only "a" in the second entry and fail.
        QCOMPARE(parsed, expected);
    }

    void failedOpenLogsAndEndsTheProcess_data() {
        QTest::addColumn<test::Engine>("engine");
        QTest::newRow("sqlite, missing file") << test::Engine::SQLite;
        QTest::newRow("postgres, wrong password") << test::Engine::PostgreSQL;
    }
    void failedOpenLogsAndEndsTheProcess() {
        QFETCH(test::Engine, engine);
        ROSTAVEL_REQUIRE_ENGINE(engine);
        test::TempDir dir;
        const QString log = dir.file(QStringLiteral("events.log"));
        // Declared after the folder and before the module, so it outlives the module and is gone
        // before the folder is removed.
        const test::EventLogToFile events(log);

        TRostavelHost host;
        host.eventSource = QStringLiteral("RostavelService");
        // The hook must not return here: throwing keeps the test process alive and stops
        // ConnectDatabase from going on without a connection.
        host.endProcess = [](int code) { throw ProcessEnded{code}; };
        TRostavel module(host);
        const test::PostgresServer pg = test::postgres();
        // The semicolon makes this password depend on correct quoting as well. The check for
        // secrets below looks for the part before it, so a truncated password in the log is found
        // too.
        const QByteArray password = "N0tThe;Pw";
        // PostgreSQL gets its server as "host,port"; for SQLite the server setting is the path of
        // a file that does not exist.
        const ConnectionSettings s =
            engine == test::Engine::PostgreSQL
                ? settings(QStringLiteral("%1,%2").arg(pg.host).arg(pg.port).toLatin1(),
                           pg.user.toLatin1(), pg.database.toLatin1(), password, false)
                : settings(dir.file(QStringLiteral("missing.db")).toLocal8Bit(), "u", "", password,
                           false);
        // Zero counts as failure below, so the process must end with an error code, not merely
        // end.
        int code = 0;
        try {
            module.ConnectDatabase(s, "WS1");
            QFAIL("returned without an open connection");
        } catch (const ProcessEnded& e) {
            code = e.code;
        }
        QVERIFY(code != 0);
        QVERIFY(!module.dbData.connected());
        // SQLite by default creates a missing file when it opens it. A mistyped path must give an
        // error, not a new empty database.
        QVERIFY(!QFile::exists(dir.file(QStringLiteral("missing.db"))));

        // One entry ending in a line break splits into two pieces, the second empty. An empty log
        // would give one piece, two entries three.
        const QList<QByteArray> lines = test::readFile(log).split('\n');
        QCOMPARE(lines.size(), 2); // one entry and the final line break
        // Tab-separated: field 1 is the source, 2 the type, 3 the message. value() gives an empty
        // array for a missing field, so a short line fails a comparison instead of reading out of
        // range.
        const QList<QByteArray> fields = lines[0].split('\t');
        QCOMPARE(fields.value(1), QByteArray("RostavelService"));
        QCOMPARE(fields.value(2), QByteArray("Error"));
        QVERIFY2(fields.value(3).contains(engine == test::Engine::PostgreSQL
                                              ? "password authentication failed"
                                              : "unable to open"),
                 fields.value(3).constData());
        // Searches the whole line, not just the message field, for the password and then for the
        // start of the connection string.
        QVERIFY(!lines[0].contains("N0tThe"));
        QVERIFY(!lines[0].contains("Provider="));
    }
};

QTEST_GUILESS_MAIN(TestRostavelConnection)
#include "tst_rostavelconnection.moc"

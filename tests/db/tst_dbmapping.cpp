// How a connection string becomes a driver's connection: the SQLite file, a
// data source, a SQL Server host through FreeTDS; and a server that never
// answers fails within the login time-out with the driver's message.
#include "platform/db/Connection.h"
#include "platform/db/ConnectionString.h"
#include "platform/db/OpenPlan.h"

#include <QElapsedTimer>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace rostavel::db;

namespace {

// Checks how a connection string is turned into Qt driver settings, and how an open that cannot
// succeed ends. The mapping tests go through plan(), which parses the text and calls planOpen with
// a fixed lookup of two data sources, so their results do not depend on the machine's odbc.ini,
// and nothing is opened. The last two tests open a real Connection, one to a name that cannot
// resolve and one to a local port that never answers, and therefore need the FreeTDS driver.
OpenPlan plan(const QString& text, const QString& driver = QStringLiteral("FreeTDS")) {
    // Gives the driver behind a data source name, or nullopt when the name is none and is to be
    // read as a host. Letter case is ignored, so "hrdsn" in the rows below finds HrDsn.
    const DataSourceLookup lookup = [](const QString& name) -> std::optional<QString> {
        if (name.compare(u"HrDsn", Qt::CaseInsensitive) == 0)
            return QStringLiteral("FreeTDS");
        if (name.compare(u"PgDsn", Qt::CaseInsensitive) == 0)
            return QStringLiteral("PostgreSQL Unicode");
        return std::nullopt;
    };
    return planOpen(ConnectionString::parse(text), lookup, driver);
}

// A TCP port on 127.0.0.1 that accepts connections (the kernel completes the
// handshake from its backlog) but never reads or answers.
class SilentListener {
public:
    SilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() below writes the
        // chosen port back into this struct.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The calls depend on each other in this order, and "||" stops at the first that fails.
        // qFatal ends the program, so no test goes on with a port that is not listening.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
    }
    // The listener must outlive the open under test: closing the socket would end the wait early.
    ~SilentListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

class TestDbMapping : public QObject {
    Q_OBJECT
private slots:
    void sqliteFile() {
        // The path in Data Source decides for SQLite, although Provider names another database.
        const OpenPlan p = plan(QStringLiteral("Provider=SQLOLEDB.1;Password=x;User ID=u;Initial "
                                               "Catalog=HR;Data Source=/srv/hr data/a#b?.db"));
        QCOMPARE(p.backend, Backend::SQLite);
        QCOMPARE(p.qtDriver, QStringLiteral("QSQLITE"));
        // In a file URI "#" and "?" would end the path, so they become %23 and %3F, and the blank
        // %20. The one bare "?" starts the options, where mode=rw opens an existing file for
        // writing but never creates one.
        QCOMPARE(p.databaseName, QStringLiteral("file:/srv/hr%20data/a%23b%3F.db?mode=rw"));
        // Without this option Qt hands the name to SQLite as a plain path, and the escapes and
        // mode=rw would not be understood.
        QVERIFY(p.connectOptions.contains(QLatin1String("QSQLITE_OPEN_URI")));
        QVERIFY(p.connectOptions.contains(QLatin1String("QSQLITE_BUSY_TIMEOUT=30000")));
    }

    void sqlServerHost_data() {
        QTest::addColumn<QString>("connectionString");
        QTest::addColumn<QString>("odbc");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // Added to each row. Application Name and Workstation ID turn into APP and WSID for
        // FreeTDS; the other three attributes show up in no expected string, so they must be
        // dropped.
        const QString tail =
            QStringLiteral(";Use Procedure for Prepare=1;Auto Translate=True;Packet "
                           "Size=4096;Application Name=Tavrella;Workstation ID=WS1");
        // Login and password are expected apart from the ODBC string, because Qt's ODBC driver
        // appends them itself as UID and PWD. It adds no braces, so the password has to come out
        // braced already.
        QTest::newRow("login")
            << "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User "
               "ID=sa;Initial Catalog=HR;Data Source=db1\\HR" +
                   tail
            << "DRIVER={FreeTDS};SERVER=db1\\HR;DATABASE=HR;APP=Tavrella;WSID=WS1;"
               "TDS_Version=7.4"
            << "sa"
            << "{pw}";
        // The comma makes the server value braced, and an empty catalog leaves DATABASE out
        // altogether.
        QTest::newRow("host,port, no catalog")
            << "Password=pw;User ID=sa;Initial Catalog=;Data Source=10.0.0.5,1433" + tail
            << "DRIVER={FreeTDS};SERVER={10.0.0.5,1433};APP=Tavrella;WSID=WS1;TDS_Version=7.4"
            << "sa"
            << "{pw}";
        // Integrated security wins over the User ID in the string: login and password come out
        // empty and Trusted_Connection takes their place.
        QTest::newRow("integrated security")
            << "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;User "
               "ID=admin;Initial Catalog=HR;Data Source=db1" +
                   tail
            << "DRIVER={FreeTDS};SERVER=db1;DATABASE=HR;APP=Tavrella;WSID=WS1;"
               "Trusted_Connection=Yes;TDS_Version=7.4"
            << ""
            << "";
        // Braces keep a semicolon inside its value, and a "}" is doubled so that it does not close
        // them: HR};SERVER=evil becomes {HR}};SERVER=evil}. Without this the text would set a
        // second SERVER.
        QTest::newRow("values that try to add attributes")
            << "Password=\"p;w}d\";User ID=\"sa;PWD=x\";Initial Catalog=\"HR};SERVER=evil\";Data "
               "Source=db1" +
                   tail
            << "DRIVER={FreeTDS};SERVER=db1;DATABASE={HR}};SERVER=evil};APP=Tavrella;WSID=WS1;"
               "TDS_Version=7.4"
            << "{sa;PWD=x}"
            << "{p;w}}d}";
        // A generated password: unbraced, the PostgreSQL driver would read
        // "+" as a blank and "%41" as "A".
        QTest::newRow("a password with a driver's escapes")
            << "Password=ab+c%41d;User ID=sa;Initial Catalog=HR;Data Source=PgDsn" + tail
            << "PgDsn;DATABASE=HR"
            << "sa"
            << "{ab+c%41d}";
        // For a known data source the string starts with its bare name. DRIVER, SERVER and
        // TDS_Version are left out.
        QTest::newRow("a data source name")
            << "Password=pw;User ID=sa;Initial Catalog=HR;Data Source=hrdsn" + tail
            << "hrdsn;DATABASE=HR;APP=Tavrella;WSID=WS1"
            << "sa"
            << "{pw}";
        // The lookup reports a PostgreSQL driver for this name, so APP and WSID are left out as
        // well.
        QTest::newRow("a PostgreSQL data source")
            << "Password=pw;User ID=sa;Initial Catalog=HR;Data Source=PgDsn" + tail
            << "PgDsn;DATABASE=HR"
            << "sa"
            << "{pw}";
    }
    void sqlServerHost() {
        QFETCH(QString, connectionString);
        QFETCH(QString, odbc);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const OpenPlan p = plan(connectionString);
        QCOMPARE(p.qtDriver, QStringLiteral("QODBC"));
        QCOMPARE(p.databaseName, odbc);
        QCOMPARE(p.userName, user);
        QCOMPARE(p.password, password);
        // Both values are in seconds and hold for each row, data sources included; the silent
        // server test below relies on the 15.
        QCOMPARE(p.connectOptions,
                 QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=15;SQL_ATTR_CONNECTION_TIMEOUT=30"));
    }

    void postgresDriverKeywords() {
        const OpenPlan p = plan(QStringLiteral("Password=pw;User ID=u;Initial Catalog=hr;Data "
                                               "Source=127.0.0.1,5433;Application Name=Tavrella"),
                                QStringLiteral("PostgreSQL Unicode"));
        // The backend value tells that a host is reached through the ODBC driver; it stays the
        // same when that driver is PostgreSQL's.
        QCOMPARE(p.backend, Backend::SqlServerHost);
        QCOMPARE(p.databaseName, QStringLiteral("DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;"
                                                "Port=5433;Database=hr"));
    }

    // Qt's ODBC driver would read these as a file DSN or a whole string.
    void refusesWhatQtWouldMisread_data() {
        QTest::addColumn<QString>("connectionString");
        // Qt takes a database name containing ".dsn" for a file data source, wherever in the text
        // it stands.
        QTest::newRow("file dsn") << "Initial Catalog=a.dsn;Data Source=db1";
        // Qt puts "DSN=" before a data source name unless the text contains "driver=". Here that
        // word comes from a mere attribute value, and the name would go out without its prefix.
        QTest::newRow("driver= behind a data source") << "Initial Catalog=x;Data Source=HrDsn;"
                                                         "Workstation ID=\"driver=y\"";
    }
    void refusesWhatQtWouldMisread() {
        QFETCH(QString, connectionString);
        QVERIFY_THROWS_EXCEPTION(DbError, plan(connectionString));
    }

    // A mistyped data source name is no data source and no host either: the
    // failure names both readings, not only the host driver's complaint.
    void unknownNameNamesBothReadings() {
        useSqlServerDriverName(QString()); // the default, FreeTDS
        Connection connection;
        // The top-level domain .invalid is reserved and never resolves, so no real server can
        // answer by chance.
        connection.setConnectionString(
            QStringLiteral("Provider=SQLOLEDB.1;Password=pw;User ID=u;Initial Catalog=staff;"
                           "Data Source=staffdbx.invalid"));
        try {
            connection.open();
            QFAIL("opened a connection to a name that is nothing");
        } catch (const DbError& e) {
            QVERIFY2(e.message().startsWith(QLatin1String(
                         "\"staffdbx.invalid\" is neither an ODBC data source (odbc.ini defines "
                         "none of that name) nor a database host reachable through the ODBC "
                         "driver \"FreeTDS\": ")),
                     qPrintable(e.message()));
            QVERIFY(e.message().size() > 150); // the driver's own reason follows
        }
        // A known data source or a SQLite file keeps the driver's text alone.
        OpenPlan sqlite = plan(QStringLiteral("Data Source=/x.db"));
        // The plan is for an SQLite file, so the driver's text must come back unchanged, without
        // the sentence about data sources and hosts.
        QCOMPARE(openFailureMessage(sqlite, QStringLiteral("unable to open")),
                 QStringLiteral("unable to open"));
    }

    void silentServerFailsWithinLoginTimeout() {
        SilentListener listener;
        useSqlServerDriverName(QString()); // the default, FreeTDS
        Connection connection;
        // The semicolon forces buildAttribute to quote the value; written in plainly, the rest
        // after it would be read as a separate attribute.
        const QString secret = QStringLiteral("Sup3rSecret;pw");
        // arg() applies to the last literal alone, so the password is not searched for place
        // markers.
        connection.setConnectionString(
            QStringLiteral("Provider=SQLOLEDB.1;") + buildAttribute(u"Password", secret) +
            QStringLiteral(";User ID=sa;Initial Catalog=HR;Data Source=127.0.0.1,%1")
                .arg(listener.port()));
        QElapsedTimer timer;
        timer.start();
        try {
            connection.open();
            QFAIL("opened a connection to a server that never answers");
        } catch (const DbError& e) {
            // It waited for the login time-out and ended on it (the message
            // says so); a wait for ever would run into ctest's limit.
            const qint64 elapsed = timer.elapsed();
            // The login time-out is 15 seconds, and one second is allowed for rounding. An error
            // that came sooner would mean that the connection was refused and the time-out never
            // tested.
            QVERIFY2(elapsed >= 14000, qPrintable(QString::number(elapsed)));
            QVERIFY2(e.message().contains(QLatin1String("Timeout"), Qt::CaseInsensitive),
                     qPrintable(e.message()));
            QVERIFY(!e.message().contains(QLatin1String("Sup3rSecret")));
        }
        QVERIFY(!connection.connected());
    }
};

QTEST_GUILESS_MAIN(TestDbMapping)
#include "tst_dbmapping.moc"

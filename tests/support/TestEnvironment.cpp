/*
 * Turns the ROSTAVEL_TEST_PG_* variables into a server description, then uses it to run single
 * statements over ODBC and to stop or start the cluster. The variables are read again on each
 * postgres() call, so nothing is kept between calls. The temporary folder class is separate and
 * depends only on the state of the running test.
 */
#include "tests/support/TestEnvironment.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

namespace rostavel::test {

PostgresServer postgres() {
    PostgresServer s;
    s.host = qEnvironmentVariable("ROSTAVEL_TEST_PG_HOST");
    // An unset or unreadable port gives 0.
    s.port = qEnvironmentVariableIntValue("ROSTAVEL_TEST_PG_PORT");
    s.user = qEnvironmentVariable("ROSTAVEL_TEST_PG_USER");
    s.password = qEnvironmentVariable("ROSTAVEL_TEST_PG_PASSWORD");
    s.database = qEnvironmentVariable("ROSTAVEL_TEST_PG_DATABASE");
    s.dsn = qEnvironmentVariable("ROSTAVEL_TEST_PG_DSN");
    s.driver =
        qEnvironmentVariable("ROSTAVEL_TEST_PG_DRIVER", QStringLiteral("PostgreSQL Unicode"));
    s.dataDir = qEnvironmentVariable("ROSTAVEL_TEST_PG_DATADIR");
    s.pgBin =
        qEnvironmentVariable("ROSTAVEL_TEST_PG_BIN", QStringLiteral("/usr/lib/postgresql/15/bin"));
    s.logFile = qEnvironmentVariable("ROSTAVEL_TEST_PG_LOG");
    return s;
}

// The braces let the driver name and the password hold characters that would otherwise end the
// value: "a;b" becomes PWD={a;b}.
QString PostgresServer::odbcString(const QString& databaseName) const {
    return QStringLiteral("DRIVER={%1};Servername=%2;Port=%3;Database=%4;UID=%5;PWD={%6}")
        .arg(driver, host)
        .arg(port)
        .arg(databaseName, user, password);
}

QString runOnTestServer(const QString& sql) {
    // A fresh name keeps this connection apart from any the test has open.
    const QString name = QUuid::createUuid().toString();
    QString error;
    {
        // The connection and its query live in this inner block because removeDatabase needs every
        // object using the connection to be gone first.
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        admin.setDatabaseName(postgres().odbcString(postgres().database));
        if (!admin.open()) {
            error = admin.lastError().text();
        } else {
            QSqlQuery q(admin);
            if (!q.exec(sql))
                error = sql + QStringLiteral(": ") + q.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

bool inCi() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

// Set but empty, or set to anything except 1, means the line path.
bool wholeFileImport() {
    return !qEnvironmentVariableIsSet("ROSTAVEL_WHOLE_FILE") ||
           qgetenv("ROSTAVEL_WHOLE_FILE") == "1";
}

int pgCtl(const QString& action, const QString& mode) {
    const PostgresServer s = postgres();
    // "-t": no limit of pg_ctl's own on the wait (its default is 60 s).
    QStringList args{QStringLiteral("-D"), s.dataDir, QStringLiteral("-w"), QStringLiteral("-t"),
                     QStringLiteral("86400")};
    // Any action other than "stop" gets the start options, and mode is then ignored.
    if (action == QLatin1String("stop"))
        args << QStringLiteral("-m") << mode;
    else
        args << QStringLiteral("-l") << s.logFile << QStringLiteral("-o")
             << QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                    .arg(s.port)
                    .arg(qEnvironmentVariable("ROSTAVEL_TEST_PG_SOCKDIR"));
    args << action;
    // Each argument is quoted for the shell, so the -o text with its spaces stays one argument. A
    // quote inside is closed, escaped and reopened: it's becomes 'it'\''s'.
    QString command = s.pgBin + QStringLiteral("/pg_ctl");
    for (const QString& a : args)
        command += QStringLiteral(" '") +
                   QString(a).replace(QLatin1Char('\''), QLatin1String("'\\''")) +
                   QLatin1Char('\'');
    // The cluster belongs to the postgres user; tests run as root.
    return QProcess::execute(QStringLiteral("su"),
                             {QStringLiteral("postgres"), QStringLiteral("-s"),
                              QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              command + QStringLiteral(" >/dev/null 2>&1")});
}

TempDir::TempDir() {
    m_dir.setAutoRemove(true);
}

// This body runs before m_dir is destroyed, so switching off the removal still takes effect. A
// folder that goes out of scope before the test fails is removed as usual.
TempDir::~TempDir() {
    if (QTest::currentTestFailed()) {
        m_dir.setAutoRemove(false);
        qWarning("kept the failed test's folder: %s", qPrintable(m_dir.path()));
    }
}

} // namespace rostavel::test

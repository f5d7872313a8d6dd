#pragma once

#include <QString>
#include <QTemporaryDir>

// What the test command (scripts/test) set up for the tests: the throw-away
// PostgreSQL cluster and its ODBC data source, the systemd user manager.
// A test that needs a server it does not find QSKIPs outside CI and fails
// in CI (CI=true), so a broken harness can never pass silently (for the
// database engines: ROSTAVEL_REQUIRE_ENGINE in Engine.h).
namespace rostavel::test {

struct PostgresServer {
    QString host; // 127.0.0.1
    int port = 0;
    QString user;
    QString password;
    QString database; // an empty database the tests may fill
    QString dsn;      // ODBC data source name for the same server
    QString driver;   // ODBC driver name ("PostgreSQL Unicode")
    QString dataDir;  // for pg_ctl (stop/start mid-test)
    QString pgBin;    // /usr/lib/postgresql/15/bin
    QString logFile;

    // A DSN-less ODBC connection string for one of the server's databases
    // (Qt's ODBC driver does not find data sources by name through
    // unixODBC's wide-character calls).
    QString odbcString(const QString& databaseName) const;
};

// The server described by ROSTAVEL_TEST_PG_*; empty host when none.
PostgresServer postgres();

// Runs one statement on a short-lived connection to the test server's own
// database (for CREATE and DROP DATABASE); the error text, or empty.
QString runOnTestServer(const QString& sql);

// True when CI=true: missing servers are then failures, not skips.
bool inCi();

// True when the import runs each file whole (ROSTAVEL_WHOLE_FILE unset or
// 1, the service's default), false for the line path (0). The fault suites
// run once each way (ctest's *_lines entries set 0), and say per path what
// a blow in the middle of a file leaves.
bool wholeFileImport();

// Runs pg_ctl as the postgres user to stop ("immediate" or "fast") or start
// the test cluster; returns pg_ctl's exit status.
int pgCtl(const QString& action, const QString& mode = QStringLiteral("fast"));

// A fresh temporary folder that is kept when the test fails.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    ~TempDir();

private:
    QTemporaryDir m_dir;
};

} // namespace rostavel::test

// Skips (locally) or fails (in CI) when no systemd user manager was started
// for the tests (ROSTAVEL_TEST_SYSTEMD, set by scripts/lib/systemd-user.sh).
#define ROSTAVEL_REQUIRE_SYSTEMD()                                                                 \
    do {                                                                                           \
        if (qEnvironmentVariable("ROSTAVEL_TEST_SYSTEMD").isEmpty()) {                             \
            if (rostavel::test::inCi())                                                            \
                QFAIL("systemd user manager not started (ROSTAVEL_TEST_SYSTEMD)");                 \
            QSKIP("systemd user manager not started");                                             \
        }                                                                                          \
    } while (0)

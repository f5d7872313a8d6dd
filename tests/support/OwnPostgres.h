#pragma once

// A PostgreSQL cluster of the test's own, on a free loopback port, with an
// ODBC data source for it in the test's own ODBC set-up (ODBCSYSINI, which
// keeps the data sources set up before). The ODBC layer reads ODBCSYSINI
// once per process: make the server before the first ODBC connection. Every
// test that stops a server stops one of these, never the suite's shared
// cluster, which other suites use at the same time. Needs root (the
// cluster runs as the postgres user); ok() is false with the reason in
// error() when it cannot be made.
#include "tests/support/EnvOverride.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace rostavel::test {

class OwnPostgres {
public:
    OwnPostgres();
    ~OwnPostgres(); // stops the cluster and removes its folder

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    int port() const { return m_port; }
    QString dsn() const { return QStringLiteral("RostavelFaultsPg"); }
    QString password() const { return QStringLiteral("faults-pw"); }
    // A DSN-less ODBC string for a reading connection of the test itself.
    QString odbcString() const;
    // The module's connection string (login form, the DSN as Data Source).
    QString moduleConnectionString() const;

    // pg_ctl stop -m immediate / start, as the postgres user; true on success.
    bool killNow() const;
    bool start() const;
    // The shell command lines for the same, for a trigger or another thread.
    QString killCommand() const;
    QString startCommand() const;
    // The server's data folder and pg_ctl, for a stop run by the server itself.
    QString dataDir() const { return m_dir + QStringLiteral("/data"); }

private:
    QString m_dir;
    std::optional<EnvOverride> m_odbcSetUp; // ODBCSYSINI while it lives
    int m_port = 0;
    QString m_error;
};

// Runs a shell command line; true when it exits 0.
bool shell(const QString& command);

} // namespace rostavel::test

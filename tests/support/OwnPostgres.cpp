/*
 * Runs a throwaway PostgreSQL cluster in its own folder under /tmp, listening on a loopback port
 * and a Unix socket, with an ODBC data source beside it. The constructor does the whole setup and
 * leaves a reason in m_error where it gives up; the destructor kills the server and deletes the
 * folder. In between, killNow and start work on the same data folder and port, so the connection
 * strings built here still fit after a restart. Server commands run through su, so the tests must
 * be allowed to become postgres.
 */
#include "tests/support/OwnPostgres.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rostavel::test {

namespace {
const QString kPgBin = QStringLiteral("/usr/lib/postgresql/15/bin");

// Inside single quotes the shell cannot escape a quote, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes it'\''s.
QString asPostgres(const QString& command) {
    QString quoted = command;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QStringLiteral("su postgres -s /bin/sh -c '%1'").arg(quoted);
}

int freePort() {
    // The kernel picks a free port for a socket bound to port 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    // Binding does not write the chosen port into the address; getsockname fetches it. If a call
    // fails, the port stays 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}
} // namespace

bool shell(const QString& command) {
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}) == 0;
}

OwnPostgres::OwnPostgres() {
    if (!QFile::exists(kPgBin + QStringLiteral("/initdb"))) {
        m_error = QStringLiteral("no PostgreSQL 15 here");
        return;
    }
    m_port = freePort();
    m_dir = QStringLiteral("/tmp/rostavel-faults-pg-") + QUuid::createUuid().toString(QUuid::Id128);
    // With "set -e" the first failing step ends the script, so one exit status covers them all.
    // The order matters: initdb needs the password file, and creating the database needs the
    // running server.
    const QString setup =
        QStringLiteral("set -e; install -d -o postgres -g postgres %1 %1/sock %1/odbc; "
                       "echo %2 > %1/pwfile; chown postgres %1/pwfile; ")
            .arg(m_dir, password()) +
        asPostgres(QStringLiteral("%1/initdb -D %2/data -U postgres --pwfile=%2/pwfile "
                                  "-A scram-sha-256 --auth-local=trust -E UTF8 --locale=C.UTF-8 "
                                  ">%2/initdb.log 2>&1")
                       .arg(kPgBin, m_dir)) +
        QStringLiteral("; ") + startCommand() + QStringLiteral("; ") +
        asPostgres(QStringLiteral("psql -h %1/sock -p %2 -U postgres -q -c \"create database "
                                  "faults\" >/dev/null")
                       .arg(m_dir)
                       .arg(m_port)) +
        QStringLiteral("; sed 's/^CommLog=1/CommLog=0/' /etc/odbcinst.ini > %1/odbc/odbcinst.ini")
            .arg(m_dir);
    if (!shell(setup)) {
        m_error = QStringLiteral("cannot make a PostgreSQL cluster in ") + m_dir;
        return;
    }
    // The data sources already set up (the suite's shared server) stay
    // reachable beside this one, and come back alone when it goes.
    const QByteArray previousOdbc = qgetenv("ODBCSYSINI");
    QByteArray sources;
    // The added newline keeps the new section's header on a line of its own when the old file ends
    // without one.
    if (!previousOdbc.isEmpty()) {
        QFile previous(QFile::decodeName(previousOdbc) + QStringLiteral("/odbc.ini"));
        if (previous.open(QIODevice::ReadOnly))
            sources = previous.readAll() + '\n';
    }
    QFile ini(m_dir + QStringLiteral("/odbc/odbc.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(sources + QStringLiteral("[%1]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\n"
                                       "Port=%2\nDatabase=faults\n")
                            .arg(dsn())
                            .arg(m_port)
                            .toUtf8());
    ini.close();
    m_odbcSetUp.emplace("ODBCSYSINI", QFile::encodeName(m_dir + QStringLiteral("/odbc")));
}

OwnPostgres::~OwnPostgres() {
    // The folder name is still empty when initdb was not found. After a failed setup it is set, so
    // whatever was made is stopped and removed.
    if (m_dir.isEmpty())
        return;
    shell(killCommand() + QStringLiteral(" 2>/dev/null"));
    QDir(m_dir).removeRecursively();
}

// pg_ctl waits until the server is up (or its process ended) or gone; "-t"
// lifts its own limit of 60 s, so that a slow machine's start is no failure
// (ctest's limit catches a server that never comes).
QString OwnPostgres::killCommand() const {
    // Immediate mode ends the server without a clean shutdown, as a crash would; the next start
    // recovers from the write-ahead log.
    return asPostgres(
        QStringLiteral("%1/pg_ctl -D %2/data -m immediate -w -t 86400 stop >/dev/null 2>&1")
            .arg(kPgBin, m_dir));
}

QString OwnPostgres::startCommand() const {
    // With fsync off, commits do not wait for the disk. They still survive killCommand, since the
    // operating system keeps what the server has written.
    return asPostgres(QStringLiteral("%1/pg_ctl -D %2/data -l %2/log -w -t 86400 -o \"-p %3 -k "
                                     "%2/sock -c "
                                     "listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null")
                          .arg(kPgBin, m_dir)
                          .arg(m_port));
}

bool OwnPostgres::killNow() const {
    return shell(killCommand());
}
bool OwnPostgres::start() const {
    return shell(startCommand());
}

QString OwnPostgres::odbcString() const {
    return QStringLiteral(
               "DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=%1;Database=faults;"
               "UID=postgres;PWD={%2}")
        .arg(m_port)
        .arg(password());
}

QString OwnPostgres::moduleConnectionString() const {
    // Names the data source, not a host and port, so it relies on the odbc.ini section the
    // constructor wrote.
    return QStringLiteral("Provider=SQLOLEDB.1;Password=%1;Persist Security Info=True;User "
                          "ID=postgres;Initial Catalog=faults;Data Source=%2")
        .arg(password(), dsn());
}

} // namespace rostavel::test

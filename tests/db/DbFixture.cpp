/*
 * Provides the databases that the database tests run against: a SQLite file in a temporary folder,
 * and a PostgreSQL database of its own when a test server is configured. setUp creates both from
 * the schema files and registers a named Qt connection for each, through which the other methods
 * read, empty or rebuild the tables. It has to succeed before those methods are used. An empty
 * m_pgDatabase means that there is no PostgreSQL side, and the destructor drops that database
 * otherwise.
 */
#include "tests/db/DbFixture.h"

#include "platform/db/ConnectionString.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace rostavel::test {
namespace {

// Qt keeps connections by name for the whole process, so two fixtures alive at once would replace
// each other's connections.
const QString kSqliteChecker = QStringLiteral("fixture-sqlite");
const QString kPgChecker = QStringLiteral("fixture-pg");

} // namespace

DbFixture::DbFixture() : m_dir(std::make_unique<TempDir>()) {}

// The connection is given up before its database is dropped, and FORCE ends sessions that others
// still hold. The SQLite file goes later, with m_dir.
DbFixture::~DbFixture() {
    QSqlDatabase::removeDatabase(kSqliteChecker);
    if (!m_pgDatabase.isEmpty()) {
        QSqlDatabase::removeDatabase(kPgChecker);
        runOnTestServer(
            QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
    }
}

QString DbFixture::sqliteFile() const {
    return m_dir->file(QStringLiteral("hr data.db"));
}

// Runs a schema file one statement at a time and stops at the first failure, with the reason in
// why; statements already run are not rolled back. The split is at every semicolon, so a schema
// file must not have one inside a literal, a function body or a comment at the end of a line.
bool runSchema(QSqlDatabase& db, const QString& file, QString* why) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read ") + file;
        return false;
    }
    QString text;
    // Whole-line comments go before the split, since a semicolon in one would cut it into a false
    // statement.
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (!line.trimmed().startsWith(QLatin1String("--")))
            text += line + QLatin1Char('\n');
    for (const QString& statement : text.split(QLatin1Char(';'))) {
        if (statement.trimmed().isEmpty())
            continue;
        QSqlQuery q(db);
        if (!q.exec(statement)) {
            *why = statement + QStringLiteral(": ") + q.lastError().text();
            return false;
        }
    }
    return true;
}

bool DbFixture::setUp(QString* why) {
    {
        // The handle ends with this block, but the connection stays registered under its name for
        // checker().
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kSqliteChecker);
        db.setDatabaseName(sqliteFile());
        if (!db.open() ||
            !runSchema(db, QStringLiteral(ROSTAVEL_SOURCE_DIR "/schema/sqlite.sql"), why))
            return false;
    }
    // Without a server the set-up still succeeds, with SQLite alone.
    if (postgres().host.isEmpty())
        return true;
    // The process id keeps test programs running side by side apart: process 4242 uses
    // rostavel_db_4242. A leftover of an earlier process with the same id is dropped first.
    m_pgDatabase = QStringLiteral("rostavel_db_%1").arg(QCoreApplication::applicationPid());
    *why = runOnTestServer(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_pgDatabase));
    // runOnTestServer returns the error text, and empty means success.
    if (why->isEmpty())
        *why = runOnTestServer(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase));
    if (!why->isEmpty())
        return false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), kPgChecker);
    db.setDatabaseName(postgres().odbcString(m_pgDatabase));
    if (!db.open()) {
        *why = db.lastError().text();
        return false;
    }
    return runSchema(db, QStringLiteral(ROSTAVEL_SOURCE_DIR "/schema/postgresql.sql"), why);
}

// A null password or user takes the server's own, while a pointer to an empty string really passes
// an empty one. Data Source is the SQLite path, "host,port" for PostgreSQL (such as "db1,5432"),
// or the DSN name when it is reached as a data source.
QString DbFixture::connectionString(const Backend& backend, const QString* password,
                                    const QString* user) const {
    using db::buildAttribute;
    const PostgresServer s = postgres();
    QString source = sqliteFile();
    if (backend == Backend(Engine::PostgreSQL))
        source = QStringLiteral("%1,%2").arg(s.host).arg(s.port);
    else if (backend == Backend(Engine::PostgreSQL, Backend::Reach::DataSource))
        source = s.dsn;
    return QStringLiteral("Provider=SQLOLEDB.1;") +
           buildAttribute(u"Password", password ? *password : s.password) +
           QStringLiteral(";Persist Security Info=True;") +
           buildAttribute(u"User ID", user ? *user : s.user) + QStringLiteral(";") +
           buildAttribute(u"Initial Catalog", m_pgDatabase) + QStringLiteral(";") +
           buildAttribute(u"Data Source", source) +
           QStringLiteral(";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
                          "Application Name=Tavrella;Workstation ID=ws1");
}

QString DbFixture::postgresOdbcString() const {
    return m_pgDatabase.isEmpty() ? QString() : postgres().odbcString(m_pgDatabase);
}

QSqlDatabase DbFixture::checker(Engine engine) const {
    return QSqlDatabase::database(engine == Engine::PostgreSQL ? kPgChecker : kSqliteChecker);
}

void DbFixture::clear(Engine engine) {
    QSqlQuery q(checker(engine));
    // Emp is emptied before Dept, so rows in Emp that refer to Dept cannot block the second
    // delete.
    q.exec(QStringLiteral("DELETE FROM Emp"));
    q.exec(QStringLiteral("DELETE FROM Dept"));
}

bool DbFixture::remakeTables(Engine engine) {
    QSqlDatabase db = checker(engine);
    QSqlQuery q(db);
    QString why;
    const QString schema = engine == Engine::PostgreSQL
                               ? QStringLiteral(ROSTAVEL_SOURCE_DIR "/schema/postgresql.sql")
                               : QStringLiteral(ROSTAVEL_SOURCE_DIR "/schema/sqlite.sql");
    const bool ok = q.exec(QStringLiteral("DROP TABLE IF EXISTS Emp")) &&
                    q.exec(QStringLiteral("DROP TABLE IF EXISTS Dept")) &&
                    runSchema(db, schema, &why);
    // Only one of the two texts is filled: q holds the error of a failed DROP, why that of a
    // failed schema statement.
    if (!ok)
        qWarning("remaking the tables failed: %s%s", qPrintable(q.lastError().text()),
                 qPrintable(why));
    return ok;
}

// Gives the first column of the first row. No row and a failed query both give an invalid
// QVariant; only the failure also prints a warning.
QVariant DbFixture::scalar(Engine engine, const QString& sql) {
    QSqlQuery q(checker(engine));
    if (!q.exec(sql))
        qWarning("check failed: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return q.next() ? q.value(0) : QVariant();
}

} // namespace rostavel::test

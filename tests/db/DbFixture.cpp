#include "tests/db/DbFixture.h"

#include "platform/db/ConnectionString.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace rostavel::test {
namespace {

const QString kSqliteChecker = QStringLiteral("fixture-sqlite");
const QString kPgChecker = QStringLiteral("fixture-pg");

QString pgOdbc(const QString& database) {
    const PostgresServer s = postgres();
    return QStringLiteral("DRIVER={%1};Servername=%2;Port=%3;Database=%4;UID=%5;PWD={%6}")
        .arg(s.driver, s.host)
        .arg(s.port)
        .arg(database, s.user, s.password);
}

} // namespace

DbFixture::DbFixture() : m_dir(std::make_unique<TempDir>()) {}

DbFixture::~DbFixture() {
    QSqlDatabase::removeDatabase(kSqliteChecker);
    if (!m_pgDatabase.isEmpty()) {
        QSqlDatabase::removeDatabase(kPgChecker);
        QSqlDatabase admin =
            QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("fx-drop"));
        admin.setDatabaseName(pgOdbc(postgres().database));
        if (admin.open())
            QSqlQuery(admin).exec(
                QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
        admin = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("fx-drop"));
    }
}

QStringList DbFixture::backends() {
    return {QStringLiteral("sqlite"), QStringLiteral("pg-dsnless"), QStringLiteral("pg-dsn")};
}

QString DbFixture::sqliteFile() const {
    return m_dir->file(QStringLiteral("hr data.db"));
}

bool runSchema(QSqlDatabase& db, const QString& file, QString* why) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read ") + file;
        return false;
    }
    QString text;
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
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kSqliteChecker);
        db.setDatabaseName(sqliteFile());
        if (!db.open() ||
            !runSchema(db, QStringLiteral(ROSTAVEL_SOURCE_DIR "/schema/sqlite.sql"), why))
            return false;
    }
    if (postgres().host.isEmpty())
        return true;
    m_pgDatabase = QStringLiteral("rostavel_db_%1").arg(QCoreApplication::applicationPid());
    {
        QSqlDatabase admin =
            QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("fx-admin"));
        admin.setDatabaseName(pgOdbc(postgres().database));
        bool ok = admin.open();
        QSqlQuery q(admin);
        ok = ok && q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_pgDatabase)) &&
             q.exec(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase));
        if (!ok)
            *why = admin.lastError().text() + q.lastError().text();
        q = QSqlQuery();
        admin = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("fx-admin"));
        if (!ok)
            return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), kPgChecker);
    db.setDatabaseName(pgOdbc(m_pgDatabase));
    if (!db.open()) {
        *why = db.lastError().text();
        return false;
    }
    return runSchema(db, QStringLiteral(ROSTAVEL_SOURCE_DIR "/schema/postgresql.sql"), why);
}

QString DbFixture::connectionString(const QString& backend, const QString* password) const {
    using db::buildAttribute;
    const PostgresServer s = postgres();
    QString source = sqliteFile();
    if (backend == u"pg-dsnless")
        source = QStringLiteral("%1,%2").arg(s.host).arg(s.port);
    else if (backend == u"pg-dsn")
        source = s.dsn;
    return QStringLiteral("Provider=SQLOLEDB.1;") +
           buildAttribute(u"Password", password ? *password : s.password) +
           QStringLiteral(";Persist Security Info=True;") + buildAttribute(u"User ID", s.user) +
           QStringLiteral(";") + buildAttribute(u"Initial Catalog", m_pgDatabase) +
           QStringLiteral(";") + buildAttribute(u"Data Source", source) +
           QStringLiteral(";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
                          "Application Name=Tavrella;Workstation ID=ws1");
}

QSqlDatabase DbFixture::checker(const QString& backend) const {
    return QSqlDatabase::database(isPostgres(backend) ? kPgChecker : kSqliteChecker);
}

void DbFixture::clear(const QString& backend) {
    QSqlQuery q(checker(backend));
    q.exec(QStringLiteral("DELETE FROM Emp"));
    q.exec(QStringLiteral("DELETE FROM Dept"));
}

bool DbFixture::remakeTables(const QString& backend) {
    QSqlDatabase db = checker(backend);
    QSqlQuery q(db);
    QString why;
    const QString schema = isPostgres(backend)
                               ? QStringLiteral(ROSTAVEL_SOURCE_DIR "/schema/postgresql.sql")
                               : QStringLiteral(ROSTAVEL_SOURCE_DIR "/schema/sqlite.sql");
    const bool ok = q.exec(QStringLiteral("DROP TABLE IF EXISTS Emp")) &&
                    q.exec(QStringLiteral("DROP TABLE IF EXISTS Dept")) &&
                    runSchema(db, schema, &why);
    if (!ok)
        qWarning("remaking the tables failed: %s%s", qPrintable(q.lastError().text()),
                 qPrintable(why));
    return ok;
}

QVariant DbFixture::scalar(const QString& backend, const QString& sql) {
    QSqlQuery q(checker(backend));
    if (!q.exec(sql))
        qWarning("check failed: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return q.next() ? q.value(0) : QVariant();
}

} // namespace rostavel::test

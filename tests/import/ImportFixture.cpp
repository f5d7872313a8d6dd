/*
 * Builds the Emp and Dept tables for one test, reads them back over a connection of its own, and
 * makes a module wired to the same data. Both constructors finish in open(), which makes the
 * tables anew, unless an earlier step failed and left its reason in m_error. The other members
 * find the connection again by m_name, a fresh UUID for each object, so several objects can live
 * in one process.
 */
#include "tests/import/ImportFixture.h"

#include "tests/support/OwnPostgres.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace rostavel::test {

namespace {

// Column widths as the reference schemas declare them, held to on SQLite
// by the same CHECKs; Active is a number so that "Update Emp Set Active =
// 0" works on every engine.
QStringList createTables(Engine engine) {
    const bool sqlite = engine == Engine::SQLite;
    auto column = [sqlite](const char* name, int width) {
        QString text = QStringLiteral("%1 varchar(%2)").arg(QLatin1String(name)).arg(width);
        // SQLite does not enforce the width of a varchar, so the CHECK does: Pin becomes "Pin
        // varchar(4) check (length(Pin) <= 4)".
        if (sqlite)
            text += QStringLiteral(" check (length(%1) <= %2)").arg(QLatin1String(name)).arg(width);
        return text;
    };
    return {
        QStringLiteral("create table Dept (%1)").arg(column("MyNo", 12)),
        QStringLiteral("create table Emp (%1, %2, %3, %4, %5, %6, %7, %8, Active smallint)")
            .arg(column("MyNo", 12), column("Badge", 12), column("Dept", 12), column("Pin", 4),
                 column("FirstName", 20), column("LastName", 20), column("CField1", 50),
                 column("CField2", 50)),
        QStringLiteral("create index EmpMyNo on Emp (MyNo)"),
        QStringLiteral("create index DeptMyNo on Dept (MyNo)"),
    };
}

// Keeps a null apart from an empty string; toString() alone gives empty text for both.
QString shown(const QVariant& v) {
    return v.isNull() ? QStringLiteral("<null>") : v.toString();
}

} // namespace

ImportDb::ImportDb(Engine engine, const QString& folder)
    : m_engine(engine), m_name(QUuid::createUuid().toString()) {
    if (engine == Engine::SQLite) {
        const QString file = folder + QStringLiteral("/import.db");
        // Private to its owner, as the README has the database made: the
        // service warns about a database that every local user may read.
        QFile made(file);
        // The empty file is made before SQLite opens it, so the permissions are in place before
        // any data is; SQLite takes an empty file as a new database.
        if (!made.exists() && made.open(QIODevice::WriteOnly))
            made.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        m_connectionString = QStringLiteral("Provider=SQLOLEDB.1;Data Source=") + file;
        open(db);
        // m_ownDatabase stays false here, so the destructor only closes the connection and leaves
        // the file in the folder.
        return;
    }
    m_error = engineMissing(engine);
    if (!m_error.isEmpty())
        return;
    const PostgresServer s = postgres();
    // A database of this object's own: another suite may be using the
    // server's test database at the same time.
    static int made = 0;
    // The process id separates suites running side by side, the counter the objects within one:
    // the second object of process 4120 gets rostavel_import_4120_2.
    m_pgDatabase =
        QStringLiteral("rostavel_import_%1_%2").arg(QCoreApplication::applicationPid()).arg(++made);
    // An earlier process with the same id may have ended without its destructor running. FORCE
    // ends sessions still connected to the database, which would otherwise block the drop.
    m_error = runOnTestServer(
        QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
    if (m_error.isEmpty())
        m_error = runOnTestServer(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase));
    if (!m_error.isEmpty())
        return;
    // Set only once CREATE DATABASE has succeeded, so the destructor drops nothing that this
    // object did not make.
    m_ownDatabase = true;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
    db.setDatabaseName(s.odbcString(m_pgDatabase));
    // The four texts go to one arg() call, which fills all the places in a single pass; with
    // chained calls, a "%2" inside the password would be replaced too.
    m_connectionString = QStringLiteral("Provider=SQLOLEDB.1;Password=%1;Persist Security "
                                        "Info=True;User ID=%2;Initial Catalog=%3;Data Source=%4")
                             .arg(s.password, s.user, m_pgDatabase, s.dsn);
    open(db);
}

ImportDb::ImportDb(const OwnPostgres& server)
    : m_engine(Engine::PostgreSQL), m_name(QUuid::createUuid().toString()) {
    if (!server.ok()) {
        m_error = server.error();
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
    db.setDatabaseName(server.odbcString());
    m_connectionString = server.moduleConnectionString();
    open(db);
}

void ImportDb::open(QSqlDatabase db) {
    if (!db.open()) {
        m_error = db.lastError().text();
        return;
    }
    // Dropping a table also drops its indexes and triggers, so the index names are free again and
    // no refusing trigger outlives its test.
    exec(QStringLiteral("drop table if exists Emp"));
    exec(QStringLiteral("drop table if exists Dept"));
    // A failed drop is forgotten here, but a table still in place makes its "create table" fail
    // below, and that error is kept.
    m_error.clear();
    for (const QString& sql : createTables(m_engine))
        if (!exec(sql))
            return;
}

ImportDb::~ImportDb() {
    // The false keeps database() from opening the connection. The temporary handle is gone by the
    // end of this statement, as removeDatabase() needs. If a constructor returned before adding
    // the connection, both calls do nothing.
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
    if (m_ownDatabase)
        runOnTestServer(
            QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
}

bool ImportDb::exec(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(m_name));
    if (q.exec(sql))
        return true;
    // A later success does not clear this, so ok() stays false after one failed statement.
    m_error = sql + QStringLiteral(": ") + q.lastError().text();
    return false;
}

QList<QStringList> ImportDb::empRows(const QString& myNo) {
    QSqlQuery q(QSqlDatabase::database(m_name));
    q.prepare(QStringLiteral("select MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, "
                             "CField2, Active from Emp where MyNo = ?"));
    q.addBindValue(myNo);
    QList<QStringList> rows;
    // A failed query and an unknown MyNo both give an empty list; m_error tells them apart.
    if (!q.exec()) {
        m_error = q.lastError().text();
        return rows;
    }
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < 8; ++i)
            row << shown(q.value(i));
        row << (q.value(8).isNull() ? QStringLiteral("<null>")
                                    : QString::number(q.value(8).toInt()));
        rows << row;
    }
    return rows;
}

namespace {
// Returns -1 when the statement fails or gives no row, a value no count can have.
int scalar(const QString& connection, const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(connection));
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}
} // namespace

int ImportDb::empCount() {
    return scalar(m_name, QStringLiteral("select count(*) from Emp"));
}

int ImportDb::activeCount() {
    // A null Active makes the comparison null, so such a row is not counted.
    return scalar(m_name, QStringLiteral("select count(*) from Emp where Active <> 0"));
}

QStringList ImportDb::deptCodes() {
    QSqlQuery q(QSqlDatabase::database(m_name));
    QStringList codes;
    if (q.exec(QStringLiteral("select MyNo from Dept order by MyNo")))
        while (q.next())
            codes << q.value(0).toString();
    return codes;
}

QStringList ImportDb::snapshot() {
    QSqlQuery q(QSqlDatabase::database(m_name));
    QStringList rows;
    // The failure is returned as the only row, so it cannot pass for an empty table or match a
    // good snapshot.
    if (!q.exec(QStringLiteral("select MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, "
                               "CField2, Active from Emp")))
        return {QStringLiteral("Emp could not be read: ") + q.lastError().text()};
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < 9; ++i)
            values << shown(q.value(i));
        rows << QStringLiteral("Emp ") + values.join(u'|');
    }
    if (!q.exec(QStringLiteral("select MyNo from Dept")))
        return {QStringLiteral("Dept could not be read: ") + q.lastError().text()};
    while (q.next())
        rows << QStringLiteral("Dept ") + shown(q.value(0));
    // Neither query has an "order by", so the engine may return rows in any order; sorting makes
    // two snapshots comparable, and duplicate rows stay in.
    rows.sort();
    return rows;
}

// Nothing is quoted, so a comma in dept or lastName would shift the later fields. Employee 7 with
// the defaults gives "7,B7,D1,1234,Anna,Berg,,,1".
QByteArray rosterLine(int employee, const QByteArray& dept, const QByteArray& lastName) {
    return QByteArray::number(employee) + ",B" + QByteArray::number(employee) + ',' + dept +
           ",1234,Anna," + lastName + ",,,1\n";
}

QByteArray roster(int first, int last) {
    QByteArray lines;
    for (int e = first; e <= last; ++e)
        lines += rosterLine(e);
    return lines;
}

// n must be at least 1: with 0 the values list is empty and the insert fails. The department is
// added only after the employees went in.
bool seedRoster(ImportDb& db, int n) {
    QStringList rows;
    for (int e = 1; e <= n; ++e)
        rows << QStringLiteral("('%1', 'B%1', 'D1', '1234', 'Anna', 'Berg', '', '', 1)").arg(e);
    return db.exec(QStringLiteral("insert into Emp (MyNo, Badge, Dept, Pin, FirstName, LastName, "
                                  "CField1, CField2, Active) values ") +
                   rows.join(u", ")) &&
           db.exec(QStringLiteral("insert into Dept (MyNo) values ('D1')"));
}

std::unique_ptr<TRostavel> makeModule(const ImportDb& db, const QDateTime& now) {
    TRostavelHost host;
    // Captured by copy, because the module outlives this call and the caller's reference.
    host.now = [now] { return now; };
    host.eventSource = QStringLiteral("RostavelService");
    host.environment = EnvironmentSettings::fromEnvironment(); // as the program at start
    auto m = std::make_unique<TRostavel>(host);
    // The connection string has to be set before open() uses it.
    m->dbData.setConnectionString(db.connectionString());
    m->dbData.open();
    return m;
}

} // namespace rostavel::test

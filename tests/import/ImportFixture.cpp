#include "tests/import/ImportFixture.h"

#include "tests/support/TestEnvironment.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace rostavel::test {

namespace {

// Column widths as the reference schemas declare them; Active is a number
// so that "Update Emp Set Active = 0" works on every engine.
const QStringList kCreate = {
    QStringLiteral("create table Dept (MyNo varchar(12))"),
    QStringLiteral("create table Emp (MyNo varchar(12), Badge varchar(12), Dept varchar(12), "
                   "Pin varchar(4), FirstName varchar(20), LastName varchar(20), "
                   "CField1 varchar(50), CField2 varchar(50), Active smallint)"),
    QStringLiteral("create index EmpMyNo on Emp (MyNo)"),
    QStringLiteral("create index DeptMyNo on Dept (MyNo)"),
};

QString shown(const QVariant& v) {
    return v.isNull() ? QStringLiteral("<null>") : v.toString();
}

} // namespace

ImportDb::ImportDb(Engine engine, const QString& folder)
    : m_engine(engine), m_name(QUuid::createUuid().toString()) {
    QSqlDatabase db;
    if (engine == Engine::SQLite) {
        const QString file = folder + QStringLiteral("/import.db");
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        m_connectionString = QStringLiteral("Provider=SQLOLEDB.1;Data Source=") + file;
    } else {
        const PostgresServer s = postgres();
        if (s.host.isEmpty()) {
            m_error = QStringLiteral("PostgreSQL test server not configured");
            return;
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        // The reading connection goes DSN-less: Qt's ODBC driver does not
        // find data sources by name through unixODBC's wide-character calls.
        db.setDatabaseName(
            QStringLiteral("DRIVER={%1};Servername=%2;Port=%3;Database=%4;UID=%5;PWD={%6}")
                .arg(s.driver, s.host)
                .arg(s.port)
                .arg(s.database, s.user, s.password));
        m_connectionString =
            QStringLiteral("Provider=SQLOLEDB.1;Password=%1;Persist Security "
                           "Info=True;User ID=%2;Initial Catalog=%3;Data Source=%4")
                .arg(s.password, s.user, s.database, s.dsn);
    }
    if (!db.open()) {
        m_error = db.lastError().text();
        return;
    }
    exec(QStringLiteral("drop table if exists Emp"));
    exec(QStringLiteral("drop table if exists Dept"));
    for (const QString& sql : kCreate)
        if (!exec(sql))
            return;
}

ImportDb::~ImportDb() {
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
}

bool ImportDb::exec(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(m_name));
    if (q.exec(sql))
        return true;
    m_error = sql + QStringLiteral(": ") + q.lastError().text();
    return false;
}

QList<QStringList> ImportDb::empRows(const QString& myNo) {
    QSqlQuery q(QSqlDatabase::database(m_name));
    q.prepare(QStringLiteral("select MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, "
                             "CField2, Active from Emp where MyNo = ?"));
    q.addBindValue(myNo);
    QList<QStringList> rows;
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

std::unique_ptr<TRostavel> makeModule(const ImportDb& db, const QDateTime& now) {
    TRostavelHost host;
    host.now = [now] { return now; };
    host.eventSource = QStringLiteral("RostavelService");
    auto m = std::make_unique<TRostavel>(host);
    m->dbData.setConnectionString(db.connectionString());
    m->dbData.open();
    return m;
}

} // namespace rostavel::test

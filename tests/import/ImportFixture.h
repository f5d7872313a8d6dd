#pragma once

// A database for the import tests: a fresh SQLite file, a fresh database of
// its own on the PostgreSQL test server, or the database of a server of the
// test's own (OwnPostgres), with Emp and Dept made anew, a module connected
// to it, and a second, independent connection to read what the module
// wrote. Suites that run side by side never share a database.
#include "service/TRostavel.h"
#include "tests/support/Engine.h"
#include "tests/support/TestEnvironment.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace rostavel::test {

class OwnPostgres;

class ImportDb {
public:
    // Throws nothing; check ok() (an engine missing here gives ok() false
    // with engineMissing's reason in error()).
    ImportDb(Engine engine, const QString& folder);
    // Emp and Dept made anew in the database of a server of the test's own.
    explicit ImportDb(const OwnPostgres& server);
    ~ImportDb();

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    Engine engine() const { return m_engine; }

    // The module's connection string for this database.
    QString connectionString() const { return m_connectionString; }
    // The PostgreSQL database's name (DATABASENAME); empty for SQLite.
    QString pgDatabase() const { return m_pgDatabase; }

    // Runs a statement on the reading connection; false on failure.
    bool exec(const QString& sql);
    // Every Emp row with that MyNo, as {MyNo, Badge, Dept, Pin, FirstName,
    // LastName, CField1, CField2, Active as "1"/"0"}; a null value shows as
    // "<null>".
    QList<QStringList> empRows(const QString& myNo);
    int empCount();
    QStringList deptCodes(); // sorted
    int activeCount();
    // Every row of Emp and Dept, one text per row, sorted: a database that
    // nothing changed gives the same list again.
    QStringList snapshot();

private:
    void open(QSqlDatabase db);
    Engine m_engine;
    QString m_name;
    QString m_pgDatabase; // made for this object on the shared server
    bool m_ownDatabase = false;
    QString m_connectionString;
    QString m_error;
};

// A roster of active employees, the file's lines and the same rows stored:
// employee e is "e,Be,D1,1234,Anna,Berg,,,1", all in department D1.
QByteArray rosterLine(int employee, const QByteArray& dept = "D1",
                      const QByteArray& lastName = "Berg");
QByteArray roster(int first, int last); // employees first to last
// Stores employees 1 to n and department D1 in one statement each; false
// (with the reason in db.error()) on failure.
bool seedRoster(ImportDb& db, int n);

// A module connected to the database, with its clock fixed.
std::unique_ptr<TRostavel> makeModule(const ImportDb& db, const QDateTime& now);

} // namespace rostavel::test

// Declares `db`, an ImportDb of `engine` in `folder`. An engine missing
// here is skipped or failed as ROSTAVEL_REQUIRE_ENGINE says; a database
// that cannot be made fails the test.
#define ROSTAVEL_OPEN_IMPORT_DB(db, engine, folder)                                                \
    ROSTAVEL_REQUIRE_ENGINE(engine);                                                               \
    rostavel::test::ImportDb db((engine), (folder));                                               \
    QVERIFY2(db.ok(), qPrintable(db.error()))

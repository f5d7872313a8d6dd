#pragma once

// A database for the import tests: a fresh SQLite file or the PostgreSQL
// test server, with Emp and Dept made anew, a module connected to it, and a
// second, independent connection to read what the module wrote.
#include "service/TRostavel.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace rostavel::test {

enum class Engine { SQLite, PostgreSQL };

class ImportDb {
public:
    // Throws nothing; check ok() (a skipped PostgreSQL gives ok() false
    // with the reason in error()).
    ImportDb(Engine engine, const QString& folder);
    ~ImportDb();

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    Engine engine() const { return m_engine; }

    // The module's connection string for this database.
    QString connectionString() const { return m_connectionString; }

    // Runs a statement on the reading connection; false on failure.
    bool exec(const QString& sql);
    // Every Emp row with that MyNo, as {MyNo, Badge, Dept, Pin, FirstName,
    // LastName, CField1, CField2, Active as "1"/"0"}; a null value shows as
    // "<null>".
    QList<QStringList> empRows(const QString& myNo);
    int empCount();
    QStringList deptCodes(); // sorted
    int activeCount();

private:
    Engine m_engine;
    QString m_name;
    QString m_connectionString;
    QString m_error;
};

// A module connected to the database, with its clock fixed.
std::unique_ptr<TRostavel> makeModule(const ImportDb& db, const QDateTime& now);

} // namespace rostavel::test

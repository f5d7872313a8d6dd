#pragma once

#include "tests/support/Engine.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <memory>

// The databases the access-layer suite runs over, made fresh for one test
// program: an SQLite file in a temporary folder (always), and a database of
// its own on the PostgreSQL test server (when configured), reached DSN-less
// and through the test data source. Each is filled from the reference
// schema in schema/. Checks read through a separate connection of their own.
namespace rostavel::test {

class TempDir;

class DbFixture {
public:
    DbFixture();
    ~DbFixture();

    // Creates the databases. Returns false (and says why) on failure.
    bool setUp(QString* why);

    // The connection string of a backend, with another password (and login)
    // when given.
    QString connectionString(const Backend& backend, const QString* password = nullptr,
                             const QString* user = nullptr) const;

    // Removes every row of Emp and Dept.
    void clear(Engine engine);
    // Makes an engine's Emp and Dept anew from the reference schema (after a
    // test changed them). False when that fails.
    bool remakeTables(Engine engine);
    bool remakeSqliteTables() { return remakeTables(Engine::SQLite); }
    // Runs a statement through the checking connection; the first column of
    // its first row (an invalid QVariant when none).
    QVariant scalar(Engine engine, const QString& sql);

    QString sqliteFile() const;
    // The ODBC string of the PostgreSQL database, for a connection of a
    // test's own (in another thread, say); empty when none is configured.
    QString postgresOdbcString() const;

private:
    QSqlDatabase checker(Engine engine) const;
    std::unique_ptr<TempDir> m_dir;
    QString m_pgDatabase;
};

// Runs every statement of a schema file (";"-separated, "--" comments).
bool runSchema(QSqlDatabase& db, const QString& file, QString* why);

} // namespace rostavel::test

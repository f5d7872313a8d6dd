#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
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

    // The backends: "sqlite", "pg-dsnless", "pg-dsn".
    static QStringList backends();
    static bool isPostgres(const QString& backend) { return backend.startsWith(u"pg"); }

    // Creates the databases. Returns false (and says why) on failure.
    bool setUp(QString* why);

    // The connection string of a backend, with another password when given.
    QString connectionString(const QString& backend, const QString* password = nullptr) const;

    // Removes every row of Emp and Dept.
    void clear(const QString& backend);
    // Makes a backend's Emp and Dept anew from the reference schema (after a
    // test changed them). False when that fails.
    bool remakeTables(const QString& backend);
    bool remakeSqliteTables() { return remakeTables(QStringLiteral("sqlite")); }
    // Runs a statement through the checking connection; the first column of
    // its first row (an invalid QVariant when none).
    QVariant scalar(const QString& backend, const QString& sql);

    QString sqliteFile() const;

private:
    QSqlDatabase checker(const QString& backend) const;
    std::unique_ptr<TempDir> m_dir;
    QString m_pgDatabase;
};

// Runs every statement of a schema file (";"-separated, "--" comments).
bool runSchema(QSqlDatabase& db, const QString& file, QString* why);

} // namespace rostavel::test

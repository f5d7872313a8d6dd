#pragma once

#include <QByteArrayList>
#include <QString>

namespace rostavel::bench {

// The database under test, reached straight through its own C API.
struct Target {
    QString sqliteFile;                      // set for SQLite
    QByteArray pgConnInfo;                   // set for PostgreSQL (libpq conninfo)
    // The embedded default: the reference schema puts the file in WAL mode.
    // The import then reads back what its own connection uses, and the
    // straight loop runs with the same settings.
    QByteArray sqliteJournalMode = "wal";
    int sqliteSynchronous = 1; // 0 off, 1 normal, 2 full
};

// Makes Emp and Dept anew, with the reference schema's indexes, and seeds
// the employees of even line number. Throws std::runtime_error on failure.
void seed(const Target& t, int lines);

// The same statements as the import, one autocommitted statement at a time,
// in a minimal loop: department look-up and insert, employee look-up, then
// insert, or update of the row found (by rowid / ctid). Returns seconds.
double straightLoop(const Target& t, const QByteArrayList& lines);

} // namespace rostavel::bench

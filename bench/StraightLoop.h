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

// Makes Emp and Dept anew, with the reference schema's indexes (and on
// SQLite its CHECKs on the widths), and seeds the employees of even line
// number. Throws std::runtime_error on failure.
void seed(const Target& t, int lines);

// The same statements as the import, one autocommitted statement at a time,
// in a minimal loop: department look-up and insert, employee look-up, then
// insert, or update of the row found (by rowid / ctid). Returns seconds.
double straightLoop(const Target& t, const QByteArrayList& lines);

// The database's own bulk load of the same file, in one transaction: the
// fields into a temporary table (COPY FROM STDIN, as psql's \copy does; a
// prepared insert per row, as sqlite3's .import does), then a set upsert
// (missing departments, updates of the known employees with the PIN rule,
// inserts of the new ones). Returns seconds.
double bulkLoad(const Target& t, const QByteArrayList& lines);

// Checks the tables against the file: one Dept row per department code,
// one Emp row per line holding that line's values (a seeded employee keeps
// its PIN "0000" when the line says "N"), nothing else. Returns an empty
// text when they match, else what differs first.
QString verify(const Target& t, const QByteArrayList& lines);

} // namespace rostavel::bench

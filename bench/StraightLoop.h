#pragma once

#include "bench/BenchFile.h"

#include <QByteArrayList>
#include <QString>

namespace rostavel::bench {

// The database under test, reached straight through its own C API.
struct Target {
    QString sqliteFile;    // set for SQLite
    QByteArray pgConnInfo; // set for PostgreSQL (libpq conninfo)
    // The embedded default: the reference schema puts the file in WAL mode.
    // The import then reads back what its own connection uses, and the
    // straight loop runs with the same settings.
    QByteArray sqliteJournalMode = "wal";
    int sqliteSynchronous = 1;            // 0 off, 1 normal, 2 full
    QByteArray pgActiveType = "smallint"; // Emp.Active on PostgreSQL (the dataset's)
};

// Makes Emp and Dept anew, with the reference schema's indexes (and on
// SQLite its CHECKs on the widths; on PostgreSQL Active of the dataset's
// type), and seeds the dataset's stored employees and departments. Throws
// std::runtime_error on failure.
void seed(const Target& t, const Dataset& d);

// The same statements as the import, one autocommitted statement at a time,
// in a minimal loop: department look-up and insert, employee look-up, then
// insert, or update of the row found (by rowid / ctid). Returns seconds.
double straightLoop(const Target& t, const QByteArrayList& lines);

// The database's own bulk load of the same file, in one transaction: the
// fields into a temporary table (COPY FROM STDIN, as psql's \copy does; a
// prepared insert per row, as sqlite3's .import does), then a set upsert
// (missing departments, updates of the known employees with the PIN rule,
// inserts of the new ones; the last line of an employee wins, its PIN from
// the last line carrying one). Returns seconds.
double bulkLoad(const Target& t, const QByteArrayList& lines);

// Checks the tables against the dataset: one Dept row per stored department
// and per other code of the file, one Emp row per employee holding its last
// line's values (the PIN of its last line that carries one, else a stored
// employee's "0000" and a new one's ""), nothing else. Returns an empty text
// when they match, else what differs first.
QString verify(const Target& t, const Dataset& d, const QByteArrayList& lines);

} // namespace rostavel::bench

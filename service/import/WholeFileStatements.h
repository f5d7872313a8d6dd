#pragma once

#include "service/import/EmployeeRecord.h"

#include <QString>
#include <span>

// The statements of whole-file import. The lines go to the temporary table
// rostavel_lines (seq, their position among the lines sent; a text column
// per column of Emp, kEmpColumns; haspin, active, fits: a new employee's
// insert takes the line whole, deptfits: its department code fits Dept);
// rostavel_keys holds per employee number its lines (nlines, lastseq, the
// first line that fits as insertseq, the last carrying a PIN as pinseq)
// and how many rows of Emp it has (matches); rostavel_updates the values
// that the first row of each employee is given.
namespace rostavel::wholefile {

// The name of a column of Emp in rostavel_lines and rostavel_updates: its
// parameter's, in lower case ("emp" for MyNo).
QString lineColumn(const EmpColumn& column);

// The flags of a line in rostavel_lines, after its texts.
inline constexpr std::size_t kLineFlags = 4;

// SQLite keeps the temporary tables in half a megabyte of its cache.
inline const QString kTempCache = QStringLiteral("PRAGMA temp.cache_size = -512");
// A table's columns, without a row (their declared widths on ODBC).
inline const QString kNoRows = QStringLiteral("SELECT * FROM %1 WHERE 1 = 0");

// Each department code that is missing, once, in the order the file first
// names it (a code too long for the table is refused there too).
inline const QString kNewDepartments =
    QStringLiteral("INSERT INTO Dept (MyNo) SELECT f.dept FROM "
                   "(SELECT dept, seq, row_number() OVER (PARTITION BY dept ORDER BY seq) AS n "
                   "FROM rostavel_lines WHERE dept <> '' AND deptfits = 1) f "
                   "WHERE f.n = 1 AND NOT EXISTS (SELECT 1 FROM Dept d WHERE d.MyNo = f.dept) "
                   "ORDER BY f.seq");

// Per employee number: its lines, the first line the table takes whole,
// the last line carrying a PIN (rostavel_keys without matches).
inline const QString kLinesPerEmployee =
    QStringLiteral("(SELECT emp, count(*) AS nlines, max(seq) AS lastseq, "
                   "min(CASE WHEN fits = 1 THEN seq END) AS insertseq, "
                   "max(CASE WHEN haspin = 1 THEN seq END) AS pinseq "
                   "FROM rostavel_lines GROUP BY emp)");
// SQLite: for the count of updates.
inline const QString kKeysIndex =
    QStringLiteral("CREATE INDEX rostavel_keys_emp ON rostavel_keys (emp)");
// PostgreSQL: employees with more than one row in Emp and more than one line.
inline const QString kManyRowsManyLines =
    QStringLiteral("SELECT count(*) FROM rostavel_keys WHERE matches > 1 AND nlines > 1");

// Every line of a known employee and every line after a new one's insert
// is an update; and all the lines sent.
inline const QString kCountUpdates = QStringLiteral(
    "SELECT (SELECT count(*) FROM rostavel_lines l JOIN rostavel_keys k ON l.emp = k.emp "
    "WHERE k.matches > 0 OR l.seq > k.insertseq), (SELECT count(*) FROM rostavel_lines)");
// A new employee's lines before the first one the table takes, or all of
// them when it takes none, joined into one text.
inline const QString kRefusedInserts =
    QStringLiteral("SELECT %1 FROM rostavel_lines l JOIN rostavel_keys k ON "
                   "l.emp = k.emp WHERE k.matches = 0 AND "
                   "(k.insertseq IS NULL OR l.seq < k.insertseq)");
inline const QString kDropTemp = QStringLiteral("DROP TABLE temp.%1");

// The engine's few words that differ; everything else is the same text.
struct Dialect {
    bool sqlite = false;

    // A table that lives until the transaction ends, with its columns or
    // made from a select.
    QString temp(const QString& name, const QString& columns) const;
    QString tempAs(const QString& name, const QString& select) const;
    // rostavel_lines, with its columns.
    QString linesTable() const;
    // One row of placeholders per line (SQLite), `rows` of them.
    QString insertLineRows(int rows) const;
    // The lines of a batch, each column's values joined into one text
    // (PostgreSQL): the first line's seq less one, then a text per column.
    QString insertJoinedLines() const;
    // rostavel_keys from kLinesPerEmployee: one probe of Emp per employee
    // on SQLite, one join on PostgreSQL (which then picks a hash join or
    // index probes as the sizes say).
    QString keys() const;
    // New employees, inserted whole by their first line that the table
    // takes; `active` is the flag as Emp.Active takes it (flag()).
    QString insertNewEmployees(const QString& active) const;
    // rostavel_updates: the last line's values cut to `widths` (of
    // kEmpColumns, -1 where none), the PIN of the last line carrying one
    // (setpin: after the insert, for a new employee, which sent its own).
    QString updates(std::span<const int> widths) const;
    // Writes rostavel_updates into the first row of each employee.
    QString updateFirstRows(const QString& active) const;
    // kRefusedInserts, joined as this engine joins values.
    QString refusedInserts() const;

    // The flag 1 or 0 in `column`, as Emp.Active takes it: the integer, or
    // the column's own value read from the text (a PostgreSQL boolean).
    static QString flag(const QString& column, bool takesIntegers, const QString& typeName);

private:
    // The first row of Emp that the look-up of employee k.emp returns (the
    // engine hands out equal keys in row-position order), as t.target.
    QString firstRow() const;
    QString rowKey() const;
};

} // namespace rostavel::wholefile

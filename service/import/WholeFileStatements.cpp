/*
 * Composes the SQL text that imports a whole file in a few statements; none of it is run here. The
 * lines are loaded into rostavel_lines, condensed by keys() to one row per employee in
 * rostavel_keys, and from there feed insertNewEmployees(), updates() and updateFirstRows(). That
 * order matters: keys() has to count the rows of Emp before the new employees go in, and updates()
 * has to come after, because it looks up the rows of the new employees too.
 */
#include "service/import/WholeFileStatements.h"

#include <QStringList>

namespace rostavel::wholefile {

namespace {

// PostgreSQL alone gets this clause; SQLite does not know it, so there the tables stay after the
// commit until they are dropped. With the clause, the statements that share a table have to run in
// one transaction.
const QString kOnCommitDrop = QStringLiteral(" ON COMMIT DROP");
const QString kTemp = QStringLiteral("CREATE TEMP TABLE %1 %2%3");
const QString kTempAs = QStringLiteral("CREATE TEMP TABLE %1%2 AS %3");

// The flags behind the text columns of rostavel_lines.
const QString kLineFlagColumns =
    QStringLiteral("haspin INTEGER, active INTEGER, fits INTEGER, deptfits INTEGER");
// seq, a text per column of Emp, the flags.
constexpr int kLineColumns = 1 + int(kEmpColumns.size()) + int(kLineFlags);

const QString kMatchesSqlite =
    QStringLiteral("SELECT g.*, (SELECT count(*) FROM Emp e WHERE e.MyNo = "
                   "g.emp) AS matches FROM %1 g");
// The numbers are made distinct before the join, so the count is of the rows of Emp alone: three
// lines for a number with one row give 1, not 3. The left join and coalesce keep a number unknown
// to Emp, with matches 0.
const QString kMatchesPostgres =
    QStringLiteral("SELECT g.*, coalesce(c.n, 0) AS matches FROM %1 g "
                   "LEFT JOIN (SELECT d.emp, count(*) AS n FROM "
                   "(SELECT DISTINCT emp FROM rostavel_lines) d JOIN Emp e "
                   "ON e.MyNo = d.emp GROUP BY d.emp) c ON c.emp = g.emp");
const QString kFirstRowSqlite = QStringLiteral("(SELECT k.emp, (SELECT min(e.rowid) FROM Emp e "
                                               "WHERE e.MyNo = k.emp) AS target FROM "
                                               "rostavel_keys k) t");
// An update gives a PostgreSQL row a new ctid, so a target is good only until its row is next
// written: no other write to these rows may come between updates() and updateFirstRows().
const QString kFirstRowPostgres =
    QStringLiteral("(SELECT k.emp, min(e.ctid) AS target FROM rostavel_keys k "
                   "JOIN Emp e ON e.MyNo = k.emp GROUP BY k.emp) t");

// %1 the columns, %2 their values from l, %3 the active flag.
const QString kInsertNewEmployees =
    QStringLiteral("INSERT INTO Emp (%1, Active) SELECT %2, %3 "
                   "FROM rostavel_keys k JOIN rostavel_lines l ON l.seq = k.insertseq "
                   "WHERE k.matches = 0 ORDER BY l.seq");
// A line without a PIN sends '' for it.
const QString kInsertedPin = QStringLiteral("CASE WHEN l.haspin = 1 THEN l.%1 ELSE '' END");
// %1 firstRow(), %2 the columns from the last line, %3 the PIN from the
// last line carrying one.
const QString kUpdates =
    QStringLiteral("SELECT t.target AS target, %2, l.active AS active, "
                   "CASE WHEN p.seq IS NOT NULL AND (k.matches > 0 OR p.seq > k.insertseq) "
                   "THEN 1 ELSE 0 END AS setpin, %3 "
                   "FROM rostavel_keys k JOIN %1 ON t.emp = k.emp "
                   "JOIN rostavel_lines l ON l.seq = k.lastseq "
                   "LEFT JOIN rostavel_lines p ON p.seq = k.pinseq "
                   "WHERE k.matches > 0 OR k.lastseq > k.insertseq");
const QString kCut = QStringLiteral("substr(%1, 1, %2)");
// %1 rowKey(), %2 the columns' values, %3 the active flag.
const QString kUpdateFirstRows = QStringLiteral("UPDATE Emp SET %2, Active = %3 "
                                                "FROM rostavel_updates u WHERE Emp.%1 = u.target");
// Without a PIN to set, the column is assigned its present value, so one UPDATE serves both kinds
// of row.
const QString kUpdatedPin = QStringLiteral("%1 = CASE WHEN u.setpin = 1 THEN u.%2 ELSE Emp.%1 END");
// Goes through text because PostgreSQL reads '1' and '0' as a boolean's true and false.
const QString kFlagCast = QStringLiteral("CAST(CAST(%1 AS text) AS %2)");

// `column` cut to `width` characters, or whole where there is no width.
QString cut(const QString& column, int width) {
    return width > 0 ? kCut.arg(column, QString::number(width)) : column;
}

} // namespace

QString lineColumn(const EmpColumn& column) {
    return column.param.toString().toLower();
}

QString Dialect::temp(const QString& name, const QString& columns) const {
    return kTemp.arg(name, columns, sqlite ? QString() : kOnCommitDrop);
}

QString Dialect::tempAs(const QString& name, const QString& select) const {
    return kTempAs.arg(name, sqlite ? QString() : kOnCommitDrop, select);
}

QString Dialect::linesTable() const {
    QString columns = QStringLiteral("(seq INTEGER PRIMARY KEY, ");
    for (const EmpColumn& c : kEmpColumns)
        columns += lineColumn(c) + QStringLiteral(" TEXT, ");
    // The inserts into this table name no columns, so they depend on this order: seq, the texts in
    // the order of kEmpColumns, then the flags.
    return temp(QStringLiteral("rostavel_lines"), columns + kLineFlagColumns + QLatin1Char(')'));
}

// The values are bound line by line, kLineColumns for each row. SQLite limits the parameters of
// one statement, which bounds `rows`; 0 would still give one row.
QString Dialect::insertLineRows(int rows) const {
    QString row = QStringLiteral("(?");
    for (int c = 1; c < kLineColumns; ++c)
        row += QStringLiteral(", ?");
    row += QLatin1Char(')');
    QString text = QStringLiteral("INSERT INTO rostavel_lines VALUES ") + row;
    for (int r = 1; r < rows; ++r)
        text += QStringLiteral(", ") + row;
    return text;
}

// The arrays are unnested side by side and n counts from 1: with 100 bound first, the batch's
// first line gets seq 101. A line feed parts the values, so none may hold one, or those after it
// move down a line. The dot matters in a batch of one: string_to_array makes no element of an
// empty text and unnest would fill in NULL, while "." gives one element, which substr turns into
// ''.
QString Dialect::insertJoinedLines() const {
    // Each text value comes with a dot in front, which keeps an empty one.
    constexpr int kTexts = int(kEmpColumns.size());
    constexpr int kJoined = kLineColumns - 1;
    QString text = QStringLiteral("INSERT INTO rostavel_lines SELECT ? + u.n");
    for (int c = 0; c < kTexts; ++c)
        text += QStringLiteral(", substr(u.c%1, 2)").arg(c);
    for (int c = kTexts; c < kJoined; ++c)
        text += QStringLiteral(", CAST(u.c%1 AS integer)").arg(c);
    text += QStringLiteral(" FROM unnest(");
    for (int c = 0; c < kJoined; ++c)
        text += (c ? QStringLiteral(", ") : QString()) +
                QStringLiteral("string_to_array(CAST(? AS text), chr(10))");
    text += QStringLiteral(") WITH ORDINALITY AS u(");
    for (int c = 0; c < kJoined; ++c)
        text += QStringLiteral("c%1, ").arg(c);
    return text + QStringLiteral("n)");
}

QString Dialect::keys() const {
    return tempAs(QStringLiteral("rostavel_keys"),
                  (sqlite ? kMatchesSqlite : kMatchesPostgres).arg(kLinesPerEmployee));
}

QString Dialect::insertNewEmployees(const QString& active) const {
    QStringList columns, values;
    for (const EmpColumn& c : kEmpColumns) {
        if (!c.inserted)
            continue;
        const QString line = lineColumn(c);
        columns << c.name.toString();
        values << (c.pinRule ? kInsertedPin.arg(line) : QStringLiteral("l.") + line);
    }
    // An employee none of whose lines fits has a NULL insertseq, so the join finds no line and
    // nothing is inserted.
    return kInsertNewEmployees.arg(columns.join(QStringLiteral(", ")),
                                   values.join(QStringLiteral(", ")), active);
}

QString Dialect::updates(std::span<const int> widths) const {
    QStringList last, pin;
    for (size_t i = 0; i < kEmpColumns.size(); ++i) {
        const EmpColumn& c = kEmpColumns[i];
        if (!c.updated)
            continue;
        const QString line = lineColumn(c);
        (c.pinRule ? pin : last) << cut((c.pinRule ? QStringLiteral("p.") : QStringLiteral("l.")) +
                                            line,
                                        widths[i]) +
                                        QStringLiteral(" AS ") + line;
    }
    return tempAs(
        QStringLiteral("rostavel_updates"),
        kUpdates.arg(firstRow(), last.join(QStringLiteral(", ")), pin.join(QStringLiteral(", "))));
}

QString Dialect::updateFirstRows(const QString& active) const {
    QStringList set;
    for (const EmpColumn& c : kEmpColumns) {
        if (!c.updated)
            continue;
        const QString name = c.name.toString(), line = lineColumn(c);
        set << (c.pinRule ? kUpdatedPin.arg(name, line) : name + QStringLiteral(" = u.") + line);
    }
    return kUpdateFirstRows.arg(rowKey(), set.join(QStringLiteral(", ")), active);
}

// Both aggregates part the numbers with commas, promise no order here, and give NULL rather than
// an empty text when no line is refused.
QString Dialect::refusedInserts() const {
    return kRefusedInserts.arg(sqlite ? QStringLiteral("group_concat(l.seq)")
                                      : QStringLiteral("string_agg(CAST(l.seq AS text), ',')"));
}

QString Dialect::flag(const QString& column, bool takesIntegers, const QString& typeName) {
    return takesIntegers ? column : kFlagCast.arg(column, typeName);
}

QString Dialect::firstRow() const {
    return sqlite ? kFirstRowSqlite : kFirstRowPostgres;
}

// Has to name the same row position that firstRow() selects as target, since updateFirstRows()
// compares the two.
QString Dialect::rowKey() const {
    return sqlite ? QStringLiteral("rowid") : QStringLiteral("ctid");
}

} // namespace rostavel::wholefile

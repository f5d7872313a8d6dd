#include "service/import/WholeFileImport.h"

#include "platform/db/DbError.h"
#include "platform/db/StatementRunner.h"
#include "platform/excmagic/ExcMagic.h"
#include "service/TRostavel.h"
#include "service/import/EmployeeImport.h"
#include "service/import/EmployeeRecord.h"
#include "service/import/InsertTrial.h"
#include "service/import/WholeFileNotes.h"
#include "service/report/FailedLinesReport.h"
#include "service/report/ImportSummary.h"

#include <QSqlDriver>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace rostavel {

namespace {

// The text columns of Emp that a line writes, in the line's field order,
// and the record's fields that fill them.
constexpr std::array<const char*, 8> kEmpColumns = {"MyNo",      "Badge",    "Dept",    "Pin",
                                                    "FirstName", "LastName", "CField1", "CField2"};
constexpr std::array<QByteArray EmployeeRecord::*, 8> kEmpFields = {
    &EmployeeRecord::emp,     &EmployeeRecord::badge,     &EmployeeRecord::dept,
    &EmployeeRecord::pin,     &EmployeeRecord::firstName, &EmployeeRecord::lastName,
    &EmployeeRecord::cField1, &EmployeeRecord::cField2};

using linemark::kColumnsTooLong;
using linemark::kDeptTooLong;
using linemark::kShortOfFields;

// Characters as the engines count them for a width (a character outside
// the Basic Multilingual Plane is one, not two).
qsizetype characters(const QString& text) {
    return text.size() -
           std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
}

// The engine's few words that differ; everything else is the same text.
struct Dialect {
    bool sqlite = false;
    // A table that lives until the transaction ends, with its columns or
    // made from a select.
    QString temp(const char* name, const QString& columns) const {
        return QStringLiteral("CREATE TEMP TABLE %1 %2%3")
            .arg(QLatin1String(name), columns,
                 sqlite ? QString() : QStringLiteral(" ON COMMIT DROP"));
    }
    QString tempAs(const char* name, const QString& select) const {
        return QStringLiteral("CREATE TEMP TABLE %1%2 AS %3")
            .arg(QLatin1String(name), sqlite ? QString() : QStringLiteral(" ON COMMIT DROP"),
                 select);
    }
    // How many rows of Emp the look-up of employee g.emp finds: one probe
    // per employee on SQLite, one join on PostgreSQL (which then picks a
    // hash join or index probes as the sizes say).
    QString matches() const {
        return sqlite ? QStringLiteral("SELECT g.*, (SELECT count(*) FROM Emp e WHERE e.MyNo = "
                                       "g.emp) AS matches FROM %1 g")
                      : QStringLiteral("SELECT g.*, coalesce(c.n, 0) AS matches FROM %1 g "
                                       "LEFT JOIN (SELECT d.emp, count(*) AS n FROM "
                                       "(SELECT DISTINCT emp FROM rostavel_lines) d JOIN Emp e "
                                       "ON e.MyNo = d.emp GROUP BY d.emp) c ON c.emp = g.emp");
    }
    // The first row of Emp that the look-up of employee k.emp returns (the
    // engine hands out equal keys in row-position order), as t.target.
    QString firstRow() const {
        return sqlite ? QStringLiteral("(SELECT k.emp, (SELECT min(e.rowid) FROM Emp e WHERE "
                                       "e.MyNo = k.emp) AS target FROM rostavel_keys k) t")
                      : QStringLiteral("(SELECT k.emp, min(e.ctid) AS target FROM rostavel_keys k "
                                       "JOIN Emp e ON e.MyNo = k.emp GROUP BY k.emp) t");
    }
    QString rowKey() const { return sqlite ? QStringLiteral("rowid") : QStringLiteral("ctid"); }
    // The values of a column over the rows, as one text: "3,17,18".
    QString joined(const char* column) const {
        return sqlite
                   ? QStringLiteral("group_concat(%1)").arg(QLatin1String(column))
                   : QStringLiteral("string_agg(CAST(%1 AS text), ',')").arg(QLatin1String(column));
    }
};

// The file would be run line by line instead: nothing is wrong, the set
// path cannot promise the same rows; `why` says so in the entry.
struct NotForThisFile {
    QString why;
};

class WholeFile {
public:
    WholeFile(TRostavel& m, const Dialect& dialect) : m(m), sql(dialect) {}

    void run(const QByteArrayList& lines, ImportSummary& summary);
    // What the lines leave in the report, in line order (see
    // noteWholeFileLines).
    QList<FailedLine>& noted() { return notes; }

private:
    std::unique_ptr<db::StatementRunner> prepare(const QString& text, bool runOnce = true) {
        return db::prepareStatement(m.dbData, text, runOnce);
    }
    void exec(const QString& text, int* affected = nullptr) {
        auto statement = prepare(text);
        statement->run({});
        if (affected)
            *affected = statement->rowsAffected();
        statement->finish();
    }
    qlonglong scalar(const QString& text) {
        auto statement = prepare(text);
        statement->run({});
        qlonglong value = 0;
        if (statement->keepFirstRow())
            value = statement->keptValue(0).toLongLong();
        statement->finish();
        return value;
    }
    struct Line {
        std::array<QVariant, 8> text;
        std::array<bool, 4> flags; // carries a PIN, active, taken whole, department fits
    };
    Line take(const QByteArray& line);
    std::vector<int> widths(const char* table, std::span<const char* const> columns);
    void findHeldWidths();
    void load(const QByteArrayList& lines);
    void loadRows(const QByteArrayList& lines);
    void loadJoined(const QByteArrayList& lines);
    QString cut(const char* column, int width) const;
    QString flag(const char* column) const;
    std::vector<qlonglong> refusedInserts();

    TRostavel& m;
    Dialect sql;
    db::Connection::FlagColumn active; // how Emp.Active takes the flag
    std::vector<int> empWidths;        // of kEmpColumns, -1 when none
    int deptWidth = -1;
    // Whether the engine refuses a value longer than the width (see findHeldWidths).
    std::array<bool, 8> empHeld{};
    bool deptHeld = false;
    std::vector<quint16> marks;  // per line sent, in order
    qsizetype withoutNumber = 0; // lines set aside for want of an employee number
    qsizetype shortLines = 0;    // lines with fewer than the nine fields
    QList<FailedLine> notes;
};

// The declared widths of a table's columns, as the line path cuts to them
// on update: the catalogue's on SQLite, the result's own on ODBC.
std::vector<int> WholeFile::widths(const char* table, std::span<const char* const> columns) {
    std::vector<int> result(columns.size(), -1);
    if (sql.sqlite) {
        for (size_t i = 0; i < columns.size(); ++i)
            result[i] = m.dbData.columnWidth(QLatin1String(table), QLatin1String(columns[i]));
        return result;
    }
    auto probe = prepare(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(QLatin1String(table)));
    probe->run({});
    const std::vector<db::ResultColumn> found = probe->columns();
    probe->finish();
    for (size_t i = 0; i < columns.size(); ++i)
        for (const db::ResultColumn& c : found)
            if (c.name.compare(QLatin1String(columns[i]), Qt::CaseInsensitive) == 0)
                result[i] = c.reportedWidth;
    return result;
}

QString WholeFile::cut(const char* column, int width) const {
    return width > 0 ? QStringLiteral("substr(%1, 1, %2)").arg(QLatin1String(column)).arg(width)
                     : QLatin1String(column);
}

// The flag 1 or 0 in `column`, as Emp.Active takes it: the integer, or the
// column's own value read from the text (a PostgreSQL boolean), as the line
// path's driver sends it.
QString WholeFile::flag(const char* column) const {
    return active.takesIntegers ? QLatin1String(column)
                                : QStringLiteral("CAST(CAST(%1 AS text) AS %2)")
                                      .arg(QLatin1String(column), active.typeName);
}

// Which declared widths the engine holds to, refusing a longer value on
// insert: PostgreSQL every width of its varchar columns. SQLite stores any
// length unless a CHECK of the table refuses it (the reference schema has
// them, a database made from an older one does not), so there each width
// is tried with a value one character longer.
void WholeFile::findHeldWidths() {
    InsertTrial trial(m);
    for (size_t i = 0; i < kEmpColumns.size(); ++i) {
        if (empWidths[i] <= 0)
            continue;
        if (!sql.sqlite) {
            empHeld[i] = true;
            continue;
        }
        EmployeeRecord probe;
        for (QByteArray EmployeeRecord::*field : kEmpFields)
            probe.*field = "x";
        probe.*kEmpFields[i] = QByteArray(empWidths[i] + 1, 'x');
        empHeld[i] = trial.employee(probe, InsertTrial::Refusal::Expected).has_value();
    }
    if (deptWidth > 0)
        deptHeld = !sql.sqlite ||
                   trial.department(QByteArray(deptWidth + 1, 'x'), InsertTrial::Refusal::Expected)
                       .has_value();
}

// A non-empty line as the temporary table holds it: taken apart and
// decoded as the line path does (the eight values in field order), whether
// it carries a PIN, its active flag, whether the table takes it whole as a
// new employee's row, and whether its department code fits; its mark is
// kept for the report.
WholeFile::Line WholeFile::take(const QByteArray& line) {
    const EmployeeRecord r = parseEmployeeRecord(line);
    Line l;
    l.text = {textValue(m, r.emp),     textValue(m, r.badge),     textValue(m, r.dept),
              textValue(m, r.pin),     textValue(m, r.firstName), textValue(m, r.lastName),
              textValue(m, r.cField1), textValue(m, r.cField2)};
    const auto tooLong = [](const QVariant& text, int width, bool held) {
        return held && characters(text.toString()) > width;
    };
    quint16 mark = 0;
    for (size_t i = 0; i < l.text.size(); ++i)
        if ((i != 3 || r.carriesPin()) && // without a PIN the insert sends ''
            tooLong(l.text[i], empWidths[i], empHeld[i]))
            mark |= quint16(1u << i);
    if (tooLong(l.text[2], deptWidth, deptHeld))
        mark |= kDeptTooLong;
    if (r.fields < EmployeeRecord::kFields) {
        mark |= kShortOfFields;
        ++shortLines;
    }
    marks.push_back(mark);
    l.flags = {r.carriesPin(), r.active, (mark & kColumnsTooLong) == 0, (mark & kDeptTooLong) == 0};
    return l;
}

// Sends the non-empty lines to the temporary table in batches, each line
// with its position in the file.
void WholeFile::load(const QByteArrayList& lines) {
    // The temporary tables are written once and read a few times in order:
    // SQLite keeps them in half a megabyte of its cache and the rest in its
    // temporary file (the system's file cache), not in 2 MB more of the
    // service's memory; measured no slower.
    if (sql.sqlite)
        exec(QStringLiteral("PRAGMA temp.cache_size = -512"));
    exec(sql.temp("rostavel_lines",
                  QStringLiteral("(seq INTEGER PRIMARY KEY, emp TEXT, badge TEXT, dept TEXT, "
                                 "pin TEXT, firstname TEXT, lastname TEXT, cfield1 TEXT, "
                                 "cfield2 TEXT, haspin INTEGER, active INTEGER, fits INTEGER, "
                                 "deptfits INTEGER)")));
    if (sql.sqlite)
        loadRows(lines);
    else
        loadJoined(lines);
}

// SQLite: a row of placeholders per line, kBatchRows lines per statement.
void WholeFile::loadRows(const QByteArrayList& lines) {
    constexpr int kBatchRows = 100;
    constexpr int kLineColumns = 13;
    auto batchText = [](int rows) {
        QString row = QStringLiteral("(?");
        for (int c = 1; c < kLineColumns; ++c)
            row += QStringLiteral(", ?");
        row += QLatin1Char(')');
        QString text = QStringLiteral("INSERT INTO rostavel_lines VALUES ") + row;
        for (int r = 1; r < rows; ++r)
            text += QStringLiteral(", ") + row;
        return text;
    };
    std::unique_ptr<db::StatementRunner> full;
    std::vector<QVariant> values;
    values.reserve(size_t(kBatchRows) * kLineColumns);
    std::vector<const QVariant*> bound;
    auto flush = [&](int rows) {
        if (rows == 0)
            return;
        std::unique_ptr<db::StatementRunner> last;
        if (rows == kBatchRows && !full)
            full = prepare(batchText(rows), false);
        else if (rows != kBatchRows)
            last = prepare(batchText(rows));
        db::StatementRunner& statement = rows == kBatchRows ? *full : *last;
        bound.clear();
        for (const QVariant& v : values)
            bound.push_back(&v);
        statement.run(bound);
        statement.finish();
        values.clear();
    };
    int rows = 0, seq = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        if (!givesEmployeeNumber(line)) {
            ++withoutNumber; // a failed line, as on the line path
            continue;
        }
        const Line l = take(line);
        values.push_back(QVariant(++seq));
        values.insert(values.end(), l.text.begin(), l.text.end());
        for (const bool flag : l.flags)
            values.push_back(QVariant(flag ? 1 : 0));
        if (++rows == kBatchRows) {
            flush(rows);
            rows = 0;
        }
    }
    flush(rows);
}

// PostgreSQL: many lines per statement, each column's values of a batch
// joined into one text (no value holds a line break, so one separates them;
// a dot in front of each value keeps an empty one) and split again by the
// server: a few parameters per hundreds of lines instead of a dozen per
// line.
void WholeFile::loadJoined(const QByteArrayList& lines) {
    // About 100 kB of text per statement: a batch and its copies on the way
    // through the driver are what an import holds beyond the file (with
    // 2,000 lines, 1.3 MB more for any file), and a larger batch saves no
    // time (measured: the server's work per line is the same).
    constexpr int kJoinedRows = 500;
    constexpr int kColumns = 12;
    QString text = QStringLiteral("INSERT INTO rostavel_lines SELECT ? + u.n");
    for (int c = 0; c < 8; ++c)
        text += QStringLiteral(", substr(u.c%1, 2)").arg(c);
    for (int c = 8; c < kColumns; ++c)
        text += QStringLiteral(", CAST(u.c%1 AS integer)").arg(c);
    text += QStringLiteral(" FROM unnest(");
    for (int c = 0; c < kColumns; ++c)
        text += (c ? QStringLiteral(", ") : QString()) +
                QStringLiteral("string_to_array(CAST(? AS text), chr(10))");
    text += QStringLiteral(") WITH ORDINALITY AS u(");
    for (int c = 0; c < kColumns; ++c)
        text += QStringLiteral("c%1, ").arg(c);
    text += QStringLiteral("n)");
    auto statement = prepare(text, false); // run once per batch

    std::vector<QVariant> values(kColumns + 1);
    std::array<QString, kColumns> joined;
    std::vector<const QVariant*> bound;
    for (const QVariant& v : values)
        bound.push_back(&v);
    int rows = 0, seq = 0, base = 0;
    auto flush = [&] {
        if (rows == 0)
            return;
        values[0] = QVariant(base);
        for (size_t c = 0; c < kColumns; ++c) {
            values[c + 1] = QVariant(std::move(joined[c]));
            joined[c].clear();
        }
        statement->run(bound);
        statement->finish();
        base = seq;
        rows = 0;
    };
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        if (!givesEmployeeNumber(line)) {
            ++withoutNumber; // a failed line, as on the line path
            continue;
        }
        const Line l = take(line);
        for (size_t c = 0; c < kColumns; ++c) {
            QString& column = joined[c];
            if (rows)
                column += QLatin1Char('\n');
            if (c < 8)
                column += QLatin1Char('.') + l.text[c].toString();
            else
                column += QLatin1Char(l.flags[c - 8] ? '1' : '0');
        }
        ++seq;
        if (++rows == kJoinedRows)
            flush();
    }
    flush();
}

void WholeFile::run(const QByteArrayList& lines, ImportSummary& summary) {
    empWidths = widths("Emp", kEmpColumns);
    static constexpr std::array<const char*, 1> kDeptColumns = {"MyNo"};
    deptWidth = widths("Dept", kDeptColumns).front();
    active = m.dbData.flagColumn(QStringLiteral("Emp"), QStringLiteral("Active"));

    findHeldWidths();

    if (m.DisableEmp)
        m.EmptyEmp();
    load(lines);

    // Departments: each code that is missing, once, in the order the file
    // first names it (a code too long for the table is refused there too).
    int departments = 0;
    exec(
        QStringLiteral("INSERT INTO Dept (MyNo) SELECT f.dept FROM "
                       "(SELECT dept, seq, row_number() OVER (PARTITION BY dept ORDER BY seq) AS n "
                       "FROM rostavel_lines WHERE dept <> '' AND deptfits = 1) f "
                       "WHERE f.n = 1 AND NOT EXISTS (SELECT 1 FROM Dept d WHERE d.MyNo = f.dept) "
                       "ORDER BY f.seq"),
        &departments);

    // Employees: per number, its lines, the first line the table takes whole
    // (the one that inserts a new employee), the last line carrying a PIN,
    // and how many rows the table holds for it.
    exec(sql.tempAs("rostavel_keys", sql.matches().arg(QStringLiteral(
                                         "(SELECT emp, count(*) AS nlines, max(seq) AS lastseq, "
                                         "min(CASE WHEN fits = 1 THEN seq END) AS insertseq, "
                                         "max(CASE WHEN haspin = 1 THEN seq END) AS pinseq "
                                         "FROM rostavel_lines GROUP BY emp)"))));
    if (sql.sqlite) // for the count of updates below; PostgreSQL hashes
        exec(QStringLiteral("CREATE INDEX rostavel_keys_emp ON rostavel_keys (emp)"));
    else {
        // An update gives a PostgreSQL row a new position, so with two rows
        // of one employee each further line may meet the other one first:
        // only the line path says which.
        if (scalar(QStringLiteral(
                "SELECT count(*) FROM rostavel_keys WHERE matches > 1 AND nlines > 1")) > 0)
            throw NotForThisFile{QStringLiteral(
                "an employee number of the file has more than one row in Emp and more than one "
                "line, and only the lines in their order say which row each one updates")};
    }

    // New employees: inserted whole by their first line that the table takes.
    int inserted = 0;
    exec(QStringLiteral(
             "INSERT INTO Emp (MyNo, Badge, Dept, Pin, FirstName, LastName, CField1, CField2, "
             "Active) SELECT l.emp, l.badge, l.dept, CASE WHEN l.haspin = 1 THEN l.pin ELSE '' "
             "END, l.firstname, l.lastname, l.cfield1, l.cfield2, %1 "
             "FROM rostavel_keys k JOIN rostavel_lines l ON l.seq = k.insertseq "
             "WHERE k.matches = 0 ORDER BY l.seq")
             .arg(flag("l.active")),
         &inserted);

    // Updates of the first row: every employee that was there, and a new one
    // with lines after its insert. The last line's values, cut to the
    // columns' widths; the PIN of the last line carrying one (after the
    // insert, for a new employee: the insert sent its own whole), else the
    // stored one.
    exec(sql.tempAs(
        "rostavel_updates",
        QStringLiteral("SELECT t.target AS target, %2 AS badge, %3 AS dept, %4 AS firstname, "
                       "%5 AS lastname, %6 AS cfield1, %7 AS cfield2, l.active AS active, "
                       "CASE WHEN p.seq IS NOT NULL AND (k.matches > 0 OR p.seq > k.insertseq) "
                       "THEN 1 ELSE 0 END AS setpin, %8 AS pin "
                       "FROM rostavel_keys k JOIN %1 ON t.emp = k.emp "
                       "JOIN rostavel_lines l ON l.seq = k.lastseq "
                       "LEFT JOIN rostavel_lines p ON p.seq = k.pinseq "
                       "WHERE k.matches > 0 OR k.lastseq > k.insertseq")
            .arg(sql.firstRow(), cut("l.badge", empWidths[1]), cut("l.dept", empWidths[2]),
                 cut("l.firstname", empWidths[4]), cut("l.lastname", empWidths[5]),
                 cut("l.cfield1", empWidths[6]), cut("l.cfield2", empWidths[7]),
                 cut("p.pin", empWidths[3]))));
    exec(QStringLiteral("UPDATE Emp SET Badge = u.badge, Dept = u.dept, "
                        "Pin = CASE WHEN u.setpin = 1 THEN u.pin ELSE Emp.Pin END, "
                        "FirstName = u.firstname, LastName = u.lastname, CField1 = u.cfield1, "
                        "CField2 = u.cfield2, Active = %2 "
                        "FROM rostavel_updates u WHERE Emp.%1 = u.target")
             .arg(sql.rowKey(), flag("u.active")));

    // The counts the line path would give: every line of a known employee
    // and every line after a new one's insert is an update; the lines before
    // it, or all of them when none was taken, are refused inserts.
    qlonglong updated = 0, total = qlonglong(marks.size());
    if (std::none_of(marks.begin(), marks.end(),
                     [](quint16 mark) { return (mark & kColumnsTooLong) != 0; })) {
        // Every new employee was inserted by its first line: each other
        // line is an update.
        updated = total - inserted;
    } else {
        auto count = prepare(QStringLiteral(
            "SELECT (SELECT count(*) FROM rostavel_lines l JOIN rostavel_keys k ON l.emp = k.emp "
            "WHERE k.matches > 0 OR l.seq > k.insertseq), (SELECT count(*) FROM rostavel_lines)"));
        count->run({});
        if (count->keepFirstRow()) {
            updated = count->keptValue(0).toLongLong();
            total = count->keptValue(1).toLongLong();
        }
        count->finish();
    }

    // The report's lines, as the line path would have noted them.
    const std::vector<qlonglong> refused =
        total > inserted + updated ? refusedInserts() : std::vector<qlonglong>();
    if (const qsizetype taken = noteWholeFileLines(m, lines, marks, refused, notes))
        throw NotForThisFile{
            QStringLiteral("the database took line %1 with a value longer than its column, which "
                           "only the lines in their order can follow")
                .arg(taken)};

    if (sql.sqlite)
        for (const char* table : {"rostavel_updates", "rostavel_keys", "rostavel_lines"})
            exec(QStringLiteral("DROP TABLE temp.%1").arg(QLatin1String(table)));

    // Lines without an employee number never reached the table.
    summary.inserted += inserted;
    summary.updated += updated;
    summary.failed += total - inserted - updated + withoutNumber;
    summary.departmentsCreated += departments;
    summary.shortLines += shortLines;
}

// The lines (their numbers in the table) whose insert the line path would
// have sent and seen refused: a new employee's lines before the first one
// the table takes, or all of them when it takes none. Ascending.
std::vector<qlonglong> WholeFile::refusedInserts() {
    auto query = prepare(QStringLiteral("SELECT %1 FROM rostavel_lines l JOIN rostavel_keys k ON "
                                        "l.emp = k.emp WHERE k.matches = 0 AND "
                                        "(k.insertseq IS NULL OR l.seq < k.insertseq)")
                             .arg(sql.joined("l.seq")));
    query->run({});
    QString joined;
    if (query->keepFirstRow())
        joined = query->keptValue(0).toString();
    query->finish();
    std::vector<qlonglong> seqs;
    for (const QStringView seq : QStringView(joined).split(u',', Qt::SkipEmptyParts))
        seqs.push_back(seq.toLongLong());
    std::sort(seqs.begin(), seqs.end());
    return seqs;
}

// One warning entry per file that whole-file import leaves to the lines,
// so that nobody believes the fast path took it.
void fallBack(const TRostavel& module, const ImportSummary& summary, const QString& why) {
    eventlog::ReportEvent(module.host().eventSource, eventlog::EntryType::Warning,
                          QStringLiteral("%1 runs line by line, not as a whole file: %2")
                              .arg(QString::fromLocal8Bit(summary.fileName), why),
                          fileFields(summary.fileName, summary.doneName));
}

} // namespace

bool wholeFileImportEnabled() {
    return qEnvironmentVariable("ROSTAVEL_WHOLE_FILE") == QLatin1String("1");
}

bool importWholeFile(TRostavel& module, const QByteArrayList& lines, ImportSummary& summary,
                     FailedLinesReport& report, QString* storageFailure) noexcept {
    return wholeFileImportEnabled() &&
           importWholeFileNow(module, lines, summary, report, storageFailure);
}

bool importWholeFileNow(TRostavel& module, const QByteArrayList& lines, ImportSummary& summary,
                        FailedLinesReport& report, QString* storageFailure) noexcept {
    db::Connection& connection = module.dbData;
    Dialect dialect;
    try {
        connection.open();
        if (connection.backend() == db::Backend::SQLite)
            dialect.sqlite = true;
        else if (connection.database().driver()->dbmsType() != QSqlDriver::PostgreSQL)
            throw NotForThisFile{QStringLiteral("whole-file import covers PostgreSQL and SQLite, "
                                                "not this database")};
    } catch (const NotForThisFile& e) {
        fallBack(module, summary, e.why);
        return false;
    } catch (const std::exception& e) {
        excmagic::reportHandled(e); // the line path meets the same and handles it
        return false;
    }
    // The line path's look-ups may still hold a read from the last file.
    module.findemp.Close();
    module.qryFindDept.Close();

    ImportSummary counted = summary;
    try {
        WholeFile whole(module, dialect);
        connection.beginTransaction();
        whole.run(lines, counted);
        connection.commit();
        summary = counted;
        // Said once the rows are there, as the line path says them.
        for (FailedLine& line : whole.noted())
            report.note(module.host().eventSource, std::move(line));
        return true;
    } catch (const NotForThisFile& e) {
        fallBack(module, summary, e.why);
    } catch (const db::DbError& e) {
        excmagic::reportHandled(e);
        if (e.storageFailed() && storageFailure)
            *storageFailure = e.message(); // lines would fail the same way: no fallback
        else
            fallBack(module, summary, e.message());
    } catch (const std::exception& e) {
        excmagic::reportHandled(e);
        fallBack(module, summary, QString::fromLocal8Bit(e.what()));
    }
    connection.rollback();
    return false;
}

} // namespace rostavel

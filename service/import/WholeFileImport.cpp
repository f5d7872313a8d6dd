#include "service/import/WholeFileImport.h"

#include "platform/db/ColumnWidth.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/StatementRunner.h"
#include "platform/excmagic/ExcMagic.h"
#include "service/import/EmployeeImport.h"
#include "service/import/EmployeeRecord.h"
#include "service/import/ImportStatements.h"
#include "service/import/InsertTrial.h"
#include "service/import/WholeFileBatches.h"
#include "service/import/WholeFileNotes.h"
#include "service/import/WholeFileStatements.h"
#include "service/report/FailedLinesReport.h"
#include "service/report/HandledFailure.h"
#include "service/report/ImportSummary.h"

#include <QSqlDriver>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace rostavel {

namespace {

using linemark::kColumnsTooLong;
using linemark::kDeptTooLong;
using linemark::kShortOfFields;
using wholefile::Dialect;

// The file would be run line by line instead: nothing is wrong, the set
// path cannot promise the same rows; `why` says so in the entry.
struct NotForThisFile {
    QString why;
};

class WholeFile {
public:
    WholeFile(const ImportStatements& statements, const Dialect& dialect)
        : s(statements), sql(dialect) {}

    void run(const QByteArrayList& lines, ImportSummary& summary);
    // What the lines leave in the report, in line order (see
    // noteWholeFileLines).
    QList<FailedLine>& noted() { return notes; }

private:
    // What the lines came to: updates the line path would count, and the
    // lines sent.
    struct LineCounts {
        qlonglong updated = 0;
        qlonglong total = 0;
    };

    // The steps of run, in their order.
    void readTables();
    void load(const QByteArrayList& lines);
    void groupByEmployee();
    LineCounts countLines(int inserted);
    void noteLines(const QByteArrayList& lines, const LineCounts& counts, int inserted);
    void dropTemporaries();

    std::unique_ptr<db::StatementRunner> prepare(const QString& text) {
        return db::prepareStatement(s.dbData, text, true);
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
    std::vector<int> widths(const QString& table, const QStringList& columns);
    void findHeldWidths();
    SentLine take(const QByteArray& line);
    QString flag(const QString& column) const {
        return Dialect::flag(column, active.takesIntegers, active.typeName);
    }
    std::vector<qlonglong> refusedInserts();

    const ImportStatements& s;
    Dialect sql;
    db::Connection::FlagColumn active; // how Emp.Active takes the flag
    std::vector<int> empWidths;        // of kEmpColumns, -1 when none
    int deptWidth = -1;
    // Whether the engine refuses a value longer than the width (see findHeldWidths).
    std::array<bool, kEmpColumns.size()> empHeld{};
    bool deptHeld = false;
    std::vector<quint16> marks;  // per line sent, in order
    qsizetype withoutNumber = 0; // lines set aside for want of an employee number
    qsizetype shortLines = 0;    // lines with fewer than the nine fields
    QList<FailedLine> notes;
};

void WholeFile::run(const QByteArrayList& lines, ImportSummary& summary) {
    readTables();
    if (s.DisableEmp)
        s.EmptyEmp();
    load(lines);

    int departments = 0;
    exec(wholefile::kNewDepartments, &departments);
    groupByEmployee();
    int inserted = 0;
    exec(sql.insertNewEmployees(flag(QStringLiteral("l.active"))), &inserted);
    // Updates of the first row: every employee that was there, and a new
    // one with lines after its insert.
    exec(sql.updates(empWidths));
    exec(sql.updateFirstRows(flag(QStringLiteral("u.active"))));

    const LineCounts counts = countLines(inserted);
    noteLines(lines, counts, inserted);
    if (sql.sqlite)
        dropTemporaries();

    // Lines without an employee number never reached the table.
    summary.inserted += inserted;
    summary.updated += counts.updated;
    summary.failed += counts.total - inserted - counts.updated + withoutNumber;
    summary.departmentsCreated += departments;
    summary.shortLines += shortLines;
}

// The declared widths of the tables' columns, as the line path cuts to them
// on update, which of them the engine holds to, and how Emp.Active takes a
// flag.
void WholeFile::readTables() {
    QStringList empColumns;
    for (const EmpColumn& c : kEmpColumns)
        empColumns << c.name.toString();
    empWidths = widths(QStringLiteral("Emp"), empColumns);
    deptWidth = widths(QStringLiteral("Dept"), {QStringLiteral("MyNo")}).front();
    active = s.dbData.flagColumn(QStringLiteral("Emp"), QStringLiteral("Active"));
    findHeldWidths();
}

// The declared widths of a table's columns: the catalogue's on SQLite, the
// result's own on ODBC; -1 for none.
std::vector<int> WholeFile::widths(const QString& table, const QStringList& columns) {
    std::vector<int> result(size_t(columns.size()), -1);
    if (sql.sqlite) {
        for (qsizetype i = 0; i < columns.size(); ++i)
            result[size_t(i)] = s.dbData.columnWidth(table, columns[i]);
        return result;
    }
    auto probe = prepare(wholefile::kNoRows.arg(table));
    probe->run({});
    const std::vector<db::ResultColumn> found = probe->columns();
    probe->finish();
    for (qsizetype i = 0; i < columns.size(); ++i)
        for (const db::ResultColumn& c : found)
            if (c.name.compare(columns[i], Qt::CaseInsensitive) == 0)
                result[size_t(i)] = c.reportedWidth;
    return result;
}

// Which declared widths the engine holds to, refusing a longer value on
// insert: PostgreSQL every width of its varchar columns. SQLite stores any
// length unless a CHECK of the table refuses it (the reference schema has
// them, a database made from an older one does not), so there each width
// is tried with a value one character longer.
void WholeFile::findHeldWidths() {
    InsertTrial trial(s);
    for (size_t i = 0; i < kEmpColumns.size(); ++i) {
        if (empWidths[i] <= 0)
            continue;
        if (!sql.sqlite) {
            empHeld[i] = true;
            continue;
        }
        EmployeeRecord probe;
        for (const EmpColumn& c : kEmpColumns)
            probe.*c.field = "x";
        probe.*kEmpColumns[i].field = QByteArray(empWidths[i] + 1, 'x');
        empHeld[i] = trial.employee(probe, InsertTrial::Refusal::Expected).has_value();
    }
    if (deptWidth > 0)
        deptHeld = !sql.sqlite ||
                   trial.department(QByteArray(deptWidth + 1, 'x'), InsertTrial::Refusal::Expected)
                       .has_value();
}

// Sends the non-empty lines to rostavel_lines; a line without an employee
// number is set aside, a failed line as on the line path.
void WholeFile::load(const QByteArrayList& lines) {
    // The temporary tables are written once and read a few times in order:
    // SQLite keeps them in half a megabyte of its cache and the rest in its
    // temporary file (the system's file cache), not in 2 MB more of the
    // service's memory; measured no slower.
    if (sql.sqlite)
        exec(wholefile::kTempCache);
    exec(sql.linesTable());
    const std::unique_ptr<LineBatches> batches = lineBatches(s.dbData, sql);
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        if (!givesEmployeeNumber(line)) {
            ++withoutNumber;
            continue;
        }
        batches->add(take(line));
    }
    batches->flush();
}

// A line as rostavel_lines holds it (see SentLine); its mark is kept for
// the report.
SentLine WholeFile::take(const QByteArray& line) {
    const EmployeeRecord r = parseEmployeeRecord(line);
    const auto tooLong = [](const QVariant& text, int width, bool held) {
        return held && db::longerThanWidth(text.toString(), width);
    };
    SentLine l;
    quint16 mark = 0;
    for (size_t i = 0; i < kEmpColumns.size(); ++i) {
        const EmpColumn& c = kEmpColumns[i];
        l.text[i] = textValue(s.fileText, r.*c.field);
        // Only what the insert sends: without a PIN it sends ''.
        if (c.inserted && givesValue(r, c) && tooLong(l.text[i], empWidths[i], empHeld[i]))
            mark |= quint16(1u << i);
    }
    if (tooLong(l.text[kDeptColumn], deptWidth, deptHeld))
        mark |= kDeptTooLong;
    if (r.fields < EmployeeRecord::kFields) {
        mark |= kShortOfFields;
        ++shortLines;
    }
    marks.push_back(mark);
    l.flags = {r.carriesPin(), r.active, (mark & kColumnsTooLong) == 0, (mark & kDeptTooLong) == 0};
    return l;
}

// rostavel_keys: per employee number its lines and how many rows Emp holds
// for it.
void WholeFile::groupByEmployee() {
    exec(sql.keys());
    if (sql.sqlite) {
        exec(wholefile::kKeysIndex);
        return;
    }
    // An update gives a PostgreSQL row a new position, so with two rows of
    // one employee each further line may meet the other one first: only the
    // line path says which.
    if (scalar(wholefile::kManyRowsManyLines) > 0)
        throw NotForThisFile{QStringLiteral(
            "an employee number of the file has more than one row in Emp and more than one "
            "line, and only the lines in their order say which row each one updates")};
}

// The counts the line path would give: every line of a known employee and
// every line after a new one's insert is an update; the lines before it, or
// all of them when none was taken, are refused inserts.
WholeFile::LineCounts WholeFile::countLines(int inserted) {
    LineCounts counts{0, qlonglong(marks.size())};
    if (std::none_of(marks.begin(), marks.end(),
                     [](quint16 mark) { return (mark & kColumnsTooLong) != 0; })) {
        // Every new employee was inserted by its first line: each other
        // line is an update.
        counts.updated = counts.total - inserted;
        return counts;
    }
    auto count = prepare(wholefile::kCountUpdates);
    count->run({});
    if (count->keepFirstRow()) {
        counts.updated = count->keptValue(0).toLongLong();
        counts.total = count->keptValue(1).toLongLong();
    }
    count->finish();
    return counts;
}

// The report's lines, as the line path would have noted them.
void WholeFile::noteLines(const QByteArrayList& lines, const LineCounts& counts, int inserted) {
    const std::vector<qlonglong> refused =
        counts.total > inserted + counts.updated ? refusedInserts() : std::vector<qlonglong>();
    if (const qsizetype taken = noteWholeFileLines(s, lines, marks, refused, notes))
        throw NotForThisFile{
            QStringLiteral("the database took line %1 with a value longer than its column, which "
                           "only the lines in their order can follow")
                .arg(taken)};
}

// SQLite keeps temporary tables to the connection's end.
void WholeFile::dropTemporaries() {
    for (const char* table : {"rostavel_updates", "rostavel_keys", "rostavel_lines"})
        exec(wholefile::kDropTemp.arg(QLatin1String(table)));
}

// The lines (their numbers in the table) whose insert the line path would
// have sent and seen refused: a new employee's lines before the first one
// the table takes, or all of them when it takes none. Ascending.
std::vector<qlonglong> WholeFile::refusedInserts() {
    auto query = prepare(sql.refusedInserts());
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

// The warning entry of a file that whole-file import leaves to the lines,
// so that nobody believes the fast path took it.
QString fallBackText(const ImportSummary& summary, const QString& why) {
    return QStringLiteral("%1 runs line by line, not as a whole file: %2")
        .arg(QString::fromLocal8Bit(summary.fileName), why);
}

void fallBack(const ImportStatements& s, const ImportSummary& summary, const QString& why) {
    eventlog::ReportEvent(s.eventSource, eventlog::EntryType::Warning, fallBackText(summary, why),
                          fileFields(summary.fileName, summary.doneName));
}

} // namespace

std::optional<bool> wholeFileImportSetting(const EnvironmentSettings& settings) {
    if (settings.wholeFile.isNull() || settings.wholeFile == "1")
        return true;
    if (settings.wholeFile == "0")
        return false;
    return std::nullopt;
}

bool importWholeFile(const ImportStatements& statements, const QByteArrayList& lines,
                     ImportSummary& summary, FailedLinesReport& report,
                     QString* storageFailure) noexcept {
    return statements.wholeFile &&
           importWholeFileNow(statements, lines, summary, report, storageFailure);
}

bool importWholeFileNow(const ImportStatements& statements, const QByteArrayList& lines,
                        ImportSummary& summary, FailedLinesReport& report,
                        QString* storageFailure) noexcept {
    db::Connection& connection = statements.dbData;
    Dialect dialect;
    try {
        connection.open();
        if (connection.backend() == db::Backend::SQLite)
            dialect.sqlite = true;
        else if (connection.database().driver()->dbmsType() != QSqlDriver::PostgreSQL)
            throw NotForThisFile{QStringLiteral("whole-file import covers PostgreSQL and SQLite, "
                                                "not this database")};
    } catch (const NotForThisFile& e) {
        fallBack(statements, summary, e.why);
        return false;
    } catch (const std::exception& e) {
        excmagic::reportHandled(e); // the line path meets the same and handles it
        return false;
    }
    // The line path's look-ups may still hold a read from the last file.
    statements.findemp.Close();
    statements.qryFindDept.Close();

    ImportSummary counted = summary;
    try {
        WholeFile whole(statements, dialect);
        connection.beginTransaction();
        whole.run(lines, counted);
        connection.commit();
        summary = counted;
        // Said once the rows are there, as the line path says them.
        for (FailedLine& line : whole.noted())
            report.note(statements.eventSource, std::move(line));
        return true;
    } catch (const NotForThisFile& e) {
        fallBack(statements, summary, e.why);
    } catch (const std::exception& e) {
        const auto* db = dynamic_cast<const db::DbError*>(&e);
        if (db && db->storageFailed() && storageFailure) {
            excmagic::reportHandled(e);
            *storageFailure = db->message(); // lines would fail the same way: no fallback
        } else {
            reportHandledFailure(e, statements.eventSource, eventlog::EntryType::Warning,
                                 fallBackText(summary, messageOf(e)),
                                 fileFields(summary.fileName, summary.doneName));
        }
    }
    connection.rollback();
    return false;
}

} // namespace rostavel

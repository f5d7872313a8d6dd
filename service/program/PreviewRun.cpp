#include "service/program/PreviewRun.h"

#include "platform/db/ConnectionString.h"
#include "platform/db/DbError.h"
#include "platform/db/StatementRunner.h"
#include "service/TRostavel.h"
#include "service/cycle/DeactivationGuard.h"
#include "service/import/EmployeeImport.h"
#include "service/import/EmployeeRecord.h"
#include "service/import/InsertTrial.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSqlDriver>
#include <functional>

namespace rostavel {

namespace {

// A consistent copy of the database in one read transaction, which never
// waits for a writer (in WAL mode none waits for it either).
const QString kSnapshotText = QStringLiteral("VACUUM INTO ?");
const QString kLockTimeoutText =
    QStringLiteral("SET LOCAL lock_timeout = '%1ms'").arg(kPreviewLockTimeoutMs);

void run(TRostavel& m, const QString& text, const QVariant* value = nullptr) {
    auto statement = db::prepareStatement(m.dbData, text, true);
    if (value) {
        const QVariant* values[] = {value};
        statement->run(values);
    } else {
        statement->run({});
    }
    statement->finish();
}

// Copies the SQLite database the module has open into `folder` and
// connects the module to the copy.
void connectToSnapshot(TRostavel& m, const QString& folder) {
    const QString copy = folder + QStringLiteral("/snapshot.db");
    const QVariant target(copy);
    run(m, kSnapshotText, &target);
    m.dbData.close();
    m.dbData.setConnectionString(QStringLiteral("Provider=SQLOLEDB.1;Data Source=") +
                                 db::quoteAttributeValue(copy));
    m.dbData.open();
}

// A write the preview gave up on: another writer held its row.
struct RowBusy {};

// What the statements of one line would do on PostgreSQL (or, without
// writes, what the look-ups say), remembering what earlier lines would have
// made, since every trial is undone at once: a department a line would
// make is there for the later lines, an employee a line would insert is
// updated by its later lines (an update of a row that was never written
// cannot be tried; it is counted as the import would count it).
class LineTrial {
public:
    LineTrial(TRostavel& m, bool writes) : m(m), m_writes(writes) {}

    bool writes() const { return m_writes; }
    void stopWrites() { m_writes = false; }

    LineOutcome run(QByteArrayView line) {
        LineOutcome out;
        const std::optional<EmployeeRecord> taken = takeRecordLine(line, out);
        if (!taken)
            return out;
        const EmployeeRecord& r = *taken;
        if (!r.dept.isEmpty())
            department(r, out);
        const QString number = textValue(m, r.emp).toString();
        if (m_inserted.contains(number)) {
            out.result = LineResult::Updated;
            return out;
        }
        m.findemp.Close();
        m.findemp.setParam(u"emp", textValue(m, r.emp));
        m.findemp.Open();
        if (m.findemp.Eof()) {
            m.findemp.Close();
            const std::optional<QString> refused = trial(
                [&](InsertTrial& t) { return t.employee(r, InsertTrial::Refusal::Reported); });
            note(out, refused, LineResult::Inserted, LineResult::InsertRefused,
                 LineStep::InsertEmployee);
            if (!refused)
                m_inserted.insert(number);
        } else {
            std::optional<QString> refused;
            try {
                refused = trial([&](InsertTrial& t) { return t.writeBack(r); });
            } catch (const db::DbError&) {
                throw;
            } catch (const Exception& e) {
                // The row could not even be edited: the import abandons such a line.
                m.findemp.Close();
                out.result = LineResult::Abandoned;
                out.failedStep = LineStep::EditEmployee;
                out.error = e.message();
                return out;
            }
            m.findemp.Close();
            note(out, refused, LineResult::Updated, LineResult::UpdateRefused,
                 LineStep::WriteBackEmployee);
        }
        return out;
    }

private:
    void department(const EmployeeRecord& r, LineOutcome& out) {
        const QString code = textValue(m, r.dept).toString();
        if (m_departments.contains(code))
            return;
        m.qryFindDept.Close();
        m.qryFindDept.setParam(u"dept", textValue(m, r.dept));
        m.qryFindDept.Open();
        const bool missing = m.qryFindDept.Eof();
        m.qryFindDept.Close();
        if (!missing)
            return;
        const std::optional<QString> refused = trial(
            [&](InsertTrial& t) { return t.department(r.dept, InsertTrial::Refusal::Reported); });
        if (refused) {
            out.failedStep = LineStep::InsertDepartment;
            out.error = *refused;
            out.deptRefusal = *refused;
            return;
        }
        out.deptCreated = true;
        m_departments.insert(code);
    }

    // The database's refusal of one write under its savepoint, or nullopt
    // when it takes it (or when writes are no longer tried). Throws RowBusy
    // when the write waited for another writer's lock until the time-out.
    std::optional<QString> trial(const std::function<std::optional<QString>(InsertTrial&)>& write) {
        if (!m_writes)
            return std::nullopt;
        InsertTrial trial(m);
        QElapsedTimer clock;
        clock.start();
        std::optional<QString> refused = write(trial);
        // A lock time-out is no answer about the line: it ran out of time,
        // and says so in its message (or, in another language, by its time).
        if (refused && (refused->contains(QLatin1String("lock timeout")) ||
                        clock.elapsed() >= kPreviewLockTimeoutMs * 9 / 10))
            throw RowBusy{};
        return refused;
    }

    static void note(LineOutcome& out, const std::optional<QString>& refused, LineResult taken,
                     LineResult refusal, LineStep step) {
        if (!refused) {
            out.result = taken;
            return;
        }
        out.result = refusal;
        out.failedStep = step;
        out.error = *refused;
    }

    TRostavel& m;
    bool m_writes;
    QSet<QString> m_departments; // made by earlier lines
    QSet<QString> m_inserted;    // inserted by earlier lines
};

// Counts one line's outcome into the result, as the import counts it.
void count(TRostavel& m, PreviewResult& result, const LineOutcome& outcome, qsizetype lineNumber,
           const QByteArray& line) {
    result.summary.count(outcome);
    for (FailedLine& failed : failedLines(outcome, lineNumber, line))
        result.report.add(std::move(failed));
    if (outcome.result == LineResult::Inserted || outcome.deptCreated) {
        const EmployeeRecord r = parseEmployeeRecord(line);
        if (outcome.result == LineResult::Inserted)
            result.inserted << textValue(m, r.emp).toString();
        if (outcome.deptCreated)
            result.departments << textValue(m, r.dept).toString();
    }
}

// SQLite: the import's own steps, on the copy.
void runOnCopy(TRostavel& m, const QByteArrayList& lines, PreviewResult& result) {
    // One transaction, only for speed: the copy is thrown away all the same.
    m.dbData.beginTransaction();
    if (m.DisableEmp)
        m.EmptyEmp();
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            count(m, result, importEmployeeLine(m, lines[i]), i + 1, lines[i]);
    m.dbData.rollback();
}

// PostgreSQL (writes tried and undone) and other engines (look-ups only).
void runTrials(TRostavel& m, const QByteArrayList& lines, PreviewResult& result, bool writes) {
    LineTrial trial(m, writes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        // A transaction of its own per line, rolled back after it: the ODBC
        // driver keeps a savepoint of its own open around the statements
        // between ours, and over a long file those nested savepoints would
        // fill the server's lock table ("out of shared memory").
        // A failure ends the preview, and the connection's end rolls back.
        const bool transaction = trial.writes();
        if (transaction) {
            m.dbData.beginTransaction();
            run(m, kLockTimeoutText);
        }
        LineOutcome outcome;
        try {
            outcome = trial.run(lines[i]);
        } catch (const RowBusy&) {
            // The service (or another writer) holds rows for longer than a
            // line: every further write would wait as long. The rest is
            // looked up only, and the result says from where.
            result.notTriedFrom = i + 1;
            trial.stopWrites();
            m.findemp.Close();
            outcome = trial.run(lines[i]);
        }
        if (transaction)
            m.dbData.rollback();
        count(m, result, outcome, i + 1, lines[i]);
    }
}

} // namespace

PreviewResult previewLines(TRostavel& m, const QByteArray& fileName, const QByteArrayList& lines,
                           const QString& scratchFolder) {
    PreviewResult result;
    result.summary.fileName = fileName;
    result.report = FailedLinesReport(fileName, {});
    m.dbData.open();
    if (m.dbData.backend() == db::Backend::SQLite) {
        result.mode = PreviewResult::Mode::SnapshotCopy;
        connectToSnapshot(m, scratchFolder);
    } else if (m.dbData.database().driver()->dbmsType() == QSqlDriver::PostgreSQL) {
        result.mode = PreviewResult::Mode::RolledBack;
    }
    if (m.DisableEmp)
        result.deactivations = fileDeactivations(m, lines);
    switch (result.mode) {
    case PreviewResult::Mode::SnapshotCopy:
        runOnCopy(m, lines, result);
        break;
    case PreviewResult::Mode::RolledBack:
        runTrials(m, lines, result, true);
        break;
    case PreviewResult::Mode::LookUpsOnly:
        runTrials(m, lines, result, false);
        break;
    }
    result.summary.linesRead = lines.size();
    result.summary.linesRun = lines.size();
    return result;
}

} // namespace rostavel

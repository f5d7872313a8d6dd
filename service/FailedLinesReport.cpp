/*
 * Turns the outcome of an imported line into failure records, collects them for one file, and
 * renders them as a tab-separated report and as event log entries. failedLines makes the records,
 * add stores them, and write saves what has been stored so far, so it belongs after the last add.
 * entryText and entryFields use only the record passed in and the two file names, so they do not
 * depend on what was stored.
 */
#include "service/FailedLinesReport.h"

#include "platform/fs/AtomicWrite.h"
#include "platform/fs/FsError.h"
#include "service/ImportSummary.h"
#include "service/InProgressRecord.h"

namespace rostavel {

QString failedStepName(FailedStep step) {
    // Without a default case the compiler can warn when a new step has no name here.
    switch (step) {
    case FailedStep::DepartmentInsert:
        return QStringLiteral("department insert refused");
    case FailedStep::EmployeeInsert:
        return QStringLiteral("employee insert refused");
    case FailedStep::EmployeeWriteBack:
        return QStringLiteral("employee write-back refused");
    case FailedStep::AbandonedAfterReset:
        return QStringLiteral("abandoned after a reset");
    case FailedStep::NoEmployeeNumber:
        return QStringLiteral("no employee number");
    }
    return QString();
}

// One line can give two records, the department's first: a refused department insert followed by a
// refused employee insert yields both, while one followed by an update yields the department
// record alone. A line with no failure gives an empty list.
QList<FailedLine> failedLines(const LineOutcome& outcome, qsizetype lineNumber,
                              const QByteArray& bytes) {
    QList<FailedLine> out;
    if (!outcome.deptRefusal.isEmpty())
        out.append({lineNumber, bytes, outcome.employee, FailedStep::DepartmentInsert,
                    outcome.deptRefusal});
    switch (outcome.result) {
    case LineResult::Inserted:
    case LineResult::Updated:
        break;
    case LineResult::InsertRefused:
        out.append(
            {lineNumber, bytes, outcome.employee, FailedStep::EmployeeInsert, outcome.error});
        break;
    case LineResult::UpdateRefused:
        out.append(
            {lineNumber, bytes, outcome.employee, FailedStep::EmployeeWriteBack, outcome.error});
        break;
    case LineResult::Abandoned:
        out.append(
            {lineNumber, bytes, outcome.employee, FailedStep::AbandonedAfterReset, outcome.error});
        break;
    case LineResult::NoEmployee:
        out.append(
            {lineNumber, bytes, outcome.employee, FailedStep::NoEmployeeNumber, outcome.error});
        break;
    }
    return out;
}

FailedLinesReport::FailedLinesReport(QByteArray fileName, QByteArray doneName)
    : m_fileName(std::move(fileName)), m_doneName(std::move(doneName)) {}

// The returned reference points into the list, so it holds only until the next add, which may move
// the elements.
const FailedLine& FailedLinesReport::add(FailedLine line) {
    m_lines.append(std::move(line));
    return m_lines.constLast();
}

QByteArray FailedLinesReport::reportName(const QByteArray& doneName) {
    return doneName + ".failed";
}

QByteArray FailedLinesReport::content() const {
    QByteArray out = "# Failed lines of " + m_fileName + ", imported as " + m_doneName + '\n' +
                     "# line\tstep\tdatabase message\tthe line as in the file\n";
    for (const FailedLine& l : m_lines) {
        QString message = l.message;
        // Tabs and line breaks in the message would split the row or shift its columns. Only the
        // local copy is altered; the stored record keeps the database's wording.
        for (QChar& c : message)
            if (c == u'\t' || c == u'\n' || c == u'\r')
                c = u' ';
        // The line's bytes go in undecoded, so they may be in another encoding than the UTF-8
        // around them. They come last, so tabs within them cannot displace another column.
        out += QByteArray::number(l.lineNumber) + '\t' + failedStepName(l.step).toUtf8() + '\t' +
               message.toUtf8() + '\t' + l.bytes + '\n';
    }
    return out;
}

// Does not check whether anything was added: with no records it still writes the two heading
// lines. Returns the bare file name, without the folder.
QByteArray FailedLinesReport::write(const fs::Folder& folder) const {
    const QByteArray name = reportName(m_doneName);
    // The report holds whole lines of the staff file, so its readers are
    // the done file's: the account that delivered the file can read what
    // became of it, and nobody who could not read the file can read its
    // lines here. Where those readers cannot be copied, the folder's group.
    // Whoever may write the folder may have put a link under the report's
    // name: it is replaced, never written through.
    if (const int err =
            fs::replaceEntry(folder, name, content(), 0640, kRecordTempPrefix, m_doneName))
        throw fs::FsError(QStringLiteral("Cannot write the failed-lines report"),
                          folder.shown(name), err);
    return name;
}

// The multi-argument arg() fills all places in one pass, so a "%1" inside a database message stays
// as it is.
QString FailedLinesReport::entryText(const FailedLine& line) const {
    return QStringLiteral("%1 line %2 (employee %3): %4: %5")
        .arg(QString::fromLocal8Bit(m_fileName), QString::number(line.lineNumber),
             QString::fromLocal8Bit(line.employee), failedStepName(line.step), line.message);
}

// The file name and employee number stay raw bytes here, whereas entryText decodes them for
// display.
eventlog::Fields FailedLinesReport::entryFields(const FailedLine& line) const {
    eventlog::Fields f = fileFields(m_fileName, m_doneName);
    f += eventlog::Fields{{"ROSTAVEL_LINE", QByteArray::number(line.lineNumber)},
                          {"ROSTAVEL_EMPLOYEE", line.employee},
                          {"ROSTAVEL_STEP", failedStepName(line.step).toUtf8()}};
    return f;
}

} // namespace rostavel

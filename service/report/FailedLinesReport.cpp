#include "service/report/FailedLinesReport.h"

#include "platform/fs/AtomicWrite.h"
#include "platform/fs/FsError.h"
#include "service/report/ImportSummary.h"

#include <algorithm>

namespace rostavel {

QString FailedLine::stepText() const {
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
    case FailedStep::ShortOfFields:
        return QStringLiteral("warning: %1 of %2 fields").arg(fields).arg(kRecordFields);
    }
    return QString();
}

namespace {

// What the import made of a line with fewer than nine fields.
QString shortOfFieldsMessage(int fields) {
    const int lastField = kRecordFields - 1; // the active flag is not one of these
    const QString empty =
        fields == lastField
            ? QStringLiteral("field %1 is empty").arg(lastField)
            : QStringLiteral("fields %1 to %2 are empty").arg(fields).arg(lastField);
    return empty + QStringLiteral(" and the text after the last comma is the active flag");
}

} // namespace

QList<FailedLine> failedLines(const LineOutcome& outcome, qsizetype lineNumber,
                              const QByteArray& bytes) {
    QList<FailedLine> out;
    if (outcome.shortOfFields())
        out.append({lineNumber, bytes, outcome.employee, FailedStep::ShortOfFields,
                    shortOfFieldsMessage(outcome.fields), outcome.fields});
    if (!outcome.deptRefusal.isEmpty())
        out.append({lineNumber, bytes, outcome.employee, FailedStep::DepartmentInsert,
                    outcome.deptRefusal});
    const auto failed = [&](FailedStep step) {
        out.append({lineNumber, bytes, outcome.employee, step, outcome.error});
    };
    switch (outcome.result) {
    case LineResult::Inserted:
    case LineResult::Updated:
        break;
    case LineResult::InsertRefused:
        failed(FailedStep::EmployeeInsert);
        break;
    case LineResult::UpdateRefused:
        failed(FailedStep::EmployeeWriteBack);
        break;
    case LineResult::Abandoned:
        failed(FailedStep::AbandonedAfterReset);
        break;
    case LineResult::NoEmployee:
        failed(FailedStep::NoEmployeeNumber);
        break;
    }
    return out;
}

FailedLinesReport::FailedLinesReport(QByteArray fileName, QByteArray doneName)
    : m_fileName(std::move(fileName)), m_doneName(std::move(doneName)) {}

const FailedLine& FailedLinesReport::add(FailedLine line) {
    line.bytes.detach(); // its own copy: the file's lines may point into a text that goes first
    m_lines.append(std::move(line));
    return m_lines.constLast();
}

void FailedLinesReport::note(const QString& eventSource, FailedLine line) {
    const FailedLine& added = add(std::move(line));
    if (!added.isWarning())
        eventlog::error(eventSource, entryText(added), entryFields(added));
}

QByteArray FailedLinesReport::reportName(const QByteArray& doneName) {
    return doneName + ".failed";
}

bool FailedLinesReport::listsFailures() const {
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [](const FailedLine& l) { return !l.isWarning(); });
}

QByteArray FailedLinesReport::content() const {
    const bool warnings = std::any_of(m_lines.begin(), m_lines.end(),
                                      [](const FailedLine& l) { return l.isWarning(); });
    const bool failures = listsFailures();
    // A report without warnings reads as it always did.
    const QByteArray what = !warnings  ? QByteArray("Failed lines")
                            : failures ? QByteArray("Failed lines and warnings")
                                       : QByteArray("Warnings");
    const QByteArray message =
        warnings ? "database message, or what a warning's line was taken as" : "database message";
    QByteArray out = "# " + what + " of " + m_fileName + ", imported as " + m_doneName + '\n' +
                     "# line\tstep\t" + message + "\tthe line as in the file\n";
    for (const FailedLine& l : m_lines) {
        QString message = l.message;
        for (QChar& c : message)
            if (c == u'\t' || c == u'\n' || c == u'\r')
                c = u' ';
        out += QByteArray::number(l.lineNumber) + '\t' + l.stepText().toUtf8() + '\t' +
               message.toUtf8() + '\t' + l.bytes + '\n';
    }
    return out;
}

QByteArray FailedLinesReport::write(const fs::Folder& folder, const QByteArray& tempPrefix) const {
    QByteArray name = reportName(m_doneName);
    // The report holds whole lines of the staff file, so its readers are
    // the done file's: the account that delivered the file can read what
    // became of it, and nobody who could not read the file can read its
    // lines here. Where those readers cannot be copied, the folder's group.
    // Whoever may write the folder may have put a link under the report's
    // name: it is replaced, never written through.
    if (const int err = fs::replaceEntry(folder, name, content(), 0640, tempPrefix, m_doneName))
        throw fs::FsError(QStringLiteral("Cannot write the failed-lines report"),
                          folder.shown(name), err);
    return name;
}

QString FailedLinesReport::entryText(const FailedLine& line) const {
    return QStringLiteral("%1 line %2 (employee %3): %4: %5")
        .arg(QString::fromLocal8Bit(m_fileName), QString::number(line.lineNumber),
             QString::fromLocal8Bit(line.employee), line.stepText(), line.message);
}

eventlog::Fields FailedLinesReport::entryFields(const FailedLine& line) const {
    eventlog::Fields f = fileFields(m_fileName, m_doneName);
    f += eventlog::Fields{{"ROSTAVEL_LINE", QByteArray::number(line.lineNumber)},
                          {"ROSTAVEL_EMPLOYEE", line.employee},
                          {"ROSTAVEL_STEP", line.stepText().toUtf8()}};
    return f;
}

} // namespace rostavel

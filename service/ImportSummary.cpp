/*
 * Tallies the outcome of each imported line and renders the finished tally twice, as named
 * event-log fields and as one sentence. count() moves only the outcome and department counters, so
 * the names, linesRead and elapsedMs have to be set separately before fields() or text() is
 * called.
 */
#include "service/ImportSummary.h"

namespace rostavel {

void ImportSummary::count(const LineOutcome& outcome) {
    switch (outcome.result) {
    case LineResult::Inserted:
        ++inserted;
        break;
    case LineResult::Updated:
        ++updated;
        break;
    // Refused and abandoned lines share one counter, so the summary doesn't tell them apart.
    case LineResult::InsertRefused:
    case LineResult::UpdateRefused:
    case LineResult::Abandoned:
        ++failed;
        break;
    }
    // Independent of the result: a line with deptCreated set and an InsertRefused result raises
    // both departmentsCreated and failed.
    if (outcome.deptCreated)
        ++departmentsCreated;
}

eventlog::Fields fileFields(const QByteArray& fileName, const QByteArray& doneName) {
    eventlog::Fields f{{"ROSTAVEL_FILE", fileName}};
    // An empty name leaves the field out instead of sending it blank.
    if (!doneName.isEmpty())
        f.append({"ROSTAVEL_DONE_NAME", doneName});
    return f;
}

eventlog::Fields ImportSummary::fields() const {
    eventlog::Fields f{{"MESSAGE_ID", kSummaryMessageId}};
    f += fileFields(fileName, doneName);
    f += eventlog::Fields{{"ROSTAVEL_LINES_READ", QByteArray::number(linesRead)},
                          {"ROSTAVEL_INSERTED", QByteArray::number(inserted)},
                          {"ROSTAVEL_UPDATED", QByteArray::number(updated)},
                          {"ROSTAVEL_FAILED", QByteArray::number(failed)},
                          {"ROSTAVEL_DEPARTMENTS_CREATED", QByteArray::number(departmentsCreated)},
                          {"ROSTAVEL_ELAPSED_MS", QByteArray::number(elapsedMs)}};
    if (!reportName.isEmpty())
        f.append({"ROSTAVEL_REPORT", reportName});
    return f;
}

QString ImportSummary::text() const {
    // Stays empty without a report, and is joined on after the last arg(), so a percent sign in
    // the report's name is never taken for a placeholder.
    QString report;
    if (!reportName.isEmpty())
        report = QStringLiteral("; failed lines in ") + QString::fromLocal8Bit(reportName);
    // File names are file-system bytes: shown as the locale decodes them.
    return QStringLiteral("Imported %1 as %2: %3 lines read, %4 employees inserted, %5 updated, "
                          "%6 lines failed, %7 departments created, %8 s")
               .arg(QString::fromLocal8Bit(fileName), QString::fromLocal8Bit(doneName))
               .arg(linesRead)
               .arg(inserted)
               .arg(updated)
               .arg(failed)
               .arg(departmentsCreated)
               .arg(double(elapsedMs) / 1000.0, 0, 'f', 3) +
           report;
}

} // namespace rostavel

/*
 * Adds up line outcomes for one file and renders them as journal fields and readable sentences.
 * count() changes only the tallies; names, line totals, elapsed time and report details are used
 * as the caller has set them. An imported file is described by text() and fields(), one that was
 * given back by givenBackText() and givenBackFields().
 */
#include "service/report/ImportSummary.h"

#include <QLocale>

namespace rostavel {

void ImportSummary::count(const LineOutcome& outcome) {
    // Each outcome raises exactly one of inserted, updated and failed, so their sum is the number
    // of outcomes counted.
    switch (outcome.result) {
    case LineResult::Inserted:
        ++inserted;
        break;
    case LineResult::Updated:
        ++updated;
        break;
    case LineResult::InsertRefused:
    case LineResult::UpdateRefused:
    case LineResult::Abandoned:
    case LineResult::NoEmployee:
        ++failed;
        break;
    }
    // The tallies from here on do not depend on the result: an InsertRefused outcome with
    // deptCreated set raises both failed and departmentsCreated.
    if (outcome.deptCreated)
        ++departmentsCreated;
    if (outcome.shortOfFields())
        ++shortLines;
}

eventlog::Fields fileFields(const QByteArray& fileName, const QByteArray& doneName) {
    eventlog::Fields f{{"ROSTAVEL_FILE", fileName}};
    // With no done name the field is left out, not written empty.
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
    // Unlike the counts above, which are written even when 0, this field is missing when there is
    // nothing to tell.
    if (shortLines > 0)
        f.append({"ROSTAVEL_SHORT_LINES", QByteArray::number(shortLines)});
    if (!reportName.isEmpty())
        f.append({"ROSTAVEL_REPORT", reportName});
    return f;
}

// The report part is built separately and appended after the placeholders are filled, so a "%1" in
// the report's name stays as it is. An elapsedMs of 1500 shows as "1.500 s".
QString ImportSummary::text() const {
    QString report;
    if (shortLines > 0)
        report = QStringLiteral("; %1 lines gave fewer than %2 fields")
                     .arg(QString::number(shortLines), QString::number(kRecordFields));
    // reportListsFailures matters only when there is a report name; when it is false the wording
    // is "warnings in", whatever shortLines holds.
    if (!reportName.isEmpty())
        report += (!reportListsFailures ? QStringLiteral("; warnings in ")
                   : shortLines > 0     ? QStringLiteral("; failed lines and warnings in ")
                                        : QStringLiteral("; failed lines in ")) +
                  QString::fromLocal8Bit(reportName);
    // File names are file-system bytes: shown as the locale decodes them.
    // One pass over the placeholders: a name holding "%3" stays as it is.
    return QStringLiteral("Imported %1 as %2: %3 lines read, %4 employees inserted, %5 updated, "
                          "%6 lines failed, %7 departments created, %8 s")
               .arg(QString::fromLocal8Bit(fileName), QString::fromLocal8Bit(doneName),
                    QString::number(linesRead), QString::number(inserted), QString::number(updated),
                    QString::number(failed), QString::number(departmentsCreated),
                    QString::number(double(elapsedMs) / 1000.0, 'f', 3)) +
           report;
}

QString ImportSummary::givenBackText(const QString& cause, const QString& when) const {
    // A fixed locale keeps the digit grouping the same whatever locale the service runs under.
    const QLocale numbers(QLocale::English); // 20,000
    const QString reached = linesRun == 0 ? QStringLiteral("before its first line")
                                          : QStringLiteral("after line %1 of %2")
                                                .arg(numbers.toString(qint64(linesRun)),
                                                     numbers.toString(qint64(linesRead)));
    // All four values go into one arg() call, so a "%4" inside the file name or the cause is not
    // replaced.
    return QStringLiteral("%1 was not imported: %2 %3; the file is back under its own name and is "
                          "imported again %4")
        .arg(QString::fromLocal8Bit(fileName), cause, reached, when);
}

eventlog::Fields ImportSummary::givenBackFields() const {
    eventlog::Fields f{{"MESSAGE_ID", kGivenBackMessageId}};
    // doneName is not passed on, so ROSTAVEL_DONE_NAME stays out even if the summary holds one.
    f += fileFields(fileName);
    f += eventlog::Fields{{"ROSTAVEL_LINES_READ", QByteArray::number(linesRead)},
                          {"ROSTAVEL_LINES_RUN", QByteArray::number(linesRun)}};
    return f;
}

} // namespace rostavel

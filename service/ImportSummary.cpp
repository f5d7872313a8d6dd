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
    case LineResult::InsertRefused:
    case LineResult::UpdateRefused:
    case LineResult::Abandoned:
        ++failed;
        break;
    }
    if (outcome.deptCreated)
        ++departmentsCreated;
}

QString ImportSummary::text() const {
    // File names are file-system bytes: shown as the locale decodes them.
    return QStringLiteral("Imported %1 as %2: %3 lines read, %4 employees inserted, %5 updated, "
                          "%6 lines failed, %7 departments created, %8 s")
        .arg(QString::fromLocal8Bit(fileName), QString::fromLocal8Bit(doneName))
        .arg(linesRead)
        .arg(inserted)
        .arg(updated)
        .arg(failed)
        .arg(departmentsCreated)
        .arg(double(elapsedMs) / 1000.0, 0, 'f', 3);
}

} // namespace rostavel

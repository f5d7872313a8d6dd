/*
 * Builds the done and held names as byte strings, without looking at any folder.
 */
#include "service/cycle/DoneName.h"

namespace rostavel {

QByteArray doneName(const QByteArray& fileName, const QDateTime& takenAt, int attempt) {
    if (attempt == 0)
        return takenAt.toString(QStringLiteral("MMddyyHHmmss")).toLatin1() + ".old";
    const qsizetype dot = fileName.lastIndexOf('.');
    // Only the last dot counts: at attempt 2, "staff.new.csv" becomes "staff.new.old2".
    const QByteArray stem = dot < 0 ? fileName : fileName.left(dot);
    return stem + ".old" + QByteArray::number(attempt);
}

QByteArray heldName(const QByteArray& doneName) {
    return doneName + ".held";
}

} // namespace rostavel

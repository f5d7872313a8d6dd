#include "service/cycle/DeactivationCount.h"

#include "service/import/EmployeeRecord.h"

#include <QHash>

namespace rostavel {

QSet<QString> numbersKeptActive(const QByteArrayList& lines,
                                const std::function<QString(const QByteArray&)>& decode) {
    QSet<QString> kept;
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || !givesEmployeeNumber(line))
            continue;
        const EmployeeRecord r = parseEmployeeRecord(line);
        // The last line of an employee decides, as its update is the last.
        if (r.active)
            kept.insert(decode(r.emp));
        else
            kept.remove(decode(r.emp));
    }
    return kept;
}

Deactivations countDeactivations(const QStringList& activeNumbers,
                                 const QSet<QString>& keptActive) {
    Deactivations result;
    result.active = activeNumbers.size();
    QHash<QString, int> seen;
    for (const QString& number : activeNumbers) {
        // A NULL number is never matched by a line (a null QString is in no set).
        const bool kept = !number.isNull() && keptActive.contains(number) && seen[number]++ == 0;
        if (!kept)
            result.numbers << number;
    }
    return result;
}

} // namespace rostavel

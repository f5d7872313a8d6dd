/*
 * Turns the setting's text into a limit, works out what it allows for a given number of active
 * employees, and writes it back as text.
 */
#include "service/cycle/DeactivationLimit.h"

namespace rostavel {

std::optional<DeactivationLimit> DeactivationLimit::parse(const QString& text) {
    QString value = text.trimmed();
    DeactivationLimit limit;
    if (value.endsWith(u'%')) {
        limit.percent = true;
        value.chop(1);
    }
    // Digits only: no sign, no fraction, no unit, no blank before the "%".
    if (value.isEmpty() || value.size() > 10)
        return std::nullopt;
    for (const QChar c : value) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // At most ten digits get this far, so the value stays below 10,000,000,000 and cannot
        // overflow a qint64.
        limit.value = limit.value * 10 + (c.unicode() - u'0');
    }
    if (limit.value > (limit.percent ? 100 : kLargestCount))
        return std::nullopt;
    return limit;
}

qint64 DeactivationLimit::allowed(qint64 active) const {
    // Multiplying first keeps the percentage: 10% of 1,005 is 10,050 / 100 = 100, while 10 / 100
    // alone would be 0.
    return percent ? active * value / 100 : value;
}

QString DeactivationLimit::text() const {
    return QString::number(value) + (percent ? QStringLiteral("%") : QString());
}

} // namespace rostavel

#include "service/import/EmployeeRecord.h"

#include <algorithm>

namespace rostavel {

namespace {

bool isTrimmed(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

QByteArray trimmed(QByteArrayView field) {
    qsizetype begin = 0, end = field.size();
    while (begin < end && isTrimmed(field[begin]))
        ++begin;
    while (end > begin && isTrimmed(field[end - 1]))
        --end;
    return field.sliced(begin, end - begin).toByteArray();
}

// Takes the field in front of the first comma of rest and drops it and the
// comma from rest; with no comma the field is empty and rest stays.
QByteArray takeField(QByteArrayView& rest) {
    const qsizetype comma = rest.indexOf(',');
    if (comma < 0)
        return {};
    const QByteArrayView field = rest.first(comma);
    rest = rest.sliced(comma + 1);
    return trimmed(field);
}

} // namespace

bool givesEmployeeNumber(QByteArrayView line) {
    const qsizetype comma = line.indexOf(',');
    for (qsizetype i = 0; i < comma; ++i)
        if (!isTrimmed(line[i]))
            return true;
    return false;
}

EmployeeRecord parseEmployeeRecord(QByteArrayView line) {
    EmployeeRecord r;
    QByteArrayView rest = line;
    for (const EmpColumn& c : kEmpColumns)
        r.*c.field = takeField(rest);
    r.active = (rest == QByteArrayView("1"));
    r.fields = int(std::min<qsizetype>(line.count(','), EmployeeRecord::kFields - 1)) + 1;
    return r;
}

} // namespace rostavel

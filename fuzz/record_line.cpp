// Fuzz target: an employee record line taken apart into its eight fields
// and the active flag.
//
// Properties: no field holds a comma or starts or ends with a byte 0 to 32;
// the result equals a straightforward model of the rules (split at every
// comma, the first eight comma-ended pieces trimmed, the text behind the
// last of them the flag's text, the flag true iff that text is exactly
// "1"); and a line written back from the fields parses to the same record.
#include "FuzzCheck.h"
#include "service/import/EmployeeRecord.h"

#include <QByteArrayList>
#include <array>

using rostavel::EmployeeRecord;

namespace {

std::array<const QByteArray*, 8> fieldsOf(const EmployeeRecord& r) {
    return {&r.emp, &r.badge, &r.dept, &r.pin, &r.firstName, &r.lastName, &r.cField1, &r.cField2};
}

bool isTrimmedByte(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

QByteArray modelTrim(const QByteArray& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isTrimmedByte(s[b]))
        ++b;
    while (e > b && isTrimmedByte(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool sameRecord(const EmployeeRecord& a, const EmployeeRecord& b) {
    const auto fa = fieldsOf(a), fb = fieldsOf(b);
    for (size_t i = 0; i < fa.size(); ++i)
        if (*fa[i] != *fb[i])
            return false;
    return a.active == b.active;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    const EmployeeRecord r = rostavel::parseEmployeeRecord(line);

    for (const QByteArray* f : fieldsOf(r)) {
        FUZZ_CHECK(!f->contains(','), "a field holds a comma");
        FUZZ_CHECK(f->isEmpty() || (!isTrimmedByte(f->front()) && !isTrimmedByte(f->back())),
                   "a field starts or ends with a byte 0 to 32");
    }

    // The model: pieces between commas.
    const QByteArrayList pieces = line.split(',');
    const qsizetype taken = qMin<qsizetype>(pieces.size() - 1, 8);
    const auto fields = fieldsOf(r);
    for (qsizetype i = 0; i < 8; ++i) {
        const QByteArray expected = i < taken ? modelTrim(pieces[i]) : QByteArray();
        FUZZ_CHECK(*fields[size_t(i)] == expected, "a field differs from the model");
    }
    const QByteArray flagText = pieces.mid(taken).join(',');
    FUZZ_CHECK(r.active == (flagText == "1"), "the flag is not true iff its text is exactly \"1\"");

    // Written back (the form an export would have), the line parses the same.
    QByteArrayList out;
    for (const QByteArray* f : fields)
        out << *f;
    out << QByteArray(r.active ? "1" : "0");
    FUZZ_CHECK(sameRecord(rostavel::parseEmployeeRecord(out.join(',')), r),
               "a line built from the fields parses to another record");
    return 0;
}

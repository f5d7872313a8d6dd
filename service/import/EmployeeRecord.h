#pragma once

#include "service/report/LineOutcome.h"

#include <QByteArray>
#include <QByteArrayView>

namespace rostavel {

// One employee record line taken apart: eight comma-ended fields, each
// trimmed of the bytes 0 to 32 at both ends (bytes 128 to 255 are ordinary
// characters), and the active flag, true only when the text behind the
// eighth comma is exactly "1". A field is taken only when a comma follows
// it; the fields after a line's last comma are empty and the text behind
// that comma is the active flag's text. There is no quoting: every comma
// separates. Pure; takes any bytes and never fails.
struct EmployeeRecord {
    // The fields of a record line, the active flag included.
    static constexpr int kFields = kRecordFields;

    QByteArray emp;
    QByteArray badge;
    QByteArray dept;
    QByteArray pin;
    QByteArray firstName;
    QByteArray lastName;
    QByteArray cField1;
    QByteArray cField2;
    bool active = false;
    // How many of the nine fields the line gives: its commas and one, at
    // most kFields. A line with fewer is imported all the same (the fields
    // after its last comma empty, the text after that comma the active
    // flag), but its producer has likely lost a column.
    int fields = 0;

    // A PIN of exactly "N" means the line carries none.
    bool carriesPin() const { return pin != "N"; }
};

EmployeeRecord parseEmployeeRecord(QByteArrayView line);

// Whether the line's employee number is not empty: there is a comma, and
// something but blanks in front of it. Such a line is imported; any other
// is a failed line ("no employee number"), since a row keyed by nothing
// would only be garbage in Emp. The same answer as
// !parseEmployeeRecord(line).emp.isEmpty(), without taking the line apart.
bool givesEmployeeNumber(QByteArrayView line);

} // namespace rostavel

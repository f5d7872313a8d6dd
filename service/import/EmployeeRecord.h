#pragma once

#include "service/report/LineOutcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <algorithm>
#include <array>
#include <cstddef>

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

// One text column of Emp that a record line fills.
struct EmpColumn {
    QByteArray EmployeeRecord::*field = nullptr; // the record's field that fills it
    QStringView name;                            // the column, as the statements spell it
    QStringView param;                           // its parameter of qryInsertEmp
    int width = 0;                               // that parameter's declared width
    // The employee number: findemp's key, which the insert may not leave
    // empty (not nullable) and an update never writes (MyNo stays).
    bool key = false;
    bool inserted = true; // sent by the insert of a new employee
    bool updated = true;  // written back on update, cut to the column's width
    // The PIN "N" rule: a line whose field is exactly "N" carries none, so
    // the insert sends '' and the update keeps the stored value.
    bool pinRule = false;
};

// The text columns of Emp in the line's field order: the line statements'
// texts, parameters, binding and edit, the record's taking apart, and every
// whole-file statement are read from this table. Active, the flag behind
// the last field, is written beside them on every insert and update.
inline constexpr std::array<EmpColumn, 8> kEmpColumns = {{
    {.field = &EmployeeRecord::emp,
     .name = u"MyNo",
     .param = u"emp",
     .width = 12,
     .key = true,
     .updated = false},
    {.field = &EmployeeRecord::badge, .name = u"Badge", .param = u"Badge", .width = 12},
    {.field = &EmployeeRecord::dept, .name = u"Dept", .param = u"Dept", .width = 12},
    {.field = &EmployeeRecord::pin, .name = u"Pin", .param = u"Pin", .width = 4, .pinRule = true},
    {.field = &EmployeeRecord::firstName, .name = u"FirstName", .param = u"FirstName", .width = 20},
    {.field = &EmployeeRecord::lastName, .name = u"LastName", .param = u"LastName", .width = 20},
    {.field = &EmployeeRecord::cField1, .name = u"CField1", .param = u"CField1", .width = 50},
    {.field = &EmployeeRecord::cField2, .name = u"CField2", .param = u"CField2", .width = 50},
}};

// A line's fields are these columns and the active flag.
static_assert(EmployeeRecord::kFields == int(kEmpColumns.size()) + 1);

// One column keeps the PIN "N" rule, and the record says for it whether a
// line carries a value (EmployeeRecord::carriesPin).
static_assert(std::count_if(kEmpColumns.begin(), kEmpColumns.end(),
                            [](const EmpColumn& c) { return c.pinRule; }) == 1);

// Whether the record gives column c a value: every column does, but the
// PIN's only when the line carries one.
inline bool givesValue(const EmployeeRecord& record, const EmpColumn& c) {
    return !c.pinRule || record.carriesPin();
}

// The position in kEmpColumns of the column a record field fills.
consteval std::size_t empColumnOf(QByteArray EmployeeRecord::*field) {
    for (std::size_t i = 0; i < kEmpColumns.size(); ++i)
        if (kEmpColumns[i].field == field)
            return i;
    throw "not a column of Emp";
}

// The record's department code, which also names a row of Dept.
inline constexpr std::size_t kDeptColumn = empColumnOf(&EmployeeRecord::dept);

} // namespace rostavel

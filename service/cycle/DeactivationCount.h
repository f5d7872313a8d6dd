#pragma once

#include <QByteArrayList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace rostavel {

// Which employees active now a file would leave inactive when "Disable Old
// Employees" is on: every one it does not list, and every one whose last
// line in the file carries a flag other than "1". Pure; the caller reads
// the active rows (one query) and decodes numbers as the import does.
//
// An employee number stored on several active rows keeps one of them
// active (the row the file's lines update, its first); the others go
// inactive with the deactivate-all and are counted.

// The employee numbers whose last line in the file has the flag "1", each
// decoded by `decode` as the import binds it. Lines without an employee
// number are left out, as the import leaves them.
QSet<QString> numbersKeptActive(const QByteArrayList& lines,
                                const std::function<QString(const QByteArray&)>& decode);

struct Deactivations {
    qsizetype active = 0; // rows of Emp active now
    // The employee number of each active row the file leaves inactive, in
    // the order read (a NULL number as a null QString).
    QStringList numbers;

    qsizetype count() const { return numbers.size(); }
};

// `activeNumbers`: the employee number of every active row of Emp.
Deactivations countDeactivations(const QStringList& activeNumbers, const QSet<QString>& keptActive);

} // namespace rostavel

#pragma once

#include "service/import/EmployeeRecord.h"
#include "service/report/LineOutcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <optional>

namespace rostavel {

struct ImportStatements;
namespace text {
class FileText;
}

// A field's bytes as the text value sent to the database, decoded as the
// file being imported is read: every import path decodes through this one
// function.
QVariant textValue(const text::FileText& fileText, const QByteArray& bytes);

// Sets the parameters of the employee insert (qryInsertEmp) from a record,
// and those of the department insert (qryInsDept) to a code, as a line sets
// them: every import path binds through these.
void bindEmployeeInsert(const ImportStatements& statements, const EmployeeRecord& record);
void bindDepartmentInsert(const ImportStatements& statements, const QByteArray& code);

// Puts the first row that findemp returned into editing and sets its columns
// from a record, as a line's update does (text longer than a column is cut
// to it; the PIN stays for "N"; MyNo is never written). Post writes it back.
// Throws what the edit throws.
void editEmployee(const ImportStatements& statements, const EmployeeRecord& record);

// The work of TRostavel::ProcessEmp, with its outcome. Never fails outward.
LineOutcome importEmployeeLine(const ImportStatements& statements, QByteArrayView line) noexcept;

// The first step of every way a line is run: a line that gives no
// employee number is a failed line (result NoEmployee, its error said) and
// yields nothing; any other is taken apart, its number and field count
// noted in `out`.
std::optional<EmployeeRecord> takeRecordLine(QByteArrayView line, LineOutcome& out);

} // namespace rostavel

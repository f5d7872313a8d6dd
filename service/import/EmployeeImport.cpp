#include "service/import/EmployeeImport.h"

#include "platform/db/DbError.h"
#include "platform/excmagic/ExcMagic.h"
#include "service/import/EmployeeRecord.h"
#include "service/import/ImportStatements.h"

namespace rostavel {

// Fields are decoded as the file they come from is read: UTF-8, or the
// legacy code page (see text::FileText).
QVariant textValue(const text::FileText& fileText, const QByteArray& bytes) {
    return fileText.decode(bytes);
}

void bindEmployeeInsert(const ImportStatements& s, const EmployeeRecord& r) {
    for (const EmpColumn& c : kEmpColumns)
        if (c.inserted)
            s.qryInsertEmp.setParam(c.param, givesValue(r, c) ? textValue(s.fileText, r.*c.field)
                                                              : QVariant(QStringLiteral("")));
    s.qryInsertEmp.setParam(u"Active", r.active);
}

void bindDepartmentInsert(const ImportStatements& s, const QByteArray& code) {
    s.qryInsDept.setParam(u"dept", textValue(s.fileText, code));
}

void editEmployee(const ImportStatements& s, const EmployeeRecord& r) {
    s.findemp.Edit();
    for (const EmpColumn& c : kEmpColumns)
        if (c.updated && givesValue(r, c))
            s.findemp.setField(c.name, textValue(s.fileText, r.*c.field));
    s.findemp.setField(u"Active", r.active);
}

namespace {

// Notes a failure in the line's outcome.
void noteFailure(LineOutcome& out, LineStep step, const std::exception& e) {
    out.failedStep = step;
    out.error = messageOf(e);
    const auto* db = dynamic_cast<const db::DbError*>(&e);
    out.connectionLost = db && db->connectionLost();
    out.storageFailed = db && db->storageFailed();
}

// Makes sure the department exists: looks it up and inserts it when the
// look-up returns no row. A refused insert is ignored (another writer may
// have added it meanwhile); a failed look-up leaves to the caller. The
// look-up's result stays open until the next line closes it.
bool ensureDepartment(const ImportStatements& s, const QByteArray& code, LineStep& step,
                      LineOutcome& out) {
    step = LineStep::FindDepartment;
    s.qryFindDept.Close();
    s.qryFindDept.setParam(u"dept", textValue(s.fileText, code));
    s.qryFindDept.Open();
    if (!s.qryFindDept.Eof())
        return false;
    step = LineStep::InsertDepartment;
    bindDepartmentInsert(s, code);
    try {
        s.qryInsDept.ExecSQL();
        return true;
    } catch (const Exception& e) {
        if (const auto* db = dynamic_cast<const db::DbError*>(&e); db && db->storageFailed())
            throw;                  // not this row's fault: the whole line waits with the file
        excmagic::reportHandled(e); // only this department row is lost
        noteFailure(out, LineStep::InsertDepartment, e);
        out.deptRefusal = e.message();
        return false;
    }
}

LineResult insertEmployee(const ImportStatements& s, const EmployeeRecord& r, LineStep& step,
                          LineOutcome& out) {
    step = LineStep::InsertEmployee;
    bindEmployeeInsert(s, r);
    try {
        s.qryInsertEmp.ExecSQL();
        return LineResult::Inserted;
    } catch (const Exception& e) {
        excmagic::reportHandled(e); // only this row is lost (a value too long, a duplicate)
        noteFailure(out, LineStep::InsertEmployee, e);
        return LineResult::InsertRefused;
    }
}

// Updates the first row that findemp returned; text longer than a column is
// cut to its width by setField. MyNo is never written.
LineResult updateEmployee(const ImportStatements& s, const EmployeeRecord& r, LineStep& step,
                          LineOutcome& out) {
    step = LineStep::EditEmployee;
    editEmployee(s, r);
    step = LineStep::WriteBackEmployee;
    try {
        s.findemp.Post();
        return LineResult::Updated;
    } catch (const Exception& e) {
        excmagic::reportHandled(e); // the unsaved change is dropped with the result
        noteFailure(out, LineStep::WriteBackEmployee, e);
        return LineResult::UpdateRefused;
    }
}

} // namespace

std::optional<EmployeeRecord> takeRecordLine(QByteArrayView line, LineOutcome& out) {
    if (!givesEmployeeNumber(line)) {
        // A line of blanks, or text without a comma: a row keyed by nothing
        // would only be garbage in Emp.
        out.result = LineResult::NoEmployee;
        out.error = QString::fromUtf16(kNoEmployeeNumber);
        return std::nullopt;
    }
    EmployeeRecord r = parseEmployeeRecord(line);
    out.employee = r.emp;
    out.fields = r.fields;
    return r;
}

LineOutcome importEmployeeLine(const ImportStatements& s, QByteArrayView line) noexcept {
    LineOutcome out;
    LineStep step = LineStep::None;
    try {
        const std::optional<EmployeeRecord> taken = takeRecordLine(line, out);
        if (!taken)
            return out;
        const EmployeeRecord& r = *taken;
        if (!r.dept.isEmpty())
            out.deptCreated = ensureDepartment(s, r.dept, step, out);
        step = LineStep::FindEmployee;
        s.findemp.Close();
        s.findemp.setParam(u"emp", textValue(s.fileText, r.emp));
        s.findemp.Open();
        out.result =
            s.findemp.Eof() ? insertEmployee(s, r, step, out) : updateEmployee(s, r, step, out);
        s.findemp.Close();
    } catch (const std::exception& e) {
        // A look-up, the edit or a column failed: the connection may be
        // broken. Reset it and drop the rest of this line; what was already
        // committed stays.
        excmagic::reportHandled(e);
        noteFailure(out, step, e);
        s.ResetCon();
        out.result = LineResult::Abandoned;
    }
    return out;
}

} // namespace rostavel

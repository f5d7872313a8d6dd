#include "platform/db/DbError.h"
#include "platform/excmagic/ExcMagic.h"
#include "service/TRostavel.h"
#include "service/import/EmployeeImport.h"
#include "service/import/EmployeeRecord.h"

namespace rostavel {

// Fields are decoded as the file they come from is read: UTF-8, or the
// legacy code page (see InFileText).
QVariant textValue(const TRostavel& m, const QByteArray& bytes) {
    return m.InFileText.decode(bytes);
}

void bindEmployeeInsert(TRostavel& m, const EmployeeRecord& r) {
    m.qryInsertEmp.setParam(u"emp", textValue(m, r.emp));
    m.qryInsertEmp.setParam(u"Badge", textValue(m, r.badge));
    m.qryInsertEmp.setParam(u"Dept", textValue(m, r.dept));
    m.qryInsertEmp.setParam(u"Pin",
                            r.carriesPin() ? textValue(m, r.pin) : QVariant(QStringLiteral("")));
    m.qryInsertEmp.setParam(u"FirstName", textValue(m, r.firstName));
    m.qryInsertEmp.setParam(u"LastName", textValue(m, r.lastName));
    m.qryInsertEmp.setParam(u"CField1", textValue(m, r.cField1));
    m.qryInsertEmp.setParam(u"CField2", textValue(m, r.cField2));
    m.qryInsertEmp.setParam(u"Active", r.active);
}

void bindDepartmentInsert(TRostavel& m, const QByteArray& code) {
    m.qryInsDept.setParam(u"dept", textValue(m, code));
}

void editEmployee(TRostavel& m, const EmployeeRecord& r) {
    m.findemp.Edit();
    m.findemp.setField(u"Badge", textValue(m, r.badge));
    m.findemp.setField(u"Dept", textValue(m, r.dept));
    if (r.carriesPin())
        m.findemp.setField(u"Pin", textValue(m, r.pin));
    m.findemp.setField(u"FirstName", textValue(m, r.firstName));
    m.findemp.setField(u"LastName", textValue(m, r.lastName));
    m.findemp.setField(u"CField1", textValue(m, r.cField1));
    m.findemp.setField(u"CField2", textValue(m, r.cField2));
    m.findemp.setField(u"Active", r.active);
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
bool ensureDepartment(TRostavel& m, const QByteArray& code, LineStep& step, LineOutcome& out) {
    step = LineStep::FindDepartment;
    m.qryFindDept.Close();
    m.qryFindDept.setParam(u"dept", textValue(m, code));
    m.qryFindDept.Open();
    if (!m.qryFindDept.Eof())
        return false;
    step = LineStep::InsertDepartment;
    bindDepartmentInsert(m, code);
    try {
        m.qryInsDept.ExecSQL();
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

LineResult insertEmployee(TRostavel& m, const EmployeeRecord& r, LineStep& step, LineOutcome& out) {
    step = LineStep::InsertEmployee;
    bindEmployeeInsert(m, r);
    try {
        m.qryInsertEmp.ExecSQL();
        return LineResult::Inserted;
    } catch (const Exception& e) {
        excmagic::reportHandled(e); // only this row is lost (a value too long, a duplicate)
        noteFailure(out, LineStep::InsertEmployee, e);
        return LineResult::InsertRefused;
    }
}

// Updates the first row that findemp returned; text longer than a column is
// cut to its width by setField. MyNo is never written.
LineResult updateEmployee(TRostavel& m, const EmployeeRecord& r, LineStep& step, LineOutcome& out) {
    step = LineStep::EditEmployee;
    editEmployee(m, r);
    step = LineStep::WriteBackEmployee;
    try {
        m.findemp.Post();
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

LineOutcome importEmployeeLine(TRostavel& m, QByteArrayView line) noexcept {
    LineOutcome out;
    LineStep step = LineStep::None;
    try {
        const std::optional<EmployeeRecord> taken = takeRecordLine(line, out);
        if (!taken)
            return out;
        const EmployeeRecord& r = *taken;
        if (!r.dept.isEmpty())
            out.deptCreated = ensureDepartment(m, r.dept, step, out);
        step = LineStep::FindEmployee;
        m.findemp.Close();
        m.findemp.setParam(u"emp", textValue(m, r.emp));
        m.findemp.Open();
        out.result =
            m.findemp.Eof() ? insertEmployee(m, r, step, out) : updateEmployee(m, r, step, out);
        m.findemp.Close();
    } catch (const std::exception& e) {
        // A look-up, the edit or a column failed: the connection may be
        // broken. Reset it and drop the rest of this line; what was already
        // committed stays.
        excmagic::reportHandled(e);
        noteFailure(out, step, e);
        m.ResetCon();
        out.result = LineResult::Abandoned;
    }
    return out;
}

void TRostavel::ProcessEmp(const QByteArray& sMessage) noexcept {
    importEmployeeLine(*this, sMessage);
}

} // namespace rostavel

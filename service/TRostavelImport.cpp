#include "platform/excmagic/ExcMagic.h"
#include "platform/text/CodePage.h"
#include "service/EmployeeImport.h"
#include "service/EmployeeRecord.h"
#include "service/TRostavel.h"

namespace rostavel {

QVariant textValue(const QByteArray& bytes) {
    return text::fromCodePage(bytes);
}

namespace {

// Makes sure the department exists: looks it up and inserts it when the
// look-up returns no row. A refused insert is ignored (another writer may
// have added it meanwhile); a failed look-up leaves to the caller. The
// look-up's result stays open until the next line closes it.
bool ensureDepartment(TRostavel& m, const QByteArray& code) {
    m.qryFindDept.Close();
    m.qryFindDept.setParam(u"dept", textValue(code));
    m.qryFindDept.Open();
    if (!m.qryFindDept.Eof())
        return false;
    m.qryInsDept.setParam(u"dept", textValue(code));
    try {
        m.qryInsDept.ExecSQL();
        return true;
    } catch (const Exception& e) {
        excmagic::reportHandled(e); // only this department row is lost
        return false;
    }
}

LineResult insertEmployee(TRostavel& m, const EmployeeRecord& r) {
    m.qryInsertEmp.setParam(u"emp", textValue(r.emp));
    m.qryInsertEmp.setParam(u"Badge", textValue(r.badge));
    m.qryInsertEmp.setParam(u"Dept", textValue(r.dept));
    m.qryInsertEmp.setParam(u"Pin",
                            r.carriesPin() ? textValue(r.pin) : QVariant(QStringLiteral("")));
    m.qryInsertEmp.setParam(u"FirstName", textValue(r.firstName));
    m.qryInsertEmp.setParam(u"LastName", textValue(r.lastName));
    m.qryInsertEmp.setParam(u"CField1", textValue(r.cField1));
    m.qryInsertEmp.setParam(u"CField2", textValue(r.cField2));
    m.qryInsertEmp.setParam(u"Active", r.active);
    try {
        m.qryInsertEmp.ExecSQL();
        return LineResult::Inserted;
    } catch (const Exception& e) {
        excmagic::reportHandled(e); // only this row is lost (a value too long, a duplicate)
        return LineResult::InsertRefused;
    }
}

// Updates the first row that findemp returned; text longer than a column is
// cut to its width by setField. MyNo is never written.
LineResult updateEmployee(TRostavel& m, const EmployeeRecord& r) {
    m.findemp.Edit();
    m.findemp.setField(u"Badge", textValue(r.badge));
    m.findemp.setField(u"Dept", textValue(r.dept));
    if (r.carriesPin())
        m.findemp.setField(u"Pin", textValue(r.pin));
    m.findemp.setField(u"FirstName", textValue(r.firstName));
    m.findemp.setField(u"LastName", textValue(r.lastName));
    m.findemp.setField(u"CField1", textValue(r.cField1));
    m.findemp.setField(u"CField2", textValue(r.cField2));
    m.findemp.setField(u"Active", r.active);
    try {
        m.findemp.Post();
        return LineResult::Updated;
    } catch (const Exception& e) {
        excmagic::reportHandled(e); // the unsaved change is dropped with the result
        return LineResult::UpdateRefused;
    }
}

} // namespace

LineOutcome importEmployeeLine(TRostavel& m, QByteArrayView line) noexcept {
    LineOutcome out;
    try {
        const EmployeeRecord r = parseEmployeeRecord(line);
        if (!r.dept.isEmpty())
            out.deptCreated = ensureDepartment(m, r.dept);
        m.findemp.Close();
        m.findemp.setParam(u"emp", textValue(r.emp));
        m.findemp.Open();
        out.result = m.findemp.Eof() ? insertEmployee(m, r) : updateEmployee(m, r);
        m.findemp.Close();
    } catch (const std::exception& e) {
        // A look-up, the edit or a column failed: the connection may be
        // broken. Reset it and drop the rest of this line; what was already
        // committed stays.
        excmagic::reportHandled(e);
        m.ResetCon();
        out.result = LineResult::Abandoned;
    }
    return out;
}

void TRostavel::ProcessEmp(const QByteArray& sMessage) noexcept {
    importEmployeeLine(*this, sMessage);
}

} // namespace rostavel

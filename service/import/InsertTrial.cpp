#include "service/import/InsertTrial.h"

#include "platform/db/DbError.h"
#include "platform/db/StatementRunner.h"
#include "platform/excmagic/ExcMagic.h"
#include "service/TRostavel.h"
#include "service/import/EmployeeImport.h"
#include "service/import/EmployeeRecord.h"

namespace rostavel {

namespace {

void run(TRostavel& m, const QString& text) {
    auto statement = db::prepareStatement(m.dbData, text, true);
    statement->run({});
    statement->finish();
}

} // namespace

std::optional<QString> InsertTrial::attempt(const std::function<void()>& statement,
                                            Refusal refusal) {
    run(m, QStringLiteral("SAVEPOINT rostavel_trial"));
    std::optional<QString> refused;
    try {
        statement();
    } catch (const Exception& e) {
        // Caught as the line path catches a refused insert; a lost
        // connection or storage is no answer about the row.
        if (const auto* db = dynamic_cast<const db::DbError*>(&e); db && db->connectionLost())
            throw;
        if (refusal == Refusal::Reported)
            excmagic::reportHandled(e); // only this row is refused, as on the line path
        refused = e.message();
    }
    run(m, QStringLiteral("ROLLBACK TO SAVEPOINT rostavel_trial"));
    run(m, QStringLiteral("RELEASE SAVEPOINT rostavel_trial"));
    return refused;
}

std::optional<QString> InsertTrial::employee(const EmployeeRecord& record, Refusal refusal) {
    bindEmployeeInsert(m, record);
    return attempt([this] { m.qryInsertEmp.ExecSQL(); }, refusal);
}

std::optional<QString> InsertTrial::department(const QByteArray& code, Refusal refusal) {
    bindDepartmentInsert(m, code);
    return attempt([this] { m.qryInsDept.ExecSQL(); }, refusal);
}

std::optional<QString> InsertTrial::writeBack(const EmployeeRecord& record) {
    editEmployee(m, record); // the row stays as it is until Post
    return attempt([this] { m.findemp.Post(); }, Refusal::Reported);
}

} // namespace rostavel

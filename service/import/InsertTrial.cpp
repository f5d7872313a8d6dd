#include "service/import/InsertTrial.h"

#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/StatementRunner.h"
#include "platform/excmagic/ExcMagic.h"
#include "service/import/EmployeeImport.h"
#include "service/import/EmployeeRecord.h"
#include "service/import/ImportStatements.h"

namespace rostavel {

namespace {

void run(db::Connection& connection, const QString& text) {
    auto statement = db::prepareStatement(connection, text, true);
    statement->run({});
    statement->finish();
}

} // namespace

std::optional<QString> InsertTrial::attempt(const std::function<void()>& statement,
                                            Refusal refusal) {
    run(s.dbData, QStringLiteral("SAVEPOINT rostavel_trial"));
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
    run(s.dbData, QStringLiteral("ROLLBACK TO SAVEPOINT rostavel_trial"));
    run(s.dbData, QStringLiteral("RELEASE SAVEPOINT rostavel_trial"));
    return refused;
}

std::optional<QString> InsertTrial::employee(const EmployeeRecord& record, Refusal refusal) {
    bindEmployeeInsert(s, record);
    return attempt([this] { s.qryInsertEmp.ExecSQL(); }, refusal);
}

std::optional<QString> InsertTrial::department(const QByteArray& code, Refusal refusal) {
    bindDepartmentInsert(s, code);
    return attempt([this] { s.qryInsDept.ExecSQL(); }, refusal);
}

std::optional<QString> InsertTrial::writeBack(const EmployeeRecord& record) {
    editEmployee(s, record); // the row stays as it is until Post
    return attempt([this] { s.findemp.Post(); }, Refusal::Reported);
}

} // namespace rostavel

#include "service/ActiveEmployees.h"

#include "platform/db/DbError.h"
#include "service/import/EmployeeImport.h"
#include "service/import/ImportStatements.h"

#include <QSqlError>
#include <QSqlQuery>

namespace rostavel {

namespace {

const QString kActiveNumbersText = QStringLiteral("Select MyNo from Emp where Active <> 0");
// For an Active column that takes no integer (a PostgreSQL boolean): its own
// true, read from the text '1' as the import's flag is.
const QString kActiveNumbersOwnTrueText =
    QStringLiteral("Select MyNo from Emp where Active = CAST('1' AS %1)");

} // namespace

QStringList activeEmployeeNumbers(const ImportStatements& m) {
    m.dbData.open();
    // The line path's look-ups may still hold a read from the last file (a
    // SQL Server connection has room for one result at a time).
    m.findemp.Close();
    m.qryFindDept.Close();
    const db::Connection::FlagColumn active =
        m.dbData.flagColumn(QStringLiteral("Emp"), QStringLiteral("Active"));
    // Every active row, read forward once: the one query of the guard.
    QSqlQuery query(m.dbData.database());
    query.setForwardOnly(true);
    const QString text =
        active.takesIntegers ? kActiveNumbersText : kActiveNumbersOwnTrueText.arg(active.typeName);
    if (!query.exec(text))
        throw db::DbError(m.dbData.redact(query.lastError().text()));
    QStringList numbers;
    while (query.next())
        numbers << (query.isNull(0) ? QString() : query.value(0).toString());
    if (query.lastError().isValid())
        throw db::DbError(m.dbData.redact(query.lastError().text()));
    query.finish(); // lets go of the read before any statement of the file
    return numbers;
}

Deactivations fileDeactivations(const ImportStatements& m, const QByteArrayList& lines) {
    const QSet<QString> kept = numbersKeptActive(
        lines, [&m](const QByteArray& number) { return textValue(m.fileText, number).toString(); });
    return countDeactivations(activeEmployeeNumbers(m), kept);
}

} // namespace rostavel

#include "service/cycle/DeactivationGuard.h"

#include "platform/db/DbError.h"
#include "platform/process/ExecutableDir.h"
#include "service/TRostavel.h"
#include "service/import/EmployeeImport.h"
#include "service/report/ImportSummary.h"

#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>

namespace rostavel {

namespace {

const QString kActiveNumbersText = QStringLiteral("Select MyNo from Emp where Active <> 0");
// For an Active column that takes no integer (a PostgreSQL boolean): its own
// true, read from the text '1' as the import's flag is.
const QString kActiveNumbersOwnTrueText =
    QStringLiteral("Select MyNo from Emp where Active = CAST('1' AS %1)");

QString count(qint64 n) {
    return QLocale(QLocale::English).toString(n); // 1,000
}

QString shown(const QByteArray& fileName) {
    return QString::fromLocal8Bit(fileName);
}

} // namespace

QStringList activeEmployeeNumbers(TRostavel& m) {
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

Deactivations fileDeactivations(TRostavel& m, const QByteArrayList& lines) {
    const QSet<QString> kept = numbersKeptActive(
        lines, [&m](const QByteArray& number) { return textValue(m, number).toString(); });
    return countDeactivations(activeEmployeeNumbers(m), kept);
}

QString GuardDecision::whyText() const {
    if (!failure.isEmpty())
        return QStringLiteral("could not be checked against ROSTAVEL_MAX_DEACTIVATIONS (the "
                              "active employees could not be counted: %1)")
            .arg(failure);
    const QString allows = limit.percent
                               ? QStringLiteral("%1 of them: %2").arg(limit.text(), count(allowed))
                               : count(allowed);
    return QStringLiteral("would make %1 of the %2 active employees inactive, more than "
                          "ROSTAVEL_MAX_DEACTIVATIONS allows (%3)")
        .arg(count(deactivations.count()), count(deactivations.active), allows);
}

QString heldText(const QByteArray& fileName, const GuardDecision& decision,
                 const QByteArray& doneName, const QByteArray& heldName,
                 const QString& renameFailure) {
    // One pass over the placeholders: a file name holding "%2" stays as it is.
    if (!renameFailure.isEmpty())
        return QStringLiteral("%1 %2, so it was not imported; nothing was changed. It could not "
                              "be given the held name %3 (%4) and stays as %5: move it out of the "
                              "import folder, and put it in again once it is right.")
            .arg(shown(fileName), decision.whyText(), shown(heldName), renameFailure,
                 shown(doneName));
    return QStringLiteral("%1 %2, so it was not imported and is held as %3; nothing was "
                          "changed. If the file is right, release it as root or a member of %4 "
                          "with \"%5 --release %3\": the next poll imports it once, without this "
                          "check. Otherwise remove it.")
        .arg(shown(fileName), decision.whyText(), shown(heldName),
             QStringLiteral(ROSTAVEL_OPERATORS_GROUP), process::executablePath());
}

eventlog::Fields heldFields(const QByteArray& fileName, const QByteArray& heldName,
                            const GuardDecision& decision) {
    eventlog::Fields f{{"MESSAGE_ID", kHeldMessageId}};
    f += fileFields(fileName);
    f.append({"ROSTAVEL_HELD_NAME", heldName});
    if (decision.failure.isEmpty())
        f += eventlog::Fields{
            {"ROSTAVEL_DEACTIVATIONS", QByteArray::number(decision.deactivations.count())},
            {"ROSTAVEL_ACTIVE", QByteArray::number(decision.deactivations.active)},
            {"ROSTAVEL_MAX_DEACTIVATIONS", QByteArray::number(decision.allowed)}};
    return f;
}

} // namespace rostavel

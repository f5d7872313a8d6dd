/*
 * Clears Active throughout Emp, fitting the column's type.
 */
#include "service/import/ImportStatements.h"

namespace rostavel {

// PostgreSQL refuses a bare 0 for a boolean column but reads '0'.
void ImportStatements::EmptyEmp() const {
    if (dbData.flagColumn(QStringLiteral("Emp"), QStringLiteral("Active")).takesIntegers)
        qryEmptyEmp.ExecSQL();
    else
        emptyEmpFalse.ExecSQL();
}

} // namespace rostavel

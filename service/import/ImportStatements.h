#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/text/FileText.h"

#include <QString>
#include <functional>

namespace rostavel {

// What the line import, the whole-file import and the preview work with:
// the connection and the module's five statements, how the file being
// imported is read as text, the "Disable Old Employees" setting, and the
// reset of the connection that a failed line asks for. It refers to the
// module's own objects (TRostavel::statements()) and lives no longer than
// the work it is built for.
struct ImportStatements {
    db::Connection& dbData;
    db::Query& qryInsertEmp;
    db::Query& findemp;
    db::Query& qryEmptyEmp;
    // qryEmptyEmp's form for an Active column that takes no integer.
    db::Query& emptyEmpFalse;
    db::Query& qryFindDept;
    db::Query& qryInsDept;
    // How the lines of the file being imported are read as text (UTF-8 or
    // the legacy code page, chosen per file).
    const text::FileText& fileText;
    bool DisableEmp = false;
    // Whole-file import is on (ROSTAVEL_WHOLE_FILE, see wholeFileImportSetting).
    bool wholeFile = false;
    // The event source of the entries written on the module's behalf.
    QString eventSource;
    // Closes and reopens the connection after a line failed in a way that
    // may have broken it (TRostavel::ResetCon). Never fails.
    std::function<void()> ResetCon;

    // Marks every employee inactive: qryEmptyEmp, or where Active takes no
    // integer (see db::Connection::flagColumn) the same statement with the
    // column's own false. Throws DbError as the statement does.
    void EmptyEmp() const;
};

} // namespace rostavel

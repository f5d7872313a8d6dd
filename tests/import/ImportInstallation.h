#pragma once

#include "tests/import/ImportFixture.h"
#include "tests/support/ServiceCopy.h"

#include <QString>

namespace rostavel::test {

// One installation of the service program that imports: a copy of the
// program in a fresh folder (ServiceCopy), an import folder of its own that
// its paths.ini names, and the key for a database of the import fixture
// made in the same folder.
struct ImportInstallation : ServiceCopy {
    // paths.ini gives "Disable Old Employees" (DisableEmp) as asked. A key
    // for SQLite says WinAuth "1" when `sqliteWinAuth`, else "0" (an empty
    // login and password).
    ImportInstallation(const QString& program, bool disableOldEmployees, bool sqliteWinAuth);

    // The key for `db`, made in this installation's folder: its SQLite file
    // (import.db there), or its database on the PostgreSQL test server,
    // reached through the data source with the server's login.
    void writeKeyFor(const ImportDb& db);

    QString folder = dir.file(QStringLiteral("import"));

private:
    bool m_sqliteWinAuth;
};

} // namespace rostavel::test

/*
 * Prepares a service installation for import: the constructor makes the import folder and the ini
 * file naming it, and writeKeyFor() adds the key that leads to the database.
 */
#include "tests/import/ImportInstallation.h"

#include "shared/PasswordOffset.h"
#include "tests/support/KeyFile.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>

namespace rostavel::test {

ImportInstallation::ImportInstallation(const QString& program, bool disableOldEmployees,
                                       bool sqliteWinAuth)
    : ServiceCopy(program), m_sqliteWinAuth(sqliteWinAuth) {
    QDir().mkpath(folder);
    writeFile(ini, "[Tavrella]\nPath=" + QFile::encodeName(folder) +
                       "\nDisableEmp=" + (disableOldEmployees ? "1" : "0") + "\n");
}

void ImportInstallation::writeKeyFor(const ImportDb& db) {
    if (db.engine() == Engine::SQLite) {
        // The path is built from this installation's folder, not taken from db, so db must have
        // been made there.
        writeKey(
            "\"SERVER\"=" + regString(QFile::encodeName(dir.file(QStringLiteral("import.db")))) +
            "\r\n\"WinAuth\"=\"" + (m_sqliteWinAuth ? "1" : "0") + "\"\r\n");
        return;
    }
    // Needs a db made through the Engine constructor; one made from an OwnPostgres has an empty
    // pgDatabase().
    const PostgresServer s = postgres();
    writeKey("\"SERVER\"=" + regString(s.dsn.toUtf8()) +
             "\r\n\"LOGIN\"=" + regString(s.user.toUtf8()) +
             "\r\n\"DATABASENAME\"=" + regString(db.pgDatabase().toUtf8()) + "\r\n\"PASSWORD\"=" +
             regString(obfuscatePassword(s.password.toUtf8())) + "\r\n\"WinAuth\"=\"0\"\r\n");
}

} // namespace rostavel::test

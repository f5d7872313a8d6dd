/*
 * Builds the path and text of a settings key file.
 */
#include "tests/support/KeyFile.h"

namespace rostavel::test {

QString keyFileIn(const QString& root) {
    return root + QStringLiteral("/HKEY_LOCAL_MACHINE/Software/Brennark/Paths.reg");
}

QByteArray keyFileText(const QByteArray& valueLines) {
    return "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Brennark\\Paths]\r\n" +
           valueLines;
}

QByteArray regString(const QByteArray& value) {
    // Backslashes go first; otherwise those added before quotes would be doubled too. For example,
    // a\"b becomes a\\\"b.
    return '"' + QByteArray(value).replace('\\', "\\\\").replace('"', "\\\"") + '"';
}

} // namespace rostavel::test

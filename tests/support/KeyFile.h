#pragma once

#include <QByteArray>
#include <QString>

// The key of the key store that holds the service's settings, as a file
// below a key store root (ROSTAVEL_REGISTRY_ROOT) of the test's own.
namespace rostavel::test {

// The key's file below `root`.
QString keyFileIn(const QString& root);

// A key file's whole text with these value lines ("\"SERVER\"=\"db\"\r\n"...).
QByteArray keyFileText(const QByteArray& valueLines);

// A string value as a key file writes it: quoted, "\" and '"' escaped.
QByteArray regString(const QByteArray& value);

} // namespace rostavel::test

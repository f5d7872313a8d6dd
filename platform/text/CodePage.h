#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The system's 8-bit text. Import lines and key-store values arrive as bytes
// in the system code page, Windows-1252, the code page of the HR systems
// that produce the files. Decoding is total and reversible: the five bytes
// that Windows-1252 leaves undefined decode to the C1 control of the same
// value, as Windows itself does, so encode(decode(b)) == b for every byte
// string b and no byte is ever lost or replaced on its way to the database.
//
// File-system paths are not code-page text: they stay bytes end to end.
namespace rostavel::text {

QString fromCodePage(QByteArrayView bytes);

// Characters outside the code page become '?', as a Windows conversion does.
QByteArray toCodePage(QStringView text);

} // namespace rostavel::text
